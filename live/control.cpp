#include "live/control.h"

#include <arpa/inet.h>
#include <lo/lo.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace norvakit::live {
namespace {

struct FaultName {
  const char* one;
  const char* many;
};
const FaultName kFaultNames[] = {
    {"malformed packet", "malformed packets"},
    {"message with wrong argument types", "messages with wrong argument types"},
    {"message to an unknown address", "messages to unknown addresses"},
    {"message refused by the object", "messages refused by the object"},
    {"gain change beyond a block's share", "gain changes beyond a block's share"},
    {"packet from a sender not allowed", "packets from senders not allowed"},
    {"message past a packet's bound", "messages past a packet's bound"},
    {"message past a sender's share of the batch", "messages past a sender's share of the batch"},
    {"message dropped with the batch full", "messages dropped with the batch full"},
    {"time-tagged message dropped with the waiting list or its share full",
     "time-tagged messages dropped with the waiting list or its share full"},
    {"time-tagged message too far ahead", "time-tagged messages too far ahead"},
    {"query left unanswered past the rate", "queries left unanswered past the rate"},
    {"answer cut past a query's or a second's share", "answers cut past a query's or a second's share"},
    {"answer the network did not take", "answers the network did not take"}};
static_assert(sizeof kFaultNames / sizeof *kFaultNames == std::size_t(Fault::Count));

using Clock = std::chrono::steady_clock;

uint64_t sender_key(const sockaddr_in& from) { return uint64_t(from.sin_addr.s_addr) << 16 | from.sin_port; }

using Shares = std::unordered_map<uint64_t, std::size_t>;

std::size_t count_of(const Shares& shares, const sockaddr_in& from) {
  const auto at = shares.find(sender_key(from));
  return at == shares.end() ? 0 : at->second;
}

// One message of `from` leaves: its count goes down, and away at 0.
void release(Shares* shares, const sockaddr_in& from) {
  const auto at = shares->find(sender_key(from));
  if (at != shares->end() && --at->second == 0) shares->erase(at);
}

long long second_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

// The waiting list's order: the earliest block on top, then arrival.
bool later(const auto& a, const auto& b) { return a.frame != b.frame ? a.frame > b.frame : a.order > b.order; }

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
const Key kKeys[] = {{"azim", 1}, {"elev", 1}, {"dist", 1}, {"aed", 3}, {"x", 1},    {"y", 1},   {"z", 1},
                     {"xy", 2},   {"xyz", 3},  {"gain", 1}, {"mute", 1}, {"w", 1},   {"dref", 1},
                     {"dmax", 1}, {"name", -1}};

// A message as a user would type it, for a line that names its cause.
std::string described(const OscMessage& m) {
  std::string text = m.path;
  char number[32];
  for (const OscArg& a : m.args) {
    if (a.type == 's') text += " " + a.text;
    else if (a.type == 'i') text += " " + std::to_string(a.integer);
    else std::snprintf(number, sizeof number, " %g", a.number), text += number;
  }
  return printable(text, 160);
}

}  // namespace

static_assert(std::size(kKeys) == Control::kKeyCount);

Control::Control(Engine& engine, ControlSettings settings, Terminal& terminal)
    : engine_(engine), settings_(settings), terminal_(terminal), batch_(Bounds::kBatch) {
  reply_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  replies_.reserve(Bounds::kRepliesPerSecond);
  future_.reserve(Bounds::kWaiting);
  const std::vector<Box>& boxes = engine_.boxes();
  for (std::size_t b = 0; b < boxes.size(); ++b)
    for (int s = 0; s < boxes[b].source_count; ++s) {
      Object o;
      o.box = int(b);
      o.source = boxes[b].many_sources() ? s + 1 : 0;
      o.number = std::to_string(objects_.size() + 1);
      for (std::size_t k = 0; k < std::size(kKeys); ++k) o.paths[k] = "/adm/obj/" + o.number + "/" + kKeys[k].name;
      // Every box starts its source on +y at our distance 1.
      set_polar(&o.position, 0, 0, 1 / settings_.reference);
      objects_.push_back(o);
    }
}

Control::~Control() {
  if (reply_fd_ >= 0) close(reply_fd_);
}

void Control::say_fault(Fault f, const sockaddr_in& from, const std::string& detail) {
  terminal_.say("norvakit: OSC from " + sender(from) + ": " + detail + " (further " +
                kFaultNames[std::size_t(f)].many + " are counted and said at the end)");
}

