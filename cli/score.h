// Scores: timed messages for one render, one event a line.
//
//   TIME [inN] MESSAGE...     # comment
//   TIME line LENGTH [inN] MESSAGE-WITH-FROM>TO-NUMBERS
//   TIME !disable | !enable
//
// A line sends its message before every block from TIME for LENGTH, each
// FROM>TO number interpolated at the block's first sample (FROM at TIME),
// and once more with the TO values when LENGTH has passed.
//
// TIME is in samples ("4410") or in ms or s ("250ms", "1.5s"), rounded down
// to a sample at the render's rate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvakit {

struct ScoreEvent {
  enum Kind { Send, Line, Disable, Enable };
  std::string where;  // "NAME:LINE:COLUMN", for messages about the event
  std::string inlet_where;  // the same at its inlet token, when it has one
  long sample = 0;
  int inlet = 0;
  Kind kind = Send;
  std::string message;  // as written, for embedded::parse_message
  // A line: its length in samples (at least 1) and its ends.
  struct Ramp {
    std::size_t token;  // index in tokens
    double from, to;
  };
  long length = 0;
  std::vector<std::string> tokens;
  std::vector<Ramp> ramps;
};

// A line's message at a fraction of its way (0 at its start, 1 at its
// end). Interpolated numbers are written as floats.
std::string line_message(const ScoreEvent& line, double fraction);

// A time as a score writes it, at a whole sample rate. False when the text
// is not one (a fraction of a sample, a sign, an exponent, a stray unit).
bool parse_time(std::string_view text, long sample_rate, long* samples);

// Events in file order, or false with "NAME:LINE: why".
bool parse_score(std::string_view text, std::string_view name, long sample_rate,
                 std::vector<ScoreEvent>* events, std::string* error);
bool read_score(const std::string& path, long sample_rate, std::vector<ScoreEvent>* events,
                std::string* error);

}  // namespace norvakit
