// The LV2 entry point: one descriptor per plug-in of the family, each
// creating its box through the embedded host from the modules in the
// bundle's own "modules" folder.
#include "embedded/loader/loader.h"
#include "lv2/plugin.h"

#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace norvakit::lv2 {
namespace {

// The bundle's modules, looked up once per bundle path (a host may load
// the library from several copies of the bundle). Under process_lock().
void add_bundle_modules(const char* bundle_path) {
  static std::set<std::string> known;
  std::string dir = bundle_path ? bundle_path : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "modules";
  if (known.insert(dir).second) embedded::add_module_path(dir);
}

// The fewest loudspeakers of a box, asked of an object once per process.
int fewest_of(const std::string& box) {
  static std::map<std::string, int> found;
  auto it = found.find(box);
  if (it == found.end()) it = found.emplace(box, fewest_speakers(box)).first;
  return it->second;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle_path,
                       const LV2_Feature* const* features) {
  const Variant* variant = find_variant(descriptor->URI);
  if (!variant || !(rate > 0)) return nullptr;
  auto* p = new Plugin;
  p->variant = variant;
  p->rate = rate;
  LV2_URID_Map* map = nullptr;
  LV2_Log_Log* log = nullptr;
  lv2_features_query(features, LV2_URID__map, &map, false, LV2_LOG__log, &log, false, LV2_WORKER__schedule,
                     &p->worker, false, nullptr);
  if (map) lv2_log_logger_init(&p->logger, map, log);
  p->map = map;
  map_uris(*p);
  std::lock_guard<std::mutex> lock(process_lock());
  listen_console(*p);
  add_bundle_modules(bundle_path);
  std::string why;
  if (!embedded::set_sample_rate(rate, &why) || !(p->object = embedded::create(variant->box, &why))) {
    lv2_log_error(&p->logger, "%s: %s\n", variant->label.c_str(), why.c_str());
    stop_listening(*p);
    delete p;
    return nullptr;
  }
  p->object->adapter = p;
  p->layout = layout_of(*variant, *p->object, fewest_of(variant->box));
  p->buffers.assign(p->layout.ports.size(), nullptr);
  prepare_messages(*p);
  return p;
}

void connect_port(LV2_Handle handle, uint32_t port, void* data) {
  auto* p = static_cast<Plugin*>(handle);
  // Hosts connect every port before every block, mostly to the same buffers.
  if (port >= p->buffers.size() || p->buffers[port] == data) return;
  p->buffers[port] = static_cast<float*>(data);
  if (p->layout.ports[port].kind == Port::Control) watch_control(*p, port);
  else p->wired = false;
}

void activate(LV2_Handle handle) {
  auto* p = static_cast<Plugin*>(handle);
  std::lock_guard<std::mutex> lock(process_lock());
  if (!compile(*p)) lv2_log_error(&p->logger, "%s: no 64-bit perform routine\n", p->variant->label.c_str());
}

// Audio thread. Layouts and settings go to the worker first: a host that
// runs its worker at once (while exporting) then finds the messages free.
void run(LV2_Handle handle, uint32_t frames) {
  auto* p = static_cast<Plugin*>(handle);
  read_layouts(*p);
  if (controls_moved(*p)) p->unsettled.store(true, std::memory_order_relaxed);
  if (p->unsettled.load(std::memory_order_acquire)) {
    p->unsettled.store(false, std::memory_order_relaxed);
    bool done = schedule_settings(*p);
    if (!p->messaging.exchange(true, std::memory_order_acquire)) {
      done = adopt_successor(*p) && done;
      deliver_controls(*p);
      p->messaging.store(false, std::memory_order_release);
    } else {
      done = false;
    }
    if (!done) p->unsettled.store(true, std::memory_order_relaxed);
  }
  release_retired(*p);
  run_audio(*p, frames);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) {
  auto* p = static_cast<Plugin*>(handle);
  {
    std::lock_guard<std::mutex> lock(process_lock());
    embedded::destroy(p->object);
    free_successor(p->next);
    free_successor(p->retired);
    stop_listening(*p);
  }
  delete p;
}

const void* extension_data(const char* uri) {
  if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorker;
  if (std::strcmp(uri, LV2_STATE__interface) == 0) return &kState;
  return nullptr;
}

const std::vector<LV2_Descriptor>& descriptors() {
  static const std::vector<LV2_Descriptor> all = [] {
    std::vector<LV2_Descriptor> out;
    for (const Variant& v : family())
      out.push_back({v.uri.c_str(), instantiate, connect_port, activate, run, deactivate, cleanup, extension_data});
    return out;
  }();
  return all;
}

}  // namespace
}  // namespace norvakit::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  const auto& all = norvakit::lv2::descriptors();
  return index < all.size() ? &all[index] : nullptr;
}
