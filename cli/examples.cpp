#include "cli/examples.h"

#include "engine/sources.h"

#include <cmath>

namespace norvakit {

using namespace norvakit::engine;

const std::vector<Example>& examples() {
  // Initialised once, on the first call; callers share this one read-only table.
  static const std::vector<Example> all = {
      {"orvel-demo.wav", "a 440 Hz sine making one turn around a ring of 8 loudspeakers",
       "orvel~ 8 p", 44100, 4 * 44100,
       [](const Example& e) {
         return std::vector<Connection>{
             {0, sine(440.0, e.sample_rate), "source"},
             {1, embedded::constant(1.0), "distance"},
             {2, ramp(0.0, 360.0, e.samples), "angle"},
         };
       }},
      {"halmo-demo.wav", "a 440 Hz sine crossing a ring of 8 loudspeakers through its centre, where it spreads to all",
       "halmo~ 8", 44100, 4 * 44100,
       [](const Example& e) {
         // With y held at 0, x from -2 to 2 meets the centre after 2 of the 4 seconds.
         return std::vector<Connection>{
             {0, sine(440.0, e.sample_rate), "source"},
             {1, ramp(-2.0, 2.0, e.samples), "x"},
             {2, embedded::constant(0.0), "y"},
         };
       }},
      {"octel-demo.wav", "a 440 Hz sine spiralling up around the cube, from straight below to straight above",
       "octel~ s", 44100, 6 * 44100,
       [](const Example& e) {
         return std::vector<Connection>{
             {0, sine(440.0, e.sample_rate), "source"},
             {1, embedded::constant(1.0), "distance"},
             {2, ramp(0.0, 3 * 360.0, e.samples), "azimuth"},
             {3, ramp(180.0, 0.0, e.samples), "zenith angle"},
         };
       }},
      {"poly-halmo-demo.wav",
       "four sines moving on their own over a ring of 8 loudspeakers: two turning opposite ways, one crossing "
       "through the centre, one swinging in and out",
       "poly.halmo~ 4 8 p", 44100, 8 * 44100,
       [](const Example& e) {
         // The sources start at inlet 1; the positions arrive as list messages instead of signals.
         return std::vector<Connection>{
             {1, sine(220.0, e.sample_rate), "source 1"},
             {2, sine(330.0, e.sample_rate), "source 2"},
             {3, sine(440.0, e.sample_rate), "source 3"},
             {4, sine(550.0, e.sample_rate), "source 4"},
         };
       },
       [](const Example& e) {
         // A new distance and angle (degrees) per source every 10 ms, which
         // the 10 ms glide joins into a smooth path.
         std::vector<ScoreEvent> events;
         // 44100 / 100 is 441 samples. The rate must be at least 100, or the step would be 0 and
         // the loop would not advance.
         const long step = e.sample_rate / 100;
         // 352800 samples in steps of 441 give 800 passes, so 3200 events, already in time order.
         for (long at = 0; at < e.samples; at += step) {
           // Stays below 1: the last pass has t = 799/800, so the paths stop one step short of
           // their end.
           const double t = static_cast<double>(at) / static_cast<double>(e.samples);  // 0..1
           // Distance, then angle. The third distance falls from 1.5 through 0 at t = 0.5 to
           // negative values, which at a fixed angle lie on the opposite side. In the fourth,
           // 12.566 is about 4 pi, so the distance swings twice between 0.5 and 2.
           const double paths[4][2] = {
               {1.0, 90.0 - 360.0 * t},                        // one turn clockwise
               {1.0, 90.0 + 720.0 * t},                        // two turns the other way
               {1.5 - 3.0 * t, 0.0},                           // across, through the centre
               {1.25 + 0.75 * std::sin(12.566 * t), 180.0 * t},  // in and out, half a turn
           };
           for (int j = 0; j < 4; ++j) {
             ScoreEvent ev;
             ev.where = "poly.halmo~ demo";
             ev.sample = at;
             // Sources count from 1 in the message, hence j + 1: the first event reads "list 1
             // 1.000000 90.000000".
             ev.message = "list " + std::to_string(j + 1) + " " + std::to_string(paths[j][0]) + " " +
                          std::to_string(paths[j][1]);
             events.push_back(std::move(ev));
           }
         }
         return events;
       }},
  };
  return all;
}

}  // namespace norvakit
