// The message side of `norvakit live`: the one thread that talks to the
// objects. OSC messages, native and ADM-OSC, become object messages and
// host gains, applied as a batch in the gap after a block.
#pragma once

#include "live/adm.h"
#include "live/engine.h"
#include "live/osc.h"
#include "live/terminal.h"

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace norvakit::live {

enum class Fault {
  Malformed, WrongType, UnknownAddress, Refused, Flood, Stranger,
  PastPacket, PastShare, BatchFull, WaitingFull, TooFarAhead, Unanswered, RepliesCut, RepliesLost, Count
};

// What outside input can fill, and how far. Past a bound the rest is
// dropped and counted.
struct Bounds {
  static constexpr std::size_t kPerPacket = 1024;  // messages of one datagram, bundles included
  static constexpr std::size_t kBatch = 8192;      // messages waiting for a gap
  static constexpr std::size_t kShare = 1024;      // of them (and of those waiting) from one sender
  static constexpr std::size_t kPerGap = 512;      // messages one gap applies at most
  static constexpr std::size_t kWaiting = 8192;    // time-tagged messages waiting for their block
  static constexpr double kHorizon = 60;           // seconds ahead a time tag may lie
  static constexpr int kQueriesPerSecond = 100;    // queries answered
  static constexpr int kRepliesPerQuery = 64;      // a wildcard query's answers
  static constexpr int kRepliesPerSecond = 256;    // answers sent, all queries together
  static constexpr std::size_t kAddresses = 64;    // unknown addresses named and counted apart
};

struct ControlSettings {
  double reference = 1;  // our distance for an ADM-OSC distance of 1
  int reply_port = 4002; // queries are answered to the sender's address here
  std::vector<in_addr_t> allowed;  // senders (network order); empty: any
  double delay_untagged = 0;       // seconds: an untimed message waits as if tagged arrival + this
};

class Control {
 public:
  // Fault lines go to `terminal`. Opens the socket that answers queries.
  Control(Engine& engine, ControlSettings settings, Terminal& terminal);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Message thread, outside the gap. One datagram from `from`: parsed now,
  // applied by apply(). A bundle whose time tag lies ahead (up to
  // kHorizon) waits for the block that contains its time; an earlier or
  // immediate one goes with the next batch. Messages past a bound are
  // dropped and counted. `age`: seconds since the datagram arrived, which
  // the delay of untimed messages counts from.
  void receive(const void* data, std::size_t size, const sockaddr_in& from, double age = 0);
  // A message from the control page, taken as if it had come over OSC from
  // `from` (the page checks its own senders); it goes with the next batch.
  void submit(OscMessage message, const sockaddr_in& from);
  // Moves the waiting messages due at the block after the one under way
  // (where a batch applied after that block takes effect) into the batch,
  // as far as it has room; the others wait on. True if one was due at the
  // next block already (the thread came late): apply without waiting.
  bool promote_due();
  bool pending() const { return queued_ > 0; }
  bool waiting() const { return !future_.empty(); }
  // ADM-OSC objects: every source over the boxes in order.
  int objects() const { return int(objects_.size()); }
  // Messages the batch still takes: the caller reads no datagram while
  // this is below kPerPacket, and the kernel's own buffer then drops.
  std::size_t room() const { return Bounds::kBatch - queued_; }
  // Applies what was received, in order, with the engine's objects() held
  // and its gap open, at most kPerGap messages and until `deadline`: what
  // is left waits for the next gap. Work per message, never per backlog.
  void apply(std::chrono::steady_clock::time_point deadline);
  // Message thread, outside the gap: sends the answers to the queries that
  // apply() took, without blocking (what the network does not take now is
  // counted and lost).
  void send_replies();

  static constexpr std::size_t kKeyCount = 15;  // ADM-OSC keys: azim ... name

  long long count(Fault f) const { return counts_[std::size_t(f)]; }
  long long applied() const { return applied_; }
  // One line per kind of fault seen, for the end of a run.
  std::vector<std::string> summary() const;

 private:
  struct Received {
    OscMessage message;
    sockaddr_in from{};
    bool shared = false;  // counted in its sender's share
  };
  struct Reply {
    sockaddr_in to{};
    std::string path;
    char type = 'f';  // 'f' numbers, 'i' an integer, 's' a text
    double v[3] = {0, 0, 0};
    int n = 0;
    std::string text;
  };
  struct Object {
    AdmPosition position;
    double gain = 1;
    bool mute = false;
    double width = 0;  // w, 0..1
    double dref = 1;   // the ADM-OSC distance that lands at --reference
    std::string name;
    std::string number;  // its N in /adm/obj/N/..., from 1
    std::array<std::string, kKeyCount> paths;  // its addresses, one per key
    int box = 0, source = 0;  // source: 0 for a single-source box, else 1..S
  };

  // Counts `n` faults of a kind; the first is said with detail(), which
  // must return printable text (see printable()). Only the first builds
  // it: a flood of one fault costs a count each.
  template <typename Detail>
  void fault(Fault f, const sockaddr_in& from, const Detail& detail, long long n = 1) {
    const bool first = counts_[std::size_t(f)] == 0;
    counts_[std::size_t(f)] += n;
    if (first) say_fault(f, from, detail());
  }
  void say_fault(Fault f, const sockaddr_in& from, const std::string& detail);
  // A message to an address nobody takes: counted under its address, the
  // first to each said with `why` (by default "no address PATH").
  void unknown(const sockaddr_in& from, const std::string& path, const std::string& why = "");
  // "box 2 (orvel~), message /adm/obj/2/azim 30": for the objects' lines
  // that the message being applied makes.
  std::string cause_of(int box) const;
  // `shared`: counted in its sender's share of the batch.
  void enqueue(Received received, bool shared);
  // True while a query from `from` may still be answered this second.
  bool may_answer(const sockaddr_in& from);
  void native(const Received& r);
  void adm(const Received& r);
  // Returns false with fault counted when the arguments do not fit.
  bool adm_key(int object, const std::string& key, const Received& r);
  void move(int object);
  void reply(const Received& r, Reply answer);

  Engine& engine_;
  ControlSettings settings_;
  Terminal& terminal_;
  std::vector<Object> objects_;
  // The batch, a ring of kBatch: the gap takes from its front without
  // moving the rest.
  std::vector<Received> batch_;
  std::size_t head_ = 0, queued_ = 0;
  std::unordered_map<uint64_t, std::size_t> shares_;  // sender: its messages in the batch
  std::vector<OscMessage> parsed_;  // one datagram's, reused
  struct Future {
    long long frame;  // the first frame of the block that contains its time
    long long order;  // of arrival, among those of the same frame
    Received received;
  };
  std::vector<Future> future_;  // a heap, the earliest on top
  std::unordered_map<uint64_t, std::size_t> waiting_shares_;  // sender: its messages in future_
  long long arrivals_ = 0;
  std::vector<Reply> replies_;  // kRepliesPerSecond at most
  int reply_fd_ = -1;           // one socket for every answer
  long long second_ = -1;       // the second the counts below are of
  int queries_ = 0, answers_ = 0;
  int query_replies_ = 0;       // answers to the query being applied
  std::array<long long, std::size_t(Fault::Count)> counts_{};
  std::unordered_map<std::string, long long> unknown_;  // address: its messages, kAddresses at most
  long long unremembered_ = 0;  // messages to unknown addresses past those
  const OscMessage* current_ = nullptr;  // the message apply() is taking
  long long applied_ = 0;
};

}  // namespace norvakit::live
