// A fuzz target for scores: the text parser and the stream reader, which
// must agree on every input, whatever the bytes or where the reads split
// them. The input is repeated (its first byte says how often) so that lines
// cross the reader's 64 KiB reads and reach the line cap.
//
// Besides what the sanitizers report, the target aborts when
// - parsing the text and reading it as a stream differ (events or error),
// - an error does not start with the file's name and a line,
// - an event kept before the end lies at or after it, or one is lost,
// - a line's message, anywhere on its way, holds a non-finite number.
#include "engine/score.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "score fuzz: %s\n", what);
    std::abort();
  }
}

bool same(const norvakit::engine::ScoreEvent& a, const norvakit::engine::ScoreEvent& b) {
  return a.where == b.where && a.inlet_where == b.inlet_where && a.sample == b.sample && a.inlet == b.inlet &&
         a.kind == b.kind && a.message == b.message && a.length == b.length && a.tokens == b.tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvakit::engine;
  if (size < 3) return 0;
  const int repeats = 1 + data[0] % 64;
  const long rate = 1 + data[1] * 997;
  const long end = data[2] == 0 ? LONG_MAX : static_cast<long>(data[2]) * 1000;
  const std::string piece(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string text;
  for (int i = 0; i < repeats; ++i) text += piece;

  std::vector<ScoreEvent> parsed, streamed;
  std::string parse_error, stream_error;
  const bool parsed_ok = parse_score(text, "fuzz", rate, &parsed, &parse_error);

  std::FILE* in = fmemopen(text.data(), text.size(), "rb");
  if (!in) return 0;  // an empty text
  PastEnd past;
  const bool streamed_ok = read_score(in, "fuzz", rate, end, &streamed, &past, &stream_error);
  std::fclose(in);

  check(!parsed_ok || parse_error.empty(), "an error with success");
  if (!parsed_ok) check(parse_error.rfind("fuzz:", 0) == 0, "an error without its place");
  if (end == LONG_MAX) {
    check(parsed_ok == streamed_ok && parse_error == stream_error, "the stream and the text differ");
  } else if (parsed_ok) {
    check(streamed_ok, "the stream failed where the text parsed");
  }
  if (!parsed_ok || !streamed_ok) return 0;

  std::size_t kept = 0;
  for (const ScoreEvent& e : parsed) {
    if (e.sample >= end) continue;
    check(kept < streamed.size() && same(e, streamed[kept]), "an event lost or changed by the stream");
    ++kept;
  }
  check(kept == streamed.size() && static_cast<std::size_t>(past.count) == parsed.size() - kept,
        "events past the end miscounted");
  for (const ScoreEvent& e : streamed) {
    check(e.sample >= 0 && e.sample < end && e.inlet >= 0, "an event out of range");
    if (e.kind != ScoreEvent::Line) continue;
    check(e.length >= 1, "a line without length");
    for (double f : {0.0, 1e-9, 0.25, 0.5, 0.999999, 1.0, 2.0}) {
      // Tokens hold no white space, so the message splits back into them.
      const std::string m = line_message(e, f);
      std::vector<std::string> tokens(1);
      for (char c : m)
        if (c == ' ') tokens.emplace_back();
        else tokens.back().push_back(c);
      check(tokens.size() == e.tokens.size(), "a line's message lost a token");
      for (const ScoreEvent::Ramp& r : e.ramps) {
        const double v = std::strtod(tokens[r.token].c_str(), nullptr);
        const double lo = std::min(r.from, r.to), hi = std::max(r.from, r.to);
        check(std::isfinite(v) && v >= lo && v <= hi, "a line's number is not finite or not between its ends");
      }
    }
  }
  return 0;
}