// Each unknown address is named the first time it comes, so that a user
// sees everything the console sends that is ignored; past kAddresses
// remembered, the rest are counted together.
void Control::unknown(const sockaddr_in& from, const std::string& path, const std::string& why) {
  ++counts_[std::size_t(Fault::UnknownAddress)];
  std::string address = printable(path);
  const auto at = unknown_.find(address);
  if (at != unknown_.end()) {
    ++at->second;
    return;
  }
  if (unknown_.size() >= Bounds::kAddresses) {
    if (unremembered_++ == 0)
      terminal_.say("norvakit: OSC from " + sender(from) + ": more than " + std::to_string(Bounds::kAddresses) +
                    " unknown addresses: the messages to others are counted together");
    return;
  }
  terminal_.say("norvakit: OSC from " + sender(from) + ": " + (why.empty() ? "no address " + address : why) +
                " (each unknown address is named once; all are counted at the end)");
  unknown_.emplace(std::move(address), 1);
}

std::vector<std::string> Control::summary() const {
  std::vector<std::string> lines;
  for (std::size_t f = 0; f < counts_.size(); ++f) {
    if (!counts_[f]) continue;
    if (f != std::size_t(Fault::UnknownAddress)) {
      lines.push_back("OSC: " + counted(counts_[f], kFaultNames[f].one, kFaultNames[f].many));
      continue;
    }
    const std::size_t named = unknown_.size() + (unremembered_ ? 1 : 0);
    lines.push_back("OSC: " + counted(counts_[f], kFaultNames[f].one, kFaultNames[f].many) + ", " +
                    counted((long long)named, "unknown address", "unknown addresses") + (unremembered_ ? " or more" : ""));
    std::vector<std::pair<std::string, long long>> sorted(unknown_.begin(), unknown_.end());
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [address, n] : sorted) lines.push_back("OSC:   " + address + ": " + counted(n, "message", "messages"));
    if (unremembered_) lines.push_back("OSC:   other addresses: " + counted(unremembered_, "message", "messages"));
  }
  return lines;
}

void Control::receive(const void* data, std::size_t size, const sockaddr_in& from, double age) {
  if (!settings_.allowed.empty() && std::find(settings_.allowed.begin(), settings_.allowed.end(),
                                              from.sin_addr.s_addr) == settings_.allowed.end()) {
    fault(Fault::Stranger, from, [&] { return "a sender not in --allow; its packets are dropped"; });
    return;
  }
  parsed_.clear();
  // Past its share, a sender's messages are counted, not even read: a
  // flood from a few senders leaves the batch to the others.
  const std::size_t share = Bounds::kShare - std::min(Bounds::kShare, count_of(shares_, from));
  const std::size_t limit = std::min(Bounds::kPerPacket, share);
  std::size_t beyond = 0;
  const bool ok = parse_packet(data, size, &parsed_, limit, &beyond);
  if (beyond && limit < Bounds::kPerPacket)
    fault(Fault::PastShare, from, [&] {
      return std::to_string(Bounds::kShare) + " messages from this sender wait for a gap already: the rest are dropped";
    }, (long long)beyond);
  else if (beyond)
    fault(Fault::PastPacket, from, [&] {
      return "a packet of " + std::to_string(Bounds::kPerPacket + beyond) + " messages; those past " +
             std::to_string(Bounds::kPerPacket) + " are dropped";
    }, (long long)beyond);
  lo_timetag now{};
  lo_timetag_now(&now);
  const uint64_t ntp = (uint64_t(now.sec) << 32) | now.frac;
  const long long period = engine_.period();
  for (OscMessage& m : parsed_) {
    double ahead = 0;
    const double untagged = settings_.delay_untagged > 0 ? settings_.delay_untagged - age : 0;
    const Due d = due(m.timetag, ntp, untagged, Bounds::kHorizon, &ahead);
    if (d == Due::Now) {
      enqueue(Received{std::move(m), from}, true);
      continue;
    }
    if (d == Due::TooFar) {
      fault(Fault::TooFarAhead, from,
            [&] { return "a time tag more than " + std::to_string(int(Bounds::kHorizon)) + " s ahead: dropped"; });
      continue;
    }
    if (future_.size() >= Bounds::kWaiting || count_of(waiting_shares_, from) >= Bounds::kShare) {
      fault(Fault::WaitingFull, from, [&] {
        return std::to_string(Bounds::kWaiting) + " time-tagged messages, or " + std::to_string(Bounds::kShare) +
               " from this sender, wait already: the rest are dropped";
      });
      continue;
    }
    const long long at = engine_.frame_at(ahead);
    ++waiting_shares_[sender_key(from)];
    future_.push_back(Future{at - at % period, arrivals_++, Received{std::move(m), from}});
    std::push_heap(future_.begin(), future_.end(), [](const Future& a, const Future& b) { return later(a, b); });
  }
  if (!ok)
    fault(Fault::Malformed, from, [&] { return "a packet of " + std::to_string(size) + " bytes that is not OSC"; });
}

