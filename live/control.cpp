/*
 * Turns OSC datagrams and control-page messages into object messages and gain changes for the
 * engine's boxes. receive() puts each message into batch_, or into future_ if its time tag lies
 * ahead; promote_due() moves the due ones over, and apply() works through the batch and hands each
 * message to native() or adm() by its address. ADM messages change the state kept in objects_,
 * from which move() builds the list a box gets. Native messages bypass that state, so ADM queries
 * do not show a position set natively. No lock guards any of this, so the calls have to come from
 * one thread.
 */
#include "live/control.h"

#include <arpa/inet.h>
#include <lo/lo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace norvakit::live {
namespace {

// Indexed by the value of Fault, so the order here must follow the enum.
const char* const kFaultNames[] = {"malformed packets", "wrong argument types", "unknown addresses",
                                   "messages refused by the object", "packets beyond a block's share",
                                   "packets from senders not allowed"};

// Starts at 1 to skip the leading slash: "/norvakit/2/list" gives "norvakit", "2", "list". A
// trailing slash gives an empty last part, which callers have to expect.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t at = 1;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// A decimal number from 1 without sign or leading zero; 0 otherwise.
long index_of(const std::string& text) {
  // Six digits at most, so the conversion below cannot overflow. "07" and "0" both give 0, which
  // callers treat as no valid number.
  if (text.empty() || text.size() > 6 || text[0] < '1' || text[0] > '9') return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  return std::strtol(text.c_str(), nullptr, 10);
}

std::string sender(const sockaddr_in& from) {
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(from.sin_port));
}

// Reads integer for type 'i' and number for anything else that is not a text. native() passes from
// = 1 when the first argument has already served as the selector.
std::vector<t_atom> atoms_of(const std::vector<OscArg>& args, std::size_t from = 0) {
  std::vector<t_atom> atoms;
  for (std::size_t i = from; i < args.size(); ++i) {
    const OscArg& a = args[i];
    if (a.type == 's') atoms.push_back(embedded::make_symbol(a.text));
    else if (a.type == 'i') atoms.push_back(embedded::make_long(t_atom_long(a.integer)));
    else atoms.push_back(embedded::make_float(t_atom_float(a.number)));
  }
  return atoms;
}

bool has_wildcard(const std::string& s) { return s.find_first_of("*?[{") != std::string::npos; }

struct Key {
  const char* name;
  int count;  // numbers it takes; -1: a text
};
// adm_key() checks the argument count against this table, and adm() looks addresses up in it. A
// key added here also needs its branches in adm_key(), where an unhandled one would end up in the
// mute case.
const Key kKeys[] = {{"azim", 1}, {"elev", 1}, {"dist", 1}, {"aed", 3}, {"x", 1},    {"y", 1},   {"z", 1},
                     {"xy", 2},   {"xyz", 3},  {"gain", 1}, {"mute", 1}, {"w", 1},   {"name", -1}};

}  // namespace

// Lays the sources of all boxes out in one flat list, so the boxes must already be in the engine.
// An octel~ followed by a poly.halmo~ of 3 sources gives objects 1 and 2 to 4. The engine numbers
// its sources in the same order, which lets adm_key() pass an object's index straight to
// set_gain().
Control::Control(Engine& engine, ControlSettings settings) : engine_(engine), settings_(settings) {
  const std::vector<Box>& boxes = engine_.boxes();
  for (std::size_t b = 0; b < boxes.size(); ++b)
    for (int s = 0; s < boxes[b].source_count; ++s) {
      Object o;
      o.box = int(b);
      o.source = boxes[b].class_name == "poly.halmo~" ? s + 1 : 0;
      // Every box starts its source on +y at our distance 1.
      set_polar(&o.position, 0, 0, 1 / settings_.reference);
      objects_.push_back(o);
    }
}

void Control::fault(Fault f, const sockaddr_in& from, const std::string& detail) {
  // Only the first fault of each kind is printed, so a stream of bad packets cannot fill the
  // terminal; the count goes on for summary().
  if (counts_[std::size_t(f)]++ == 0)
    std::fprintf(stderr, "norvakit: OSC from %s: %s (further %s are counted and said at the end)\n",
                 sender(from).c_str(), detail.c_str(), kFaultNames[std::size_t(f)]);
}

void Control::flooded(const sockaddr_in& from) {
  fault(Fault::Flood, from, "more packets than one block takes; the rest wait for the next");
}

