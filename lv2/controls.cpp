// Control ports as messages: a port whose value changed since the last
// block gives the object the message a patch would send it, before the
// block runs.
#include "lv2/plugin.h"

#include <cstring>
#include <optional>

namespace norvakit::lv2 {
namespace {

void send(Plugin& p, int inlet, const embedded::Message& m) { tell(p, inlet, m); }

// The value of the port that is coordinate `component` of `source` under
// the object's current type; 0 when none is.
float coordinate(const Plugin& p, int source, int component) {
  for (std::size_t i = 0; i < p.layout.ports.size(); ++i) {
    const Port& port = p.layout.ports[i];
    if (port.role == Port::Coordinate && port.source == source && port.component[p.type] == component)
      return p.given[i];
  }
  return 0;
}

// A one-source object takes coordinate c on inlet c + 1.
void send_position(Plugin& p, int c) {
  p.told.positions[std::size_t(c)] = 1;
  p.number.args[0].a_w.w_float = coordinate(p, 0, c);
  send(p, c + 1, p.number);
}

// A multi-source object moves one source by a list of its number and both
// coordinates.
void send_source(Plugin& p, int source) {
  p.told.positions[std::size_t(source)] = 1;
  p.list.args[0].a_w.w_long = source + 1;
  p.list.args[1].a_w.w_float = coordinate(p, source, 0);
  p.list.args[2].a_w.w_float = coordinate(p, source, 1);
  send(p, 0, p.list);
}

void send_coordinate(Plugin& p, const Port& port) {
  const int c = port.component[p.type];
  if (c < 0) return;  // a coordinate of another type: kept for when it is chosen
  if (p.layout.positions == Positions::Lists) return send_source(p, port.source);
  send_position(p, c);
}

// A new type, then the position as the new type's ports give it, so the
// source goes where the ports say.
void send_change_type(Plugin& p) {
  p.told.type = true;
  p.change_type.args[0].a_w.w_sym = p.letters[p.type];
  send(p, 0, p.change_type);
}

void send_type(Plugin& p, int type) {
  p.type = type;
  send_change_type(p);
  if (p.layout.positions == Positions::Lists) {
    for (int s = 0; s < p.layout.sources; ++s) send_source(p, s);
    return;
  }
  for (int c = 0; c < p.layout.dimensions; ++c) send_position(p, c);
}

bool is_creation(const Port& port) { return port.role == Port::Time || port.role == Port::Bits; }

bool is_setting(const Port& port) {
  return port.role == Port::Disc || port.role == Port::Offset || port.role == Port::Speakers || is_creation(port);
}

// `made` with the value of creation port `port`.
Creation with(Creation made, const Port& port, float v) {
  if (port.role == Port::Time) made.ms = int(v);
  else made.bits32 = v < 48;
  return made;
}

// What the worker gets for one setting; atoms never start with a zero size
// and this type.
struct SettingJob {
  uint32_t zero = 0;
  uint32_t kind = 0x6e6b7374;  // "nkst"
  uint32_t port = 0;
  float value = 0;
};

void fill(embedded::Message& m, float v) {
  if (m.args[0].a_type == A_LONG) m.args[0].a_w.w_long = static_cast<t_atom_long>(v);
  else m.args[0].a_w.w_float = v;
}

void send_setting(Plugin& p, const Port& port, float v) {
  embedded::Message* m = nullptr;
  switch (port.role) {
    case Port::Disc: m = &p.disc; break;
    case Port::Offset: m = &p.offset; break;
    case Port::Speakers:
      m = &p.speakers;
      p.ring_current.store(false);  // the object lays out its default ring again
      break;
    case Port::Mute: m = &p.mute; break;
    default: return;
  }
  p.told.settings[std::size_t(&port - p.layout.ports.data())] = v;
  fill(*m, v);
  send(p, 0, *m);
}

// The host's value of control port i, clamped, when it differs from what
// the object was given.
bool changed(Plugin& p, std::size_t i, float* v) {
  const float* buffer = p.buffers[i];
  return buffer && port_value(p.layout.ports[i], *buffer, v) && *v != p.given[i];
}

}  // namespace

void prepare_messages(Plugin& p) {
  using embedded::make_float;
  using embedded::make_long;
  p.number = embedded::make_message("float", {make_float(0)});
  p.list = embedded::make_message("list", {make_long(1), make_float(0), make_float(0)});
  p.change_type = embedded::make_message("change_type", {embedded::make_symbol("c")});
  p.disc = embedded::make_message("set_disc", {make_float(0)});
  p.offset = embedded::make_message("set_offset", {make_float(0)});
  p.speakers = embedded::make_message("set_nb_hp", {make_long(0)});
  p.mute = embedded::make_message("mute_sig", {make_long(0)});
  p.letters[kPolar] = gensym("p");
  p.letters[kCartesian] = gensym("c");
  p.letters[kSpherical] = gensym("s");
  p.given.assign(p.layout.ports.size(), 0.0f);
  p.told.settings.assign(p.layout.ports.size(), std::nullopt);
  p.told.positions.assign(std::size_t(p.layout.positions == Positions::Lists ? p.layout.sources : p.layout.dimensions), 0);
  for (std::size_t i = 0; i < p.layout.ports.size(); ++i) {
    const Port& port = p.layout.ports[i];
    p.given[i] = port.value;
    if (port.kind == Port::AudioOut) p.writes.push_back({i, std::size_t(port.inlet)});
    if (port.kind == Port::Control) p.controls.push_back(i), p.watched.push_back({nullptr, port.value});
    if (port.kind == Port::AtomIn) p.atoms = static_cast<int>(i);
    if (port.role == Port::Type) p.type_port = static_cast<int>(i), p.type = static_cast<int>(port.value);
    if (port.role == Port::Time) p.time_port = static_cast<int>(i), p.creation.ms = int(port.value);
    if (port.role == Port::Bits) p.chain_port = static_cast<int>(i), p.creation.bits32 = port.value < 48;
    // The one default that is not the new object's own.
    if (port.role == Port::Mute) send_setting(p, port, port.value);
  }
  for (Plugin::Watch& w : p.watched) w.at = &w.seen;
  p.chain.bits32 = p.creation.bits32;  // what activate() compiles
}

void watch_control(Plugin& p, std::size_t port) {
  for (std::size_t j = 0; j < p.controls.size(); ++j)
    if (p.controls[j] == port) p.watched[j].at = p.buffers[port] ? p.buffers[port] : &p.watched[j].seen;
}

void deliver_controls(Plugin& p) {
  float v = 0;
  // The type first: the coordinates that follow take its meaning.
  if (p.type_port >= 0 && changed(p, std::size_t(p.type_port), &v)) {
    p.given[std::size_t(p.type_port)] = v;
    for (const std::size_t i : p.controls)
      if (p.layout.ports[i].role == Port::Coordinate && changed(p, i, &v)) p.given[i] = v;
    send_type(p, static_cast<int>(p.given[std::size_t(p.type_port)]));
  }
  for (const std::size_t i : p.controls) {
    const Port& port = p.layout.ports[i];
    if (port.role == Port::Type || is_creation(port) || (p.worker && is_setting(port)) || !changed(p, i, &v))
      continue;
    p.given[i] = v;
    if (port.role == Port::Coordinate) send_coordinate(p, port);
    else send_setting(p, port, v);
  }
}

bool controls_moved(Plugin& p) {
  bool moved = false;
  for (Plugin::Watch& w : p.watched) {
    const float v = *w.at;
    moved |= v != w.seen;  // NaN never equals: such a port is looked at every block
    w.seen = v;
  }
  return moved;
}

bool schedule_settings(Plugin& p) {
  float v = 0;
  // Without a worker the object is made again here (such hosts do not run
  // in real time), before the block that it then runs.
  if (!p.worker) {
    Creation made = p.creation;
    bool again = false;
    for (const int i : {p.time_port, p.chain_port})
      if (i >= 0 && changed(p, std::size_t(i), &v)) {
        p.given[std::size_t(i)] = v;
        made = with(made, p.layout.ports[std::size_t(i)], v);
        again = true;
      }
    if (again) rebuild(p, made);
    return true;
  }
  bool all = true;
  for (const std::size_t i : p.controls) {
    if (!is_setting(p.layout.ports[i]) || !changed(p, i, &v)) continue;
    SettingJob job;
    job.port = uint32_t(i);
    job.value = v;
    // Kept as given only once the worker has it: a full queue tries again.
    if (p.worker->schedule_work(p.worker->handle, sizeof job, &job) == LV2_WORKER_SUCCESS) p.given[i] = v;
    else all = false;
  }
  return all;
}

namespace {

// The job in `data`, when it is a setting job for one of the ports.
std::optional<SettingJob> setting_job(const Plugin& p, uint32_t size, const void* data) {
  SettingJob job;
  if (size != sizeof job) return std::nullopt;
  std::memcpy(&job, data, sizeof job);
  if (job.zero != 0 || job.kind != SettingJob{}.kind || job.port >= p.layout.ports.size()) return std::nullopt;
  return job;
}

}  // namespace

bool take_setting(Plugin& p, uint32_t size, const void* data) {
  const std::optional<SettingJob> job = setting_job(p, size, data);
  if (!job) return false;
  send_setting(p, p.layout.ports[job->port], job->value);
  return true;
}

bool take_creation(Plugin& p, uint32_t size, const void* data) {
  const std::optional<SettingJob> job = setting_job(p, size, data);
  if (!job || !is_creation(p.layout.ports[job->port])) return false;
  rebuild(p, with(p.creation, p.layout.ports[job->port], job->value));
  return true;
}

void tell_again(Plugin& p, embedded::Instance& to) {
  p.only = &to;
  auto setting = [&p](Port::Role role, embedded::Message& m) {
    for (std::size_t i = 0; i < p.layout.ports.size(); ++i)
      if (p.layout.ports[i].role == role && p.told.settings[i]) {
        fill(m, *p.told.settings[i]);
        send(p, 0, m);
      }
  };
  // The mute as at creation; a ring reset before the layout made after it.
  setting(Port::Mute, p.mute);
  if (p.told.type) send_change_type(p);
  setting(Port::Disc, p.disc);
  setting(Port::Offset, p.offset);
  setting(Port::Speakers, p.speakers);
  tell_ring(p);
  for (std::size_t k = 0; k < p.told.positions.size(); ++k) {
    if (!p.told.positions[k]) continue;
    if (p.layout.positions == Positions::Lists) send_source(p, int(k));
    else send_position(p, int(k));
  }
  p.only = nullptr;
}

}  // namespace norvakit::lv2
