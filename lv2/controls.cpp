// Control ports as messages: a port whose value changed since the last
// block gives the object the message a patch would send it, before the
// block runs.
#include "lv2/plugin.h"

namespace norvakit::lv2 {
namespace {

void send(Plugin& p, int inlet, const embedded::Message& m) { embedded::send(*p.object, inlet, m); }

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

// A multi-source object moves one source by a list of its number and both
// coordinates.
void send_source(Plugin& p, int source) {
  p.list.args[0].a_w.w_long = source + 1;
  p.list.args[1].a_w.w_float = coordinate(p, source, 0);
  p.list.args[2].a_w.w_float = coordinate(p, source, 1);
  send(p, 0, p.list);
}

void send_coordinate(Plugin& p, const Port& port) {
  const int c = port.component[p.type];
  if (c < 0) return;  // a coordinate of another type: kept for when it is chosen
  if (p.layout.positions == Positions::Lists) return send_source(p, port.source);
  p.number.args[0].a_w.w_float = coordinate(p, port.source, c);
  send(p, c + 1, p.number);
}

// A new type, then the position as the new type's ports give it, so the
// source goes where the ports say.
void send_type(Plugin& p, int type) {
  p.type = type;
  p.change_type.args[0].a_w.w_sym = p.letters[type];
  send(p, 0, p.change_type);
  if (p.layout.positions == Positions::Lists) {
    for (int s = 0; s < p.layout.sources; ++s) send_source(p, s);
    return;
  }
  for (int c = 0; c < p.layout.dimensions; ++c) {
    p.number.args[0].a_w.w_float = coordinate(p, 0, c);
    send(p, c + 1, p.number);
  }
}

void send_setting(Plugin& p, const Port& port, float v) {
  embedded::Message* m = nullptr;
  switch (port.role) {
    case Port::Disc: m = &p.disc; break;
    case Port::Offset: m = &p.offset; break;
    case Port::Speakers: m = &p.speakers; break;
    case Port::Mute: m = &p.mute; break;
    default: return;
  }
  if (m->args[0].a_type == A_LONG) m->args[0].a_w.w_long = static_cast<t_atom_long>(v);
  else m->args[0].a_w.w_float = v;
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
  for (std::size_t i = 0; i < p.layout.ports.size(); ++i) {
    const Port& port = p.layout.ports[i];
    p.given[i] = port.value;
    if (port.role == Port::Type) p.type_port = static_cast<int>(i), p.type = static_cast<int>(port.value);
    // The one default that is not the new object's own.
    if (port.role == Port::Mute) send_setting(p, port, port.value);
  }
}

void deliver_controls(Plugin& p) {
  float v = 0;
  // The type first: the coordinates that follow take its meaning.
  if (p.type_port >= 0 && changed(p, std::size_t(p.type_port), &v)) {
    p.given[std::size_t(p.type_port)] = v;
    for (std::size_t i = 0; i < p.layout.ports.size(); ++i)
      if (p.layout.ports[i].role == Port::Coordinate && changed(p, i, &v)) p.given[i] = v;
    send_type(p, static_cast<int>(p.given[std::size_t(p.type_port)]));
  }
  for (std::size_t i = 0; i < p.layout.ports.size(); ++i) {
    const Port& port = p.layout.ports[i];
    if (port.kind != Port::Control || port.role == Port::Type || !changed(p, i, &v)) continue;
    p.given[i] = v;
    if (port.role == Port::Coordinate) send_coordinate(p, port);
    else send_setting(p, port, v);
  }
}

}  // namespace norvakit::lv2
