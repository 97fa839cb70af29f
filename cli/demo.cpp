/*
 * Holds a fixed table of three demo renders, each with a file name, a description, a box text, a
 * rate, a length and a function that builds its inputs. The functions receive the entry itself, so
 * sines and ramps follow its rate and length.
 */
#include "demo.h"

#include "sources.h"

namespace norvakit {

const std::vector<Example>& examples() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<Example> all = {
      {"orvel-demo.wav", "a 440 Hz sine making one turn around a ring of 8 loudspeakers",
       "orvel~ 8 p", 44100, 4 * 44100,
       [](const Example& e) {
         // 360 degrees over 176400 samples, a turn in 4 s.
         return std::vector<Connection>{
             {0, sine(440.0, e.sample_rate), "source"},
             {1, embedded::constant(1.0), "distance"},
             {2, ramp(0.0, 360.0, e.samples), "angle"},
         };
       }},
      {"halmo-demo.wav", "a 440 Hz sine crossing a ring of 8 loudspeakers through its centre, where it spreads to all",
       "halmo~ 8", 44100, 4 * 44100,
       [](const Example& e) {
         // x is 0 halfway, at 2 s.
         return std::vector<Connection>{
             {0, sine(440.0, e.sample_rate), "source"},
             {1, ramp(-2.0, 2.0, e.samples), "x"},
             {2, embedded::constant(0.0), "y"},
         };
       }},
      {"octel-demo.wav", "a 440 Hz sine spiralling up around the cube, from straight below to straight above",
       "octel~ s", 44100, 6 * 44100,
       [](const Example& e) {
         // Three turns in 6 s, while the zenith angle falls 30 degrees a second.
         return std::vector<Connection>{
             {0, sine(440.0, e.sample_rate), "source"},
             {1, embedded::constant(1.0), "distance"},
             {2, ramp(0.0, 3 * 360.0, e.samples), "azimuth"},
             {3, ramp(180.0, 0.0, e.samples), "zenith angle"},
         };
       }},
  };
  return all;
}

}  // namespace norvakit