void Control::enqueue(Received received, bool shared) {
  if (queued_ == Bounds::kBatch) {
    fault(Fault::BatchFull, received.from, [&] {
      return std::to_string(Bounds::kBatch) + " messages wait for the next gap already: the rest are dropped";
    });
    return;
  }
  if (shared) ++shares_[sender_key(received.from)];
  received.shared = shared;
  batch_[(head_ + queued_++) % Bounds::kBatch] = std::move(received);
}

void Control::submit(OscMessage message, const sockaddr_in& from) { enqueue(Received{std::move(message), from}, true); }

bool Control::promote_due() {
  // The batch is applied once the block under way has ended: what is due
  // at the block after it moves now, or it would land a block late.
  const long long next = engine_.frames(), now = next + engine_.period();
  auto order = [](const Future& a, const Future& b) { return later(a, b); };
  bool late = false;
  while (!future_.empty() && future_.front().frame <= now && queued_ < Bounds::kBatch) {
    late = late || future_.front().frame <= next;
    std::pop_heap(future_.begin(), future_.end(), order);
    release(&waiting_shares_, future_.back().received.from);
    enqueue(std::move(future_.back().received), false);  // bounded by the waiting list already
    future_.pop_back();
  }
  return late;
}

void Control::apply(std::chrono::steady_clock::time_point deadline) {
  for (std::size_t done = 0; queued_ > 0 && done < Bounds::kPerGap && (done == 0 || Clock::now() < deadline);
       ++done) {
    // Taken out of the ring, so that its slot keeps no text.
    const Received r = std::move(batch_[head_]);
    current_ = &r.message;
    head_ = (head_ + 1) % Bounds::kBatch;
    --queued_;
    if (r.shared) release(&shares_, r.from);
    const std::string& path = r.message.path;
    if (r.message.wrong_type) {
      fault(Fault::WrongType, r.from,
            [&] { return printable(path) + " with type tags \"" + printable(r.message.bad_types, 32) + "\""; });
      continue;
    }
    if (path.rfind("/norvakit/", 0) == 0) native(r);
    else if (path.rfind("/adm/obj/", 0) == 0) adm(r);
    else unknown(r.from, path);
  }
  current_ = nullptr;
}

std::string Control::cause_of(int box) const {
  const Box& b = engine_.boxes()[std::size_t(box)];
  return "box " + std::to_string(box + 1) + " (" + b.class_name + "), message " +
         (current_ ? described(*current_) : std::string("?"));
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
  if ((!every && (b < 1 || b > long(boxes.size()))) || !(parts.size() == 3 || to_inlet) || parts[2].empty()) {
    unknown(r.from, r.message.path);
    return;
  }
  const std::vector<OscArg>& args = r.message.args;
  // The objects take floats: a NaN or an infinity would reach their laws.
  for (const OscArg& a : args)
    if (a.type == 'f' && !std::isfinite(a.number)) {
      fault(Fault::WrongType, r.from, [&] { return printable(r.message.path) + " with a number that is not finite"; });
      return;
    }
  embedded::Message message;
  int inlet = 0;
  if (to_inlet) {
    if (parts[3] != "0" && index_of(parts[3]) == 0) {
      unknown(r.from, r.message.path, "no address " + printable(r.message.path) + ", inlets count from 0");
      return;
    }
    inlet = int(std::strtol(parts[3].c_str(), nullptr, 10));
    if (args.empty()) message = embedded::make_message("bang", {});
    else if (args[0].type == 's') message = embedded::make_message(args[0].text, atoms_of(args, 1));
    else if (args.size() == 1) message = embedded::make_message(args[0].type == 'i' ? "int" : "float", atoms_of(args));
    else message = embedded::make_message("list", atoms_of(args));
  } else {
    message = embedded::make_message(parts[2], atoms_of(args));
  }
  for (long i = every ? 1 : b; i <= (every ? long(boxes.size()) : b); ++i) {
    Box& box = boxes[std::size_t(i - 1)];
    if (inlet >= box.object->inlets || !embedded::understands(*box.object, message)) {
      unknown(r.from, r.message.path,
              printable(r.message.path) + ": box " + std::to_string(i) + " (" + box.class_name + ") takes no such message");
      continue;
    }
    const Terminal::Cause cause(cause_of(int(i - 1)));
    if (!engine_.send(int(i - 1), inlet, message)) {
      fault(Fault::Refused, r.from,
            [&] { return printable(r.message.path) + ": refused by box " + std::to_string(i); });
      continue;
    }
    ++applied_;
  }
}

