// Loudspeaker layouts: a patch:Set of the layout property on the atom port
// carries one placement message as a string. run() only hands the atom to
// the worker; the worker checks it, gives it to the object (which may print
// or allocate) and keeps it for the state. The state saves that layout and
// the loudspeaker count it was made on, and restores both.
#include "embedded/loader/loader.h"
#include "lv2/plugin.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace norvakit::lv2 {
namespace {

constexpr uint32_t kMaxAtom = 8192;  // a layout of 64 loudspeakers takes about 1.5 KiB

// The placement message in `text`, when it is one the object takes with
// numbers only; otherwise nothing, with the reason.
std::optional<embedded::Message> placement(const Plugin& p, const std::string& text, std::string* why) {
  const embedded::Message m = embedded::parse_message(text);
  bool known = false;
  for (const char* s : kPlacements) known = known || (m.selector && std::strcmp(m.selector->s_name, s) == 0);
  if (!known || !embedded::responds_to(*p.object, m.selector->s_name)) {
    *why = "not a placement message this object takes: \"" + text.substr(0, 40) + "\"";
    return std::nullopt;
  }
  for (const t_atom& a : m.args)
    if (a.a_type != A_LONG && a.a_type != A_FLOAT) {
      *why = "a placement message of numbers only: \"" + text.substr(0, 40) + "\"";
      return std::nullopt;
    }
  if (m.args.empty() || m.args.size() > 2 * INSPECT_MAX_HP) {
    *why = "a placement message of 1 to 128 numbers";
    return std::nullopt;
  }
  return m;
}

// The values of `key` in an object, read within its `size` bytes whatever
// sizes its properties claim; nullptr when absent.
const LV2_Atom* property_value(const LV2_Atom_Object* obj, uint32_t size, LV2_URID key) {
  const auto* at = reinterpret_cast<const uint8_t*>(obj + 1);
  const auto* end = reinterpret_cast<const uint8_t*>(obj) + size;
  while (at + sizeof(LV2_Atom_Property_Body) <= end) {
    const auto* prop = reinterpret_cast<const LV2_Atom_Property_Body*>(at);
    const std::size_t whole = sizeof(LV2_Atom_Property_Body) + std::size_t(prop->value.size);
    if (whole > std::size_t(end - at)) return nullptr;  // claims more than the object holds
    if (prop->key == key) return &prop->value;
    at += lv2_atom_pad_size(uint32_t(whole));
  }
  return nullptr;
}

// The layout string of a patch:Set of `size` bytes, or nothing, with the
// reason (none for an object that is no patch:Set).
std::optional<std::string> layout_of_set(const Plugin& p, const LV2_Atom* atom, uint32_t size, std::string* why) {
  if (size < sizeof(LV2_Atom_Object) || atom->type != p.uris.object || atom->size > size - sizeof(LV2_Atom)) {
    *why = "a layout comes in a patch:Set object";
    return std::nullopt;
  }
  const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(atom);
  const uint32_t whole = uint32_t(sizeof(LV2_Atom)) + atom->size;
  // Other objects are no fault: hosts send every atom port the transport's
  // position and ask for the properties' values (patch:Get), which there is
  // no port to answer on.
  if (obj->body.otype != p.uris.set) return std::nullopt;
  const LV2_Atom* property = property_value(obj, whole, p.uris.property);
  const LV2_Atom* value = property_value(obj, whole, p.uris.value);
  if (!property || property->type != p.uris.urid || property->size != sizeof(LV2_URID) ||
      reinterpret_cast<const LV2_Atom_URID*>(property)->body != p.uris.layout) {
    *why = std::string("patch:Set of a property other than <") + kLayoutUri + ">";
    return std::nullopt;
  }
  if (!value || value->type != p.uris.string || value->size == 0) {
    *why = "the layout is a string";
    return std::nullopt;
  }
  const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
  return std::string(text, strnlen(text, value->size));
}

// Gives the object a layout and keeps it, both with the messages held so
// that a successor made meanwhile is told it. Not the audio thread, except
// in a host without a worker.
void give_ring(Plugin& p, const std::string& text) {
  std::string why;
  Messaging owner(p);
  const std::optional<embedded::Message> m = placement(p, text, &why);
  if (!m) {
    lv2_log_error(&p.logger, "%s: layout refused: %s\n", p.variant->label.c_str(), why.c_str());
    return;
  }
  tell(p, 0, *m);
  std::lock_guard<std::mutex> lock(p.ring_mutex);
  p.ring = text;
  p.ring_current.store(true);
}

// `data`: an atom of `size` bytes at any address (hosts hand out buffers
// only four-byte aligned), read from an aligned copy.
void take(Plugin& p, const void* data, uint32_t size) {
  std::vector<uint64_t> copy(size / sizeof(uint64_t) + 1);
  std::memcpy(copy.data(), data, size);
  const auto* atom = reinterpret_cast<const LV2_Atom*>(copy.data());
  std::string why;
  if (const std::optional<std::string> text = layout_of_set(p, atom, size, &why)) return give_ring(p, *text);
  if (why.empty()) return;
  lv2_log_error(&p.logger, "%s: atom refused: %s\n", p.variant->label.c_str(), why.c_str());
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function, LV2_Worker_Respond_Handle, uint32_t size,
                       const void* data) {
  auto* p = static_cast<Plugin*>(handle);
  if (take_release(*p, size, data) || take_creation(*p, size, data)) return LV2_WORKER_SUCCESS;
  {
    Messaging owner(*p);
    // run() sends on the audio thread: what its blocks counted is said here.
    embedded::report_audio_faults(*p->object);
    if (take_setting(*p, size, data)) return LV2_WORKER_SUCCESS;
  }
  take(*p, data, size);
  return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status work_response(LV2_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }

int speakers_port(const Plugin& p) {
  for (std::size_t i = 0; i < p.layout.ports.size(); ++i)
    if (p.layout.ports[i].role == Port::Speakers) return int(i);
  return -1;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const*) {
  auto* p = static_cast<Plugin*>(handle);
  std::lock_guard<std::mutex> lock(p->ring_mutex);
  if (!p->ring_current.load() || p->ring.empty()) return LV2_STATE_SUCCESS;
  const int n = speakers_port(*p);
  if (n >= 0) {
    const int32_t count = int32_t(p->given[std::size_t(n)]);
    store(state, p->uris.speakers, &count, sizeof count, p->uris.integer, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  }
  return store(state, p->uris.layout, p->ring.c_str(), p->ring.size() + 1, p->uris.string,
               LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// The count first: a ring reset after the layout would undo it. The port
// then reads as given, so run() does not reset the ring again.
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const*) {
  auto* p = static_cast<Plugin*>(handle);
  std::lock_guard<std::mutex> process(process_lock());
  size_t size = 0;
  uint32_t type = 0, flags = 0;
  const int n = speakers_port(*p);
  const void* count = retrieve(state, p->uris.speakers, &size, &type, &flags);
  if (n >= 0 && count && type == p->uris.integer && size == sizeof(int32_t)) {
    float v = 0;
    if (port_value(p->layout.ports[std::size_t(n)], float(*static_cast<const int32_t*>(count)), &v)) {
      Messaging owner(*p);
      p->speakers.args[0].a_w.w_long = t_atom_long(v);
      tell(*p, 0, p->speakers);
      p->told.settings[std::size_t(n)] = v;
      p->given[std::size_t(n)] = v;
    }
  }
  p->unsettled.store(true, std::memory_order_release);  // run() compares every control again
  const void* text = retrieve(state, p->uris.layout, &size, &type, &flags);
  if (!text) return LV2_STATE_SUCCESS;
  if (type != p->uris.string || size == 0) {
    lv2_log_error(&p->logger, "%s: the saved layout is not a string\n", p->variant->label.c_str());
    return LV2_STATE_ERR_BAD_TYPE;
  }
  give_ring(*p, std::string(static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size)));
  return LV2_STATE_SUCCESS;
}

}  // namespace

const LV2_Worker_Interface kWorker = {work, work_response, nullptr};
const LV2_State_Interface kState = {save, restore};

void map_uris(Plugin& p) {
  if (!p.map) return;
  auto map = [&](const char* uri) { return p.map->map(p.map->handle, uri); };
  p.uris = {map(LV2_ATOM__Object), map(LV2_ATOM__String), map(LV2_PATCH__Set), map(LV2_PATCH__property),
            map(LV2_PATCH__value), map(kLayoutUri), map("urn:norvakit:speakers"), map(LV2_ATOM__Int),
            map(LV2_ATOM__URID)};
}

void tell_ring(Plugin& p) {
  std::lock_guard<std::mutex> lock(p.ring_mutex);
  if (p.ring_current.load() && !p.ring.empty()) tell(p, 0, embedded::parse_message(p.ring));
}

// The sequence is read by copies of its headers, as a host may place it
// at an address that its 8-byte fields do not allow.
void read_layouts(Plugin& p) {
  if (p.atoms < 0 || !p.buffers[std::size_t(p.atoms)] || !p.map) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(p.buffers[std::size_t(p.atoms)]);
  LV2_Atom head;
  std::memcpy(&head, bytes, sizeof head);
  const unsigned char* body = bytes + sizeof(LV2_Atom);  // the sequence's body, then its events
  const uint64_t end = head.size;
  for (uint64_t at = sizeof(LV2_Atom_Sequence_Body); at + sizeof(LV2_Atom_Event) <= end;) {
    LV2_Atom_Event ev;
    std::memcpy(&ev, body + at, sizeof ev);
    const uint64_t whole = sizeof(LV2_Atom_Event) + uint64_t(ev.body.size);
    const uint32_t size = uint32_t(sizeof(LV2_Atom)) + ev.body.size;
    const unsigned char* atom = body + at + offsetof(LV2_Atom_Event, body);
    // No layout is as large as kMaxAtom; an event past the sequence's end is not one.
    if (at + whole <= end && size <= kMaxAtom) {
      if (p.worker) p.worker->schedule_work(p.worker->handle, size, atom);
      else take(p, atom, size);
    }
    at += (whole + 7) & ~uint64_t(7);
  }
}

}  // namespace norvakit::lv2