std::vector<std::string> Control::summary() const {
  std::vector<std::string> lines;
  for (std::size_t f = 0; f < counts_.size(); ++f)
    if (counts_[f]) lines.push_back("OSC: " + std::to_string(counts_[f]) + " " + kFaultNames[f]);
  return lines;
}

void Control::receive(const void* data, std::size_t size, const sockaddr_in& from) {
  // Both sides are in network byte order, so the addresses compare without conversion.
  if (!settings_.allowed.empty() && std::find(settings_.allowed.begin(), settings_.allowed.end(),
                                              from.sin_addr.s_addr) == settings_.allowed.end()) {
    fault(Fault::Stranger, from, "a sender not in --allow; its packets are dropped");
    return;
  }
  std::vector<OscMessage> messages;
  const bool ok = parse_packet(data, size, &messages);
  lo_timetag now{};
  // Read once, so that all messages of a datagram are measured against the same moment.
  lo_timetag_now(&now);
  const long long frame = engine_.frames();
  const long long period = engine_.period();
  for (OscMessage& m : messages) {
    const lo_timetag tag{uint32_t(m.timetag >> 32), uint32_t(m.timetag)};
    // Tag 1 is OSC's "immediately" and not a time, so it must not go through the subtraction.
    const double ahead = m.timetag == 1 ? 0 : lo_timetag_diff(tag, now);
    // A tag beyond a day is taken as a clock error, not as a wait.
    if (ahead <= 0 || ahead > 86400) {
      batch_.push_back(Received{std::move(m), from});
      continue;
    }
    const long long at = frame + (long long)(ahead * double(engine_.rate()));
    // Rounds down to the start of a block, counting blocks as multiples of the period. At frame
    // 6400, 48000 Hz and a period of 64, a tag 0.01 s ahead gives 6880, which becomes 6848.
    future_.push_back(Future{at - at % period, Received{std::move(m), from}});
  }
  // Comes after the loop: messages that were parsed before the error are still queued.
  if (!ok) fault(Fault::Malformed, from, "a packet of " + std::to_string(size) + " bytes that is not OSC");
}

void Control::submit(OscMessage message, const sockaddr_in& from) {
  batch_.push_back(Received{std::move(message), from});
}

// Due messages go behind what is already in the batch, in order of arrival and not of their time
// tags. It has to run before apply() for them to make the same gap.
void Control::promote_due() {
  const long long now = engine_.frames();
  std::vector<Future> later;
  for (Future& f : future_) {
    if (f.frame <= now) batch_.push_back(std::move(f.received));
    else later.push_back(std::move(f));
  }
  future_ = std::move(later);
}

void Control::apply(std::chrono::steady_clock::time_point deadline) {
  std::size_t done = 0;
  // The first message is taken even when the deadline has passed, so that each call makes progress
  // and a backlog cannot stall for good.
  for (; done < batch_.size() && (done == 0 || std::chrono::steady_clock::now() < deadline); ++done) {
    const Received& r = batch_[done];
    const std::string& path = r.message.path;
    if (r.message.wrong_type) {
      fault(Fault::WrongType, r.from, path + " with type tags \"" + r.message.bad_types + "\"");
      continue;
    }
    if (path.rfind("/norvakit/", 0) == 0) native(r);
    else if (path.rfind("/adm/obj/", 0) == 0) adm(r);
    else fault(Fault::UnknownAddress, r.from, "no address " + path);
  }
  // Erased only now because r refers into batch_ during the loop. Faulty messages count as done
  // too and are not tried again.
  batch_.erase(batch_.begin(), batch_.begin() + long(done));
}