// /adm/obj/N/KEY: object N (from 1) is source N over the boxes in order: a
// poly.halmo~ or poly.orvel~ of S sources holds S objects, any other box one.
void Control::adm(const Received& r) {
  const std::string& path = r.message.path;
  bool matched = false;
  query_replies_ = 0;
  if (r.message.args.empty() && !may_answer(r.from)) return;
  if (!has_wildcard(path)) {
    const std::vector<std::string> parts = split(path);
    const long n = parts.size() == 4 ? index_of(parts[2]) : 0;
    for (const Key& k : kKeys)
      if (n >= 1 && n <= long(objects_.size()) && parts[3] == k.name) {
        matched = true;
        adm_key(int(n - 1), k.name, r);
      }
  } else {
    // A pattern of the address's four parts matches part by part: the
    // object's number and the key apart, once each, not every object's
    // every address. Another (liblo's * spans slashes) is matched whole.
    const std::vector<std::string> parts = split(path);
    const bool by_parts = parts.size() == 4;
    bool keys[std::size(kKeys)] = {};
    for (std::size_t k = 0; by_parts && k < std::size(kKeys); ++k)
      keys[k] = lo_pattern_match(kKeys[k].name, parts[3].c_str());
    for (std::size_t n = 0; n < objects_.size(); ++n) {
      if (by_parts && !lo_pattern_match(objects_[n].number.c_str(), parts[2].c_str())) continue;
      for (std::size_t k = 0; k < std::size(kKeys); ++k) {
        const std::string& concrete = objects_[n].paths[k];
        if (by_parts ? keys[k] : lo_pattern_match(concrete.c_str(), path.c_str())) {
          matched = true;
          adm_key(int(n), kKeys[k].name, r);
        }
      }
    }
  }
  if (!matched) unknown(r.from, path);
}

bool Control::adm_key(int n, const std::string& key, const Received& r) {
  Object& o = objects_[std::size_t(n)];
  AdmPosition& p = o.position;
  const std::vector<OscArg>& args = r.message.args;
  std::size_t at = 0;
  while (at + 1 < std::size(kKeys) && key != kKeys[at].name) ++at;
  const std::string& path = o.paths[at];
  const int want = kKeys[at].count;
  if (args.empty()) {  // a query
    Reply a;
    a.path = path;
    auto numbers = [&a](std::initializer_list<double> v) {
      for (double x : v) a.v[a.n++] = x;
    };
    if (key == "azim") numbers({p.azim});
    else if (key == "elev") numbers({p.elev});
    else if (key == "dist") numbers({p.dist});
    else if (key == "aed") numbers({p.azim, p.elev, p.dist});
    else if (key == "x") numbers({p.x});
    else if (key == "y") numbers({p.y});
    else if (key == "z") numbers({p.z});
    else if (key == "xy") numbers({p.x, p.y});
    else if (key == "xyz") numbers({p.x, p.y, p.z});
    else if (key == "gain") numbers({o.gain});
    else if (key == "mute") a.type = 'i', numbers({o.mute ? 1.0 : 0.0});
    else if (key == "w") numbers({o.width});
    else if (key == "dref") numbers({o.dref});
    else if (key == "dmax") numbers({p.dmax});
    else a.type = 's', a.text = o.name;
    reply(r, std::move(a));
    return true;
  }
  if (want < 0) {
    if (args[0].type != 's') return fault(Fault::WrongType, r.from, [&] { return path + " takes a text"; }), false;
    o.name = args[0].text;
    return true;
  }
  double v[3] = {0, 0, 0};
  if (int(args.size()) < want) {
    fault(Fault::WrongType, r.from, [&] { return path + " takes " + std::to_string(want) + " numbers"; });
    return false;
  }
  for (int i = 0; i < want; ++i) {
    if (args[std::size_t(i)].type == 's' || !std::isfinite(args[std::size_t(i)].number)) {
      fault(Fault::WrongType, r.from, [&] { return path + " takes numbers"; });
      return false;
    }
    v[i] = args[std::size_t(i)].number;
  }
  if (key == "azim") set_polar(&p, v[0], p.elev, p.dist);
  else if (key == "elev") set_polar(&p, p.azim, v[0], p.dist);
  else if (key == "dist") set_polar(&p, p.azim, p.elev, v[0]);
  else if (key == "aed") set_polar(&p, v[0], v[1], v[2]);
  else if (key == "x") set_cartesian(&p, v[0], p.y, p.z);
  else if (key == "y") set_cartesian(&p, p.x, v[0], p.z);
  else if (key == "z") set_cartesian(&p, p.x, p.y, v[0]);
  else if (key == "xy") set_cartesian(&p, v[0], v[1], p.z);
  else if (key == "xyz") set_cartesian(&p, v[0], v[1], v[2]);
  else if (key == "w") {
    o.width = clamp_gain(v[0]);  // kept and answered: none of the laws has a width of its own
    return true;
  } else if (key == "dref") {
    o.dref = clamp_scale(v[0]);
  } else if (key == "dmax") {
    // The position is clamped again into the new range, in its polar form.
    p.dmax = clamp_scale(v[0]);
    set_polar(&p, p.azim, p.elev, p.dist);
  } else {
    if (key == "gain") o.gain = clamp_gain(v[0]);
    else o.mute = clamp_gain(v[0]) >= 0.5;  // a fraction: the nearer of unmuted and muted
    if (!engine_.set_gain(n, o.mute ? 0.0 : o.gain))
      fault(Fault::Flood, r.from, [&] { return "more gain changes than a block takes"; });
    ++applied_;
    return true;
  }
  move(n);
  return true;
}

