// The interpolation time is a creation argument, so a change of it makes
// the object again: on the worker, which creates and compiles the new
// object, tells it what the old one was told and leaves it ready; run()
// swaps it in at the start of a block, without waiting; the worker frees
// the old one. Until the swap, every message reaches both objects.
#include "embedded/loader/loader.h"
#include "lv2/plugin.h"

#include <cstring>

namespace norvakit::lv2 {
namespace {

// What the worker gets to free a replaced object; atoms never start with
// a zero size and this type.
struct ReleaseJob {
  uint32_t zero = 0;
  uint32_t kind = 0x6e6b6672;  // "nkfr"
  Successor* retired = nullptr;
};

}  // namespace

void tell(Plugin& p, int inlet, const embedded::Message& m) {
  if (p.only) {
    embedded::send(*p.only, inlet, m);
    return;
  }
  embedded::send(*p.object, inlet, m);
  if (p.next) embedded::send(*p.next->object, inlet, m);
}

void free_successor(Successor* s) {
  if (!s) return;
  embedded::destroy(s->object);
  delete s;
}

bool rebuild(Plugin& p, const Creation& creation) {
  auto* made = new Successor;
  {
    std::lock_guard<std::mutex> lock(process_lock());
    std::string why;
    const std::string box = box_with_time(*p.variant, creation.ms);
    if (!embedded::set_sample_rate(p.rate, &why) || !(made->object = embedded::create(box, &why))) {
      lv2_log_error(&p.logger, "%s: %s\n", p.variant->label.c_str(), why.c_str());
      delete made;
      return false;
    }
    made->object->adapter = &p;
    made->chain.bits32 = creation.bits32;
    if (p.compiled) compile_object(p, *made->object, creation.bits32, &made->chain);
  }
  p.creation = creation;
  Successor* unused = nullptr;
  {
    Messaging owner(p);
    tell_again(p, *made->object);
    unused = p.next;  // made before and never run: this one replaces it
    p.next = made;
  }
  p.unsettled.store(true, std::memory_order_release);  // run() swaps it in
  std::lock_guard<std::mutex> lock(process_lock());
  free_successor(unused);
  return true;
}

bool adopt_successor(Plugin& p) {
  if (!p.next) return true;
  if (p.retired) return false;  // one swap waits for the worker to free the last
  Successor* s = p.next;
  p.next = nullptr;
  std::swap(p.object, s->object);
  std::swap(p.chain, s->chain);
  p.wired = false;
  p.retired = s;
  return true;
}

void release_retired(Plugin& p) {
  if (!p.retired) return;
  if (!p.worker) {
    std::lock_guard<std::mutex> lock(process_lock());
    free_successor(p.retired);
    p.retired = nullptr;
    return;
  }
  ReleaseJob job;
  job.retired = p.retired;
  // A full queue tries again at the next block.
  if (p.worker->schedule_work(p.worker->handle, sizeof job, &job) == LV2_WORKER_SUCCESS) p.retired = nullptr;
}

bool take_release(Plugin&, uint32_t size, const void* data) {
  ReleaseJob job;
  if (size != sizeof job) return false;
  std::memcpy(&job, data, sizeof job);
  if (job.zero != 0 || job.kind != ReleaseJob{}.kind) return false;
  std::lock_guard<std::mutex> lock(process_lock());
  free_successor(job.retired);
  return true;
}

}  // namespace norvakit::lv2