// /norvakit/B/in/I ARGS: ARGS to inlet I of box B (one number, a list, or a
// selector and its arguments); /norvakit/B/SELECTOR ARGS: that message to
// inlet 0. B counts from 1; * is every box.
void Control::native(const Received& r) {
  const std::vector<std::string> parts = split(r.message.path);
  std::vector<Box>& boxes = engine_.boxes();
  const long b = index_of(parts.size() > 1 ? parts[1] : "");
  const bool every = parts.size() > 1 && parts[1] == "*";
  const bool to_inlet = parts.size() == 4 && parts[2] == "in";
  // The order of the tests matters: parts[2] is read only once the size is known to be 3 or 4. The
  // empty test catches "/norvakit/1/", which has no selector.
  if ((!every && (b < 1 || b > long(boxes.size()))) || !(parts.size() == 3 || to_inlet) || parts[2].empty()) {
    fault(Fault::UnknownAddress, r.from, "no address " + r.message.path);
    return;
  }
  const std::vector<OscArg>& args = r.message.args;
  embedded::Message message;
  int inlet = 0;
  if (to_inlet) {
    // index_of() gives 0 for "0" as well as for bad text, so inlet 0 needs a test of its own.
    if (parts[3] != "0" && index_of(parts[3]) == 0) {
      fault(Fault::UnknownAddress, r.from, "no address " + r.message.path + " (inlets count from 0)");
      return;
    }
    inlet = int(std::strtol(parts[3].c_str(), nullptr, 10));
    // The arguments decide the selector: none is a bang, a leading text is the selector itself,
    // one number is an int or a float, several are a list. So /norvakit/2/in/1 with 0.5 sends
    // float 0.5 to inlet 1 of box 2.
    if (args.empty()) message = embedded::make_message("bang", {});
    else if (args[0].type == 's') message = embedded::make_message(args[0].text, atoms_of(args, 1));
    else if (args.size() == 1) message = embedded::make_message(args[0].type == 'i' ? "int" : "float", atoms_of(args));
    else message = embedded::make_message("list", atoms_of(args));
  } else {
    message = embedded::make_message(parts[2], atoms_of(args));
  }
  // With * each box is checked by itself, so one that does not take the message leaves the others
  // unaffected, and applied_ grows by one per box reached.
  for (long i = every ? 1 : b; i <= (every ? long(boxes.size()) : b); ++i) {
    Box& box = boxes[std::size_t(i - 1)];
    if (inlet >= box.object->inlets || !embedded::understands(*box.object, message)) {
      fault(Fault::UnknownAddress, r.from,
            r.message.path + ": box " + std::to_string(i) + " (" + box.class_name + ") takes no such message");
      continue;
    }
    if (!engine_.send(int(i - 1), inlet, message)) {
      fault(Fault::Refused, r.from, r.message.path + ": refused by box " + std::to_string(i));
      continue;
    }
    ++applied_;
    // Keeps box.type in step with the object, since move() picks the form of its coordinates by
    // it. 's' counts only for octel~; other letters fall back to 'c'.
    if (std::string(message.selector->s_name) == "change_type" && !message.args.empty() &&
        message.args[0].a_type == A_SYM) {
      const char t = message.args[0].a_w.w_sym->s_name[0];
      box.type = t == 'p' || (t == 's' && box.class_name == "octel~") ? t : 'c';
    }
  }
}

// /adm/obj/N/KEY: object N (from 1) is source N over the boxes in order: a
// poly.halmo~ of S sources holds S objects, any other box one.
void Control::adm(const Received& r) {
  const std::string& path = r.message.path;
  bool matched = false;
  if (!has_wildcard(path)) {
    const std::vector<std::string> parts = split(path);
    // n stays 0 unless there are four parts, which is what makes reading parts[3] below valid.
    const long n = parts.size() == 4 ? index_of(parts[2]) : 0;
    for (const Key& k : kKeys)
      if (n >= 1 && n <= long(objects_.size()) && parts[3] == k.name) {
        matched = true;
        adm_key(int(n - 1), k.name, r);
      }
  } else {
    for (std::size_t n = 0; n < objects_.size(); ++n)
      for (const Key& k : kKeys) {
        const std::string concrete = "/adm/obj/" + std::to_string(n + 1) + "/" + k.name;
        if (lo_pattern_match(concrete.c_str(), path.c_str())) {
          matched = true;
          adm_key(int(n), k.name, r);
        }
      }
  }
  if (!matched) fault(Fault::UnknownAddress, r.from, "no address " + path);
}

