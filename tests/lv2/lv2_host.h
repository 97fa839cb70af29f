// A small LV2 host for tests: loads the bundle's library, instantiates one
// plug-in with a URID map and a log that keeps its lines, connects a buffer
// to every port (by symbol, as the adapter's port list names them) and runs
// blocks of any size. Its worker runs each job at once, as a host that
// exports does; its state is a map of properties.
#pragma once

#include "lv2/family.h"
#include "lv2/ports.h"
#include "embedded/loader/loader.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lv2test {

class Host {
 public:
  Host(const std::string& bundle, const std::string& uri, double rate, bool connect_cv = false,
       long max_block = 8192)
      : max_block_(max_block) {
    library_ = dlopen((bundle + "/norvakit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error(dlerror());
    auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library_, "lv2_descriptor"));
    for (uint32_t i = 0; entry && (descriptor_ = entry(i)); ++i)
      if (uri == descriptor_->URI) break;
    if (!descriptor_) throw std::runtime_error("no plug-in " + uri);
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* u) { return static_cast<Host*>(h)->urid(u); };
    log_.handle = this;
    log_.printf = log_printf;
    log_.vprintf = [](LV2_Log_Handle h, LV2_URID type, const char* fmt, va_list ap) {
      return static_cast<Host*>(h)->vlog(type, fmt, ap);
    };
    schedule_.handle = this;
    schedule_.schedule_work = [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
      auto* self = static_cast<Host*>(h);
      if (!self->defer_work_) return self->work(size, data);
      // Kept for work_pending(), as a host's worker thread would take it,
      // in a queue of a few jobs.
      if (self->queued_ == kQueue || size > sizeof self->pending_[0].bytes) return LV2_WORKER_ERR_NO_SPACE;
      Job& job = self->pending_[self->queued_++];
      std::memcpy(job.bytes, data, size);
      job.size = size;
      return LV2_WORKER_SUCCESS;
    };
    features_storage_ = {{LV2_URID__map, &map_}, {LV2_LOG__log, &log_}, {LV2_WORKER__schedule, &schedule_}};
    features_ = {&features_storage_[0], &features_storage_[1], &features_storage_[2], nullptr};
    handle_ = descriptor_->instantiate(descriptor_, rate, bundle.c_str(), features_.data());
    if (!handle_) throw std::runtime_error("instantiate refused " + uri);
    // The same port list as the adapter's, from an object of the same box.
    const norvakit::lv2::Variant* v = norvakit::lv2::find_variant(uri);
    std::string why;
    embedded::Instance* probe = embedded::create(v->box, &why);
    layout_ = norvakit::lv2::layout_of(*v, *probe, norvakit::lv2::fewest_speakers(v->box));
    embedded::destroy(probe);
    buffers_.resize(layout_.ports.size());
    for (std::size_t i = 0; i < layout_.ports.size(); ++i) {
      const auto& p = layout_.ports[i];
      buffers_[i].assign(p.kind == norvakit::lv2::Port::Control ? 1 : std::size_t(max_block_), p.value);
      // CV ports stay unconnected unless a test connects them.
      if (p.kind != norvakit::lv2::Port::CvIn || connect_cv)
        descriptor_->connect_port(handle_, uint32_t(i), buffers_[i].data());
    }
    descriptor_->activate(handle_);
  }
  ~Host() {
    descriptor_->deactivate(handle_);
    descriptor_->cleanup(handle_);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int port(const std::string& symbol) const {
    for (std::size_t i = 0; i < layout_.ports.size(); ++i)
      if (layout_.ports[i].symbol == symbol) return int(i);
    throw std::runtime_error("no port " + symbol);
  }
  bool has(const std::string& symbol) const {
    for (const auto& p : layout_.ports)
      if (p.symbol == symbol) return true;
    return false;
  }
  void set(const std::string& symbol, float v) { buffers_[std::size_t(port(symbol))][0] = v; }
  float* buffer(const std::string& symbol) { return buffers_[std::size_t(port(symbol))].data(); }
  void connect(const std::string& symbol, void* data) {
    descriptor_->connect_port(handle_, uint32_t(port(symbol)), data);
  }
  void run(uint32_t frames) {
    descriptor_->run(handle_, frames);
    if (atoms_at_) {
      const uint32_t empty = sizeof(LV2_Atom_Sequence_Body);
      std::memcpy(atoms_at_, &empty, sizeof empty);  // the sequence's atom size: no events
    }
  }

  // Jobs wait for work_pending() instead of running at once.
  void defer_work() { defer_work_ = true; }
  void work_pending() {
    for (std::size_t i = 0; i < queued_; ++i) work(pending_[i].size, pending_[i].bytes);
    queued_ = 0;
  }

  // A patch:Set for the next run on the "control" port: `property` set to
  // a value of `type` (atom:String, atom:Int) holding `text` or the number.
  // With `misaligned`, the sequence starts 4 bytes past an 8-byte
  // boundary, as some hosts place it.
  void patch_set(const char* property, const char* type, const std::string& text, bool misaligned = false) {
    if (!atoms_) atoms_ = std::make_unique<std::vector<uint64_t>>(1024);
    uint8_t* at = reinterpret_cast<uint8_t*>(atoms_->data()) + (misaligned ? 4 : 0);
    atoms_at_ = at;
    connect("control", at);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map_);
    lv2_atom_forge_set_buffer(&forge, at, atoms_->size() * 8 - 4);
    LV2_Atom_Forge_Frame seq, obj;
    lv2_atom_forge_sequence_head(&forge, &seq, 0);
    lv2_atom_forge_frame_time(&forge, 0);
    lv2_atom_forge_object(&forge, &obj, 0, urid(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, urid(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, urid(property));
    lv2_atom_forge_key(&forge, urid(LV2_PATCH__value));
    if (std::string(type) == LV2_ATOM__String) lv2_atom_forge_string(&forge, text.c_str(), uint32_t(text.size()));
    else lv2_atom_forge_int(&forge, std::stoi(text));
    lv2_atom_forge_pop(&forge, &obj);
    lv2_atom_forge_pop(&forge, &seq);
  }

  // One event for the next run on the "control" port: an atom of this type
  // whose body is `body`, however malformed.
  void raw_event(LV2_URID type, const std::string& body) {
    if (!atoms_) atoms_ = std::make_unique<std::vector<uint64_t>>(1024);
    atoms_at_ = reinterpret_cast<uint8_t*>(atoms_->data());
    connect("control", atoms_at_);
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms_->data());
    const std::size_t room = atoms_->size() * 8 - sizeof(LV2_Atom_Sequence) - sizeof(LV2_Atom_Event);
    const std::size_t n = std::min(body.size(), room);
    auto* ev = reinterpret_cast<LV2_Atom_Event*>(seq + 1);
    ev->time.frames = 0;
    ev->body.type = type;
    ev->body.size = uint32_t(n);
    std::memcpy(ev + 1, body.data(), n);
    seq->atom.type = urid(LV2_ATOM__Sequence);
    seq->atom.size = uint32_t(sizeof(LV2_Atom_Sequence_Body) + sizeof(LV2_Atom_Event) + lv2_atom_pad_size(uint32_t(n)));
    seq->body.unit = 0;
    seq->body.pad = 0;
  }

  // The plug-in's saved state, and a restore from one.
  struct Value {
    LV2_URID type;
    std::string bytes;
  };
  using State = std::map<LV2_URID, Value>;
  State save() {
    State out;
    auto* iface = static_cast<const LV2_State_Interface*>(descriptor_->extension_data(LV2_STATE__interface));
    iface->save(
        handle_,
        [](LV2_State_Handle h, uint32_t key, const void* v, size_t size, uint32_t type, uint32_t) {
          (*static_cast<State*>(h))[key] = {type, std::string(static_cast<const char*>(v), size)};
          return LV2_STATE_SUCCESS;
        },
        &out, 0, nullptr);
    return out;
  }
  void restore(const State& state) {
    auto* iface = static_cast<const LV2_State_Interface*>(descriptor_->extension_data(LV2_STATE__interface));
    iface->restore(
        handle_,
        [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
          const State& s = *static_cast<const State*>(h);
          auto it = s.find(key);
          if (it == s.end()) return nullptr;
          *size = it->second.bytes.size();
          *type = it->second.type;
          *flags = LV2_STATE_IS_POD;
          return it->second.bytes.data();
        },
        const_cast<State*>(&state), 0, nullptr);
  }
  LV2_Handle handle() const { return handle_; }
  const LV2_Descriptor& descriptor() const { return *descriptor_; }
  const norvakit::lv2::Layout& layout() const { return layout_; }
  const std::vector<std::string>& log() const { return lines_; }
  LV2_URID urid(const char* uri) {
    auto [it, fresh] = urids_.try_emplace(uri, LV2_URID(urids_.size() + 1));
    (void)fresh;
    return it->second;
  }

 private:
  LV2_Worker_Status work(uint32_t size, const void* data) {
    auto* worker = static_cast<const LV2_Worker_Interface*>(descriptor_->extension_data(LV2_WORKER__interface));
    return worker->work(handle_, nullptr, nullptr, size, data);
  }
  static int log_printf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = static_cast<Host*>(h)->vlog(type, fmt, ap);
    va_end(ap);
    return n;
  }
  int vlog(LV2_URID, const char* fmt, va_list ap) {
    char text[1024];
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    lines_.emplace_back(text);
    return n;
  }

  void* library_ = nullptr;
  const LV2_Descriptor* descriptor_ = nullptr;
  LV2_Handle handle_ = nullptr;
  long max_block_;
  LV2_URID_Map map_{};
  LV2_Log_Log log_{};
  LV2_Worker_Schedule schedule_{};
  std::unique_ptr<std::vector<uint64_t>> atoms_;
  uint8_t* atoms_at_ = nullptr;  // where the "control" port's sequence starts
  bool defer_work_ = false;
  static constexpr std::size_t kQueue = 4;
  struct Job {
    alignas(8) unsigned char bytes[8200];
    uint32_t size = 0;
  };
  Job pending_[kQueue];
  std::size_t queued_ = 0;
  std::vector<LV2_Feature> features_storage_;
  std::vector<const LV2_Feature*> features_;
  std::map<std::string, LV2_URID> urids_;
  norvakit::lv2::Layout layout_;
  std::vector<std::vector<float>> buffers_;
  std::vector<std::string> lines_;
};

}  // namespace lv2test