void Control::move(int n) {
  const Object& o = objects_[std::size_t(n)];
  Box& box = engine_.boxes()[std::size_t(o.box)];
  // An object at its own reference distance sits at --reference.
  const BoxCoordinates c =
      box_coordinates(o.position, box.type, box.height, settings_.reference / o.dref);
  std::vector<t_atom> atoms;
  if (o.source > 0) atoms.push_back(embedded::make_long(o.source));
  for (int i = 0; i < c.n; ++i) atoms.push_back(embedded::make_float(c.v[i]));
  const Terminal::Cause cause(cause_of(o.box));
  if (engine_.send_position(o.box, embedded::make_message("list", atoms))) ++applied_;
  else ++counts_[std::size_t(Fault::Refused)];
}

// Queries are answered within a rate: a forged sender cannot turn the
// host into a reflector of more than kRepliesPerSecond small packets.
bool Control::may_answer(const sockaddr_in& from) {
  const long long now = second_now();
  if (now != second_) second_ = now, queries_ = 0, answers_ = 0;
  if (queries_ < Bounds::kQueriesPerSecond && answers_ < Bounds::kRepliesPerSecond) {
    ++queries_;
    return true;
  }
  fault(Fault::Unanswered, from, [&] {
    return "more than " + std::to_string(Bounds::kQueriesPerSecond) + " queries or " +
           std::to_string(Bounds::kRepliesPerSecond) + " answers in a second: the rest go unanswered";
  });
  return false;
}

// Queued in the gap, sent by send_replies() once it has closed.
void Control::reply(const Received& r, Reply answer) {
  if (query_replies_ >= Bounds::kRepliesPerQuery || answers_ >= Bounds::kRepliesPerSecond) {
    fault(Fault::RepliesCut, r.from, [&] {
      return printable(r.message.path) + ": answers past " + std::to_string(Bounds::kRepliesPerQuery) +
             " for one query, or " + std::to_string(Bounds::kRepliesPerSecond) + " in a second, are cut";
    });
    return;
  }
  ++query_replies_, ++answers_;
  answer.to = r.from;
  answer.to.sin_port = htons(uint16_t(settings_.reply_port));
  replies_.push_back(std::move(answer));
}

void Control::send_replies() {
  std::vector<char> bytes;
  for (const Reply& a : replies_) {
    lo_message m = lo_message_new();
    for (int i = 0; i < a.n; ++i) {
      if (a.type == 'i') lo_message_add_int32(m, int(a.v[i]));
      else lo_message_add_float(m, float(a.v[i]));
    }
    if (a.type == 's') lo_message_add_string(m, a.text.c_str());
    std::size_t size = lo_message_length(m, a.path.c_str());
    bytes.resize(size);
    lo_message_serialise(m, a.path.c_str(), bytes.data(), &size);
    lo_message_free(m);
    const ssize_t sent = reply_fd_ < 0 ? -1
                                       : sendto(reply_fd_, bytes.data(), size, MSG_DONTWAIT,
                                                reinterpret_cast<const sockaddr*>(&a.to), sizeof a.to);
    if (sent != ssize_t(size))
      fault(Fault::RepliesLost, a.to,
            [&] { return "an answer to " + printable(a.path) + " not sent: " + std::strerror(errno); });
  }
  replies_.clear();
}

}  // namespace norvakit::live