bool Control::adm_key(int n, const std::string& key, const Received& r) {
  Object& o = objects_[std::size_t(n)];
  AdmPosition& p = o.position;
  const std::vector<OscArg>& args = r.message.args;
  const std::string path = "/adm/obj/" + std::to_string(n + 1) + "/" + key;
  int want = 0;
  for (const Key& k : kKeys)
    if (key == k.name) want = k.count;
  // Without arguments the message asks for the value. The answer goes to the sender's host at
  // reply_port, not to the port it sent from.
  if (args.empty()) {  // a query
    if (key == "azim") reply(r.from, path, {p.azim});
    else if (key == "elev") reply(r.from, path, {p.elev});
    else if (key == "dist") reply(r.from, path, {p.dist});
    else if (key == "aed") reply(r.from, path, {p.azim, p.elev, p.dist});
    else if (key == "x") reply(r.from, path, {p.x});
    else if (key == "y") reply(r.from, path, {p.y});
    else if (key == "z") reply(r.from, path, {p.z});
    else if (key == "xy") reply(r.from, path, {p.x, p.y});
    else if (key == "xyz") reply(r.from, path, {p.x, p.y, p.z});
    else if (key == "gain") reply(r.from, path, {o.gain});
    else if (key == "mute") reply(r.from, path, {o.mute ? 1.0 : 0.0}, true);
    else if (key == "name") {
      // Sent directly because reply() carries only numbers.
      lo_address to = lo_address_new(inet_ntoa(r.from.sin_addr), std::to_string(settings_.reply_port).c_str());
      lo_send(to, path.c_str(), "s", o.name.c_str());
      lo_address_free(to);
    }
    return true;
  }
  if (want < 0) {
    if (args[0].type != 's') return fault(Fault::WrongType, r.from, path + " takes a text"), false;
    o.name = args[0].text;
    return true;
  }
  double v[3] = {0, 0, 0};
  if (int(args.size()) < want) {
    fault(Fault::WrongType, r.from, path + " takes " + std::to_string(want) + " numbers");
    return false;
  }
  // All values are checked before the object changes, so a bad one leaves it as it was. NaN is
  // refused here because the clamps would let it through, while infinity ends up at the limit of
  // the range. Arguments beyond those wanted are ignored.
  for (int i = 0; i < want; ++i) {
    if (args[std::size_t(i)].type == 's' || std::isnan(args[std::size_t(i)].number)) {
      fault(Fault::WrongType, r.from, path + " takes numbers");
      return false;
    }
    v[i] = args[std::size_t(i)].number;
  }
  // A single coordinate is combined with the stored others of the same form. Distance 0 puts x, y
  // and z at 0 but leaves azimuth and elevation in place, so a later distance brings the object
  // back in its old direction.
  if (key == "azim") set_polar(&p, v[0], p.elev, p.dist);
  else if (key == "elev") set_polar(&p, p.azim, v[0], p.dist);
  else if (key == "dist") set_polar(&p, p.azim, p.elev, v[0]);
  else if (key == "aed") set_polar(&p, v[0], v[1], v[2]);
  else if (key == "x") set_cartesian(&p, v[0], p.y, p.z);
  else if (key == "y") set_cartesian(&p, p.x, v[0], p.z);
  else if (key == "z") set_cartesian(&p, p.x, p.y, v[0]);
  else if (key == "xy") set_cartesian(&p, v[0], v[1], p.z);
  else if (key == "xyz") set_cartesian(&p, v[0], v[1], v[2]);
  else if (key == "w") return true;  // none of the laws has a width of its own
  else {
    if (key == "gain") o.gain = clamp_gain(v[0]);
    else o.mute = v[0] != 0;
    // Gain and mute are stored apart: a gain set while muted still sends 0, and unmuting sends the
    // latest gain.
    if (!engine_.set_gain(n, o.mute ? 0.0 : o.gain)) fault(Fault::Flood, r.from, "more gain changes than a block takes");
    ++applied_;
    return true;
  }
  move(n);
  return true;
}

// Only octel~ gets a third coordinate. For source 2 of a poly.halmo~ of type 'p' with reference 2,
// x = -1 and y = 0 give the list 2 2 180: source, distance, angle.
void Control::move(int n) {
  const Object& o = objects_[std::size_t(n)];
  Box& box = engine_.boxes()[std::size_t(o.box)];
  const BoxCoordinates c = box_coordinates(o.position, box.type, box.class_name == "octel~", settings_.reference);
  std::vector<t_atom> atoms;
  if (o.source > 0) atoms.push_back(embedded::make_long(o.source));
  for (int i = 0; i < c.n; ++i) atoms.push_back(embedded::make_float(c.v[i]));
  if (engine_.send(o.box, 0, embedded::make_message("list", atoms))) ++applied_;
  else ++counts_[std::size_t(Fault::Refused)];
}

void Control::reply(const sockaddr_in& to, const std::string& path, const std::vector<double>& values, bool integer) {
  lo_address address = lo_address_new(inet_ntoa(to.sin_addr), std::to_string(settings_.reply_port).c_str());
  lo_message m = lo_message_new();
  for (double v : values) {
    if (integer) lo_message_add_int32(m, int(v));
    else lo_message_add_float(m, float(v));
  }
  lo_send_message(address, path.c_str(), m);
  // Sending does not take the message over, so both it and the address are freed here.
  lo_message_free(m);
  lo_address_free(address);
}

}  // namespace norvakit::live
