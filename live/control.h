// The message side of `norvakit live`: the one thread that talks to the
// objects. OSC messages, native and ADM-OSC, become object messages and
// host gains, applied as a batch in the gap after a block.
#pragma once

#include "live/adm.h"
#include "live/engine.h"
#include "live/osc.h"

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace norvakit::live {

enum class Fault { Malformed, WrongType, UnknownAddress, Refused, Flood, Stranger, Count };

struct ControlSettings {
  double reference = 1;  // our distance for an ADM-OSC distance of 1
  int reply_port = 4002; // queries are answered to the sender's address here
  std::vector<in_addr_t> allowed;  // senders (network order); empty: any
};

class Control {
 public:
  Control(Engine& engine, ControlSettings settings);

  // One datagram from `from`: parsed now, applied by apply(). A bundle
  // whose time tag lies ahead waits for the block that contains its time;
  // an earlier or immediate one goes with the next batch.
  void receive(const void* data, std::size_t size, const sockaddr_in& from);
  // A message from the control page, taken as if it had come over OSC from
  // `from` (the page checks its own senders); it goes with the next batch.
  void submit(OscMessage message, const sockaddr_in& from);
  // Moves the waiting bundles whose block has come into the batch.
  void promote_due();
  bool pending() const { return !batch_.empty(); }
  bool waiting() const { return !future_.empty(); }
  // Applies what was received, in order, with the engine's objects() held
  // and its gap open, until
  // `deadline`: what is left waits for the next gap.
  void apply(std::chrono::steady_clock::time_point deadline);
  // A datagram beyond what one gap takes: counted.
  void flooded(const sockaddr_in& from);

  long long count(Fault f) const { return counts_[std::size_t(f)]; }
  long long applied() const { return applied_; }
  // One line per kind of fault seen, for the end of a run.
  std::vector<std::string> summary() const;

 private:
  struct Received {
    OscMessage message;
    sockaddr_in from;
  };
  struct Object {
    AdmPosition position;
    double gain = 1;
    bool mute = false;
    std::string name;
    int box = 0, source = 0;  // source: 0 for a single-source box, else 1..S
  };

  void fault(Fault f, const sockaddr_in& from, const std::string& detail);
  void native(const Received& r);
  void adm(const Received& r);
  // Returns false with fault counted when the arguments do not fit.
  bool adm_key(int object, const std::string& key, const Received& r);
  void move(int object);
  void reply(const sockaddr_in& to, const std::string& path, const std::vector<double>& values, bool integer = false);

  Engine& engine_;
  ControlSettings settings_;
  std::vector<Object> objects_;
  std::vector<Received> batch_;
  struct Future {
    long long frame;  // the first frame of the block that contains its time
    Received received;
  };
  std::vector<Future> future_;  // in order of arrival
  std::array<long long, std::size_t(Fault::Count)> counts_{};
  long long applied_ = 0;
};

}  // namespace norvakit::live
