// Scores: timed messages for one render, one event a line.
//
//   TIME [inN] MESSAGE...     # comment
//   TIME line LENGTH [inN] MESSAGE-WITH-FROM>TO-NUMBERS
//   TIME !disable | !enable
//   TIME !hold | !release
//   TIME !connect inN | !disconnect inN
//   TIME !block N
//
// A line sends its message before every block from TIME for LENGTH, each
// FROM>TO number interpolated at the block's first sample (FROM at TIME),
// and once more with the TO values when LENGTH has passed. Host events take
// effect at the block that contains TIME: !hold runs no block of the object
// and gives silent outlets until !release; !connect and !disconnect give
// inlet N its signal (count 1) or take it away (count 0) and recompile; an
// inlet whose first such event is !connect starts without its signal;
// !block makes the blocks from there N samples long and recompiles.
//
// TIME is in samples ("4410") or in ms or s ("250ms", "1.5s"), rounded down
// to a sample at the render's rate. inN names inlet N; "in" followed by
// anything but a letter ("in", "in-1", "in2x") is a bad inlet, never a
// selector.
#pragma once

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace norvakit::engine {

struct ScoreEvent {
  enum Kind { Send, Line, Disable, Enable, Hold, Release, Connect, Disconnect, Block };
  std::string where;  // "NAME:LINE:COLUMN", for messages about the event
  std::string inlet_where;  // the same at its inlet token, when it has one
  long sample = 0;
  int inlet = 0;  // a message's, or the one !connect and !disconnect name
  int block = 0;  // !block: the block size from here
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

// Bounds that keep a score's memory small whatever file it names.
constexpr std::size_t SCORE_LINE_MAX = 65536;        // bytes in one line
constexpr std::size_t SCORE_EVENTS_MAX = 1000000;    // events kept for the render
constexpr long long SCORE_BYTES_MAX = 256ll << 20;   // bytes in the whole file
constexpr int SCORE_BLOCK_MAX = 65536;               // samples in a block of !block

// Events at or past the render's end: counted, not kept.
struct PastEnd {
  long count = 0;
  std::string where;  // the first one's place and sample
  long sample = 0;
  void add(const ScoreEvent& e);
};
// "N score events are past the end ...; the first at WHERE (sample S)".
std::string past_end_warning(const PastEnd& past, long samples);

// Reads a score one line at a time. A line is UTF-8 text of at most
// SCORE_LINE_MAX bytes without its newline (a CR before it is dropped);
// NUL and other control bytes make it "not a text file". Errors read
// "NAME:LINE:COLUMN: what is wrong; what was expected".
class ScoreParser {
 public:
  // Events from `end` on are counted in past(), not kept. `denser`: what
  // the host suggests for denser control, said at the caps ("give the
  // inlet a signal"), or empty.
  ScoreParser(std::string_view name, long sample_rate, long end = LONG_MAX, std::string denser = "");
  bool line(std::string_view text, std::string* error);
  std::vector<ScoreEvent>& events() { return events_; }
  const PastEnd& past() const { return past_; }
  // "; for denser control DENSER", or "" without a suggestion.
  std::string denser() const { return denser_.empty() ? "" : "; for denser control " + denser_; }
  int lines() const { return number_; }

 private:
  std::string name_;
  long sample_rate_, end_;
  std::string denser_;
  int number_ = 0;
  std::size_t kept_ = 0;  // events of this score in events_
  std::vector<ScoreEvent> events_;
  PastEnd past_;
};

// Events in file order, or false with "NAME:LINE:COLUMN: why".
bool parse_score(std::string_view text, std::string_view name, long sample_rate,
                 std::vector<ScoreEvent>* events, std::string* error);
// The same from a stream, a bounded piece at a time: at most
// SCORE_BYTES_MAX bytes are read; a read error is reported with its reason.
// The score's events before `end` (at most SCORE_EVENTS_MAX) are appended
// to `events`; the others go to `past` (which may be null).
bool read_score(std::FILE* in, std::string_view name, long sample_rate, long end,
                std::vector<ScoreEvent>* events, PastEnd* past, std::string* error,
                const std::string& denser = "");
// The same from a file: a folder, an unreadable path or a failed read give
// "cannot read score PATH: reason".
bool read_score(const std::string& path, long sample_rate, long end, std::vector<ScoreEvent>* events,
                PastEnd* past, std::string* error, const std::string& denser = "");

}  // namespace norvakit::engine
