// What an object does, measured through the embedded host: its loudspeaker
// layout and each outlet's gain as a source goes once around the listener.
// Nothing here knows a gain law; every gain is read from the object's
// outlets, and every layout from what the object reports. Also which
// inlets read a signal, and the counts an object was made with.
#pragma once

#include "embedded/runtime/runtime.h"

#include <memory>
#include <string>
#include <vector>

namespace norvakit::engine {

struct Point {
  double x = 0, y = 0, z = 0;
};

struct Speaker {
  int outlet = 0;  // from 0; drawn as outlet + 1
  Point at;
};

struct Measurement {
  std::string box;
  bool cube = false;                  // loudspeakers in three dimensions: also seen from the side
  std::vector<Speaker> speakers;      // the active ones
  std::vector<Point> sources;         // poly.halmo~'s sources, from 1
  int measured_source = 0;            // the source whose gains are shown (0: the only one)
  std::vector<double> distances;
  std::vector<double> angles;         // degrees from +x towards +y
  // One turn of the source per distance around the listener, at height 0,
  // and for a cube also one through the zenith (front, up, back, down).
  // gains[a][k]: outlet k with the source at angles[a] on the turn.
  struct Turn {
    double distance = 1;
    bool vertical = false;
    std::vector<std::vector<double>> gains;
  };
  std::vector<Turn> turns;
  int outlets = 0;
};

// The inlet that carries the measured source: 1 where the object numbers
// its sources (source 1), 0 for the others.
int source_inlet(embedded::Instance& object);

// The message that puts the measured source at these coordinates, read in
// the object's current coordinate type: "list a b [c]", or where the
// object numbers its sources "list 1 a b".
std::string position_message(embedded::Instance& object, const std::vector<double>& coordinates);

// Reads the gains of an object's outlets: a constant 1 on its source inlet,
// the chain compiled once, then for each position the message sent and the
// outlets read once the glide has ended.
class GainReader {
 public:
  // False with a reason when the object is not a panner of the family (no
  // source inlet, no outlets) or its chain does not compile.
  bool open(embedded::Instance& object, embedded::Chain chain, std::string* error);
  std::vector<double> at(const std::string& message);
  embedded::Runtime& runtime() { return *runtime_; }

  double patience = 10;  // seconds of samples that a reading waits for the glide to end
  bool settled = true;   // false once a reading gave up waiting

 private:
  embedded::Instance* object_ = nullptr;
  std::unique_ptr<embedded::Runtime> runtime_;
};

// Sends `sends` to inlet 0 in order, then switches the object to cartesian
// coordinates and moves its source around the listener at each distance,
// reading the outlets with a constant 1 on the source inlet once the glide
// has ended. False with a reason when the object is not a panner of the
// family (no source inlet, no outlets).
bool measure(embedded::Instance& object, const std::string& box, const std::vector<std::string>& sends,
             const std::vector<double>& distances, Measurement* m, std::string* error);

// The active loudspeakers of an object, numbered as its outlets, as its
// inspection call reports them; none for a class without that call.
std::vector<Speaker> loudspeakers(embedded::Instance& object);

// Creates an object at this sample rate (objects read it at creation).
// Sets the rate first, so the caller creates nothing else in between.
embedded::Instance* create_object(const std::string& box, long sample_rate, std::string* error);

// For each inlet, whether the object's 32-bit perform routines are given
// its signal. Calls the object's dsp method once, so it is meant for an
// object made for the purpose. Empty when the object cannot say: it has no
// dsp method, or it was handed the signal records rather than their samples.
std::vector<bool> signal_inlets(embedded::Instance& probe);

// Warnings for counts of the object that differ from what its box text asked
// ("\"orvel~ 100\" has 4 outlets, not 100"), one a line; empty when the
// counts are as asked or the class takes no count.
std::vector<std::string> count_notes(const std::string& box, embedded::Instance& object);

}  // namespace norvakit::engine
