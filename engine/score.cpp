#include "engine/score.h"

#include "embedded/console_text/macroman.h"
#include "embedded/loader/loader.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstring>
#include <sys/stat.h>

#include <algorithm>

namespace norvakit::engine {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// "in2" -> 2. "in" followed by anything but a letter ("in", "in-1",
// "in2x") is a malformed inlet token, not a selector; `malformed` says so.
bool inlet_token(std::string_view t, int* inlet, bool* malformed) {
  if (t.size() < 2 || t.substr(0, 2) != "in") return false;
  if (t.size() > 2 && std::isalpha(static_cast<unsigned char>(t[2]))) return false;  // "info"
  long v = 0;
  *malformed = t.size() == 2;
  for (char c : t.substr(2)) {
    if (!is_digit(c) || v > INT_MAX) {
      *malformed = true;
      break;
    }
    v = v * 10 + (c - '0');
  }
  if (v > INT_MAX) *malformed = true;
  *inlet = static_cast<int>(v);
  return true;
}

// The column (from 1) of the first byte that makes a line not UTF-8 text:
// a control byte other than tab, or a malformed, overlong or surrogate
// sequence. 0 when the line is text. A sequence cut by the end of `s`
// counts as text when `cut` says that the line goes on.
std::size_t not_text(std::string_view s, bool cut, unsigned char* bad) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    *bad = c;
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\r' && c != '\v' && c != '\f') || c == 0x7F) return i + 1;
      ++i;
      continue;
    }
    bool goes_on = false;
    const std::size_t n = norvakit::utf8_sequence(s.substr(i), &goes_on);
    if (n == 0) return goes_on && cut ? 0 : i + 1;
    i += n;
  }
  return 0;
}

bool parse_number(std::string_view text, double* v) {
  if (text.empty()) return false;
  if (text[0] == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *v);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*v);
}

// The host event at tokens[at] and its argument: !disable, !enable, !hold,
// !release, !connect inN, !disconnect inN, !block N.
template <typename Fail>
bool host_event(const std::vector<std::string_view>& tokens, std::size_t at, ScoreEvent* ev, const Fail& fail) {
  static const struct {
    std::string_view word;
    ScoreEvent::Kind kind;
    const char* argument;  // what follows it, if anything
  } events[] = {{"!disable", ScoreEvent::Disable, nullptr}, {"!enable", ScoreEvent::Enable, nullptr},
                {"!hold", ScoreEvent::Hold, nullptr},       {"!release", ScoreEvent::Release, nullptr},
                {"!connect", ScoreEvent::Connect, "inN"},   {"!disconnect", ScoreEvent::Disconnect, "inN"},
                {"!block", ScoreEvent::Block, "N"}};
  const std::string_view word = tokens[at];
  const auto* e = std::find_if(std::begin(events), std::end(events), [&](const auto& x) { return x.word == word; });
  if (e == std::end(events))
    return fail(word, "unknown host event \"" + std::string(word) +
                          "\": expected !disable, !enable, !hold, !release, !connect inN, !disconnect inN or !block N");
  ev->kind = e->kind;
  const std::size_t arguments = tokens.size() - at - 1;
  if (!e->argument) return arguments == 0 || fail(tokens[at + 1], std::string(word) + " takes no arguments");
  const std::string usage = std::string(word) + " " + e->argument;
  if (arguments == 0) return fail(word, usage + " needs its " + (ev->kind == ScoreEvent::Block ? "size" : "inlet"));
  if (arguments > 1) return fail(tokens[at + 2], usage + " takes one argument");
  const std::string_view arg = tokens[at + 1];
  if (ev->kind == ScoreEvent::Block) {
    long n = 0;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
    if (ec != std::errc() || end != arg.data() + arg.size() || n < 1 || n > SCORE_BLOCK_MAX)
      return fail(arg, "bad block size \"" + std::string(arg) + "\": expected samples from 1 to " +
                           std::to_string(SCORE_BLOCK_MAX));
    ev->block = static_cast<int>(n);
    return true;
  }
  bool malformed = false;
  if (!inlet_token(arg, &ev->inlet, &malformed) || malformed)
    return fail(arg, "bad inlet \"" + std::string(arg) + "\": " + usage + " takes an inlet, e.g. in0");
  return true;
}

}  // namespace

bool parse_time(std::string_view text, long sample_rate, long* samples) {
  // Exact decimal arithmetic, so that "0.1s" is 4410 samples at 44100 Hz
  // and not one less: samples = digits * rate / (10^decimals * unit).
  long rate = 1, unit = 1;  // a bare number counts samples
  bool whole = true;
  if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
    rate = sample_rate, unit = 1000, whole = false;
    text.remove_suffix(2);
  } else if (text.size() > 1 && text.back() == 's') {
    rate = sample_rate, whole = false;
    text.remove_suffix(1);
  }
  if (rate < 1) return false;
  __int128 numerator = 0, denominator = 1;
  int digits = 0;
  bool point = false;
  for (char c : text) {
    if (c == '.' && !point && !whole) {
      point = true;
      continue;
    }
    if (!is_digit(c) || ++digits > 18) return false;
    numerator = numerator * 10 + (c - '0');
    if (point) denominator *= 10;
  }
  if (digits == 0) return false;
  const __int128 n = numerator * rate / (denominator * unit);
  if (n > LONG_MAX) return false;
  *samples = static_cast<long>(n);
  return true;
}

void PastEnd::add(const ScoreEvent& e) {
  if (count++ == 0) where = e.where, sample = e.sample;
}

std::string past_end_warning(const PastEnd& past, long samples) {
  return std::to_string(past.count) + (past.count == 1 ? " score event is" : " score events are") +
         " past the end of the render (" + std::to_string(samples) + " samples) and not delivered; the first at " +
         past.where + " (sample " + std::to_string(past.sample) + ")";
}

ScoreParser::ScoreParser(std::string_view name, long sample_rate, long end, std::string denser)
    : name_(name), sample_rate_(sample_rate), end_(end), denser_(std::move(denser)) {}

bool ScoreParser::line(std::string_view line, std::string* error) {
  ++number_;
  auto at = [&](std::size_t column) { return name_ + ":" + std::to_string(number_) + ":" + std::to_string(column); };
  auto place = [&](std::string_view token) { return at(static_cast<std::size_t>(token.data() - line.data()) + 1); };
  auto fail = [&](std::string_view token, const std::string& why) {
    *error = place(token) + ": " + why;
    return false;
  };
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  unsigned char bad = 0;
  if (const std::size_t column = not_text(line, line.size() > SCORE_LINE_MAX, &bad)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", bad);
    *error = at(column) + ": not a text file (byte " + hex + (bad == 0 ? ", a NUL" : "") +
             "); a score is UTF-8 text, one event a line";
    return false;
  }
  if (line.size() > SCORE_LINE_MAX) {
    *error = at(SCORE_LINE_MAX + 1) + ": line longer than " + std::to_string(SCORE_LINE_MAX) +
             " bytes; a score line holds one event";
    return false;
  }
  std::string_view body = line;
  if (std::size_t hash = body.find('#'); hash != std::string_view::npos) body = body.substr(0, hash);
  std::vector<std::string_view> tokens = split(body);
  if (tokens.empty()) return true;

  ScoreEvent ev;
  ev.where = place(tokens[0]);
  if (!parse_time(tokens[0], sample_rate_, &ev.sample)) {
    const std::string t(tokens[0]);
    const bool fraction = t.find('.') != std::string::npos && t.back() != 's';
    return fail(tokens[0], "bad time \"" + t + "\"" +
                               (fraction ? ": samples are whole; add ms or s"
                                         : ": expected a time in samples (4410), ms (250ms) or s (1.5s)"));
  }
  std::size_t next = 1;
  if (tokens.size() > 1 && tokens[1] == "line") {
    ev.kind = ScoreEvent::Line;
    if (tokens.size() == 2) return fail(tokens[1], "line needs a length, e.g. \"0 line 4s in2 0>360\"");
    if (!parse_time(tokens[2], sample_rate_, &ev.length) || ev.length < 1)
      return fail(tokens[2], "bad line length \"" + std::string(tokens[2]) +
                                 "\": expected a time of at least one sample (4410, 250ms, 1.5s)");
    next = 3;
  }
  bool malformed = false, has_inlet = false;
  if (tokens.size() > next && inlet_token(tokens[next], &ev.inlet, &malformed)) {
    if (malformed)
      return fail(tokens[next], "bad inlet \"" + std::string(tokens[next]) +
                                    "\": expected \"in\" and an inlet number from 0, e.g. in2");
    has_inlet = true;
    ev.inlet_where = place(tokens[next]);
    ++next;
  }
  if (next == tokens.size())
    return fail(tokens[next - 1], "missing message after \"" + std::string(tokens[next - 1]) +
                                      "\": expected a selector and its atoms, a number or a list");

  const std::string_view first = tokens[next];
  if (first[0] == '!') {
    if (ev.kind == ScoreEvent::Line) return fail(first, "a line sends a message, not " + std::string(first));
    if (has_inlet)
      return fail(tokens[1], first == "!connect" || first == "!disconnect"
                                 ? std::string(first) + " names its inlet after it (" + std::string(first) + " inN)"
                                 : std::string(first) + " takes no inlet");
    if (!host_event(tokens, next, &ev, fail)) return false;
  } else if (ev.kind == ScoreEvent::Line) {
    for (std::size_t i = next; i < tokens.size(); ++i) {
      const std::string_view t = tokens[i];
      const std::size_t arrow = t.find('>');
      if (arrow != std::string_view::npos) {
        ScoreEvent::Ramp r{ev.tokens.size(), 0, 0};
        if (!parse_number(t.substr(0, arrow), &r.from) || !parse_number(t.substr(arrow + 1), &r.to))
          return fail(t, "bad line ends \"" + std::string(t) + "\": expected FROM>TO, two finite numbers");
        ev.ramps.push_back(r);
      }
      ev.tokens.emplace_back(t);
    }
    if (ev.ramps.empty())
      return fail(first, "a line needs at least one FROM>TO number, e.g. \"0 line 4s in2 0>360\"");
    ev.message = line_message(ev, 0.0);
  } else {
    // The message as written from its first token, so that the host's
    // own parser decides what it is.
    const std::string_view rest = body.substr(static_cast<std::size_t>(first.data() - body.data()));
    ev.message = std::string(rest);
    while (!ev.message.empty() && std::isspace(static_cast<unsigned char>(ev.message.back())))
      ev.message.pop_back();
  }
  if (ev.sample >= end_) {
    past_.add(ev);
    return true;
  }
  if (kept_ == SCORE_EVENTS_MAX)
    return fail(tokens[0], "more than " + std::to_string(SCORE_EVENTS_MAX) +
                               " events within the render" + denser());
  events_.push_back(std::move(ev));
  ++kept_;
  return true;
}

bool parse_score(std::string_view text, std::string_view name, long sample_rate,
                 std::vector<ScoreEvent>* events, std::string* error) {
  ScoreParser parser(name, sample_rate);
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (!parser.line(text.substr(pos, end - pos), error)) return false;
    pos = end + 1;
  }
  for (ScoreEvent& e : parser.events()) events->push_back(std::move(e));
  return true;
}

std::string line_message(const ScoreEvent& line, double fraction) {
  std::vector<std::string> tokens = line.tokens;
  for (const ScoreEvent::Ramp& r : line.ramps) {
    double v = r.to;
    if (fraction < 1.0) {
      v = r.from + (r.to - r.from) * fraction;
      // Ends of opposite signs beyond half the range overflow their
      // difference; weighted apart, each term stays within its end.
      if (!std::isfinite(v)) v = r.from * (1.0 - fraction) + r.to * fraction;
      v = std::clamp(v, std::min(r.from, r.to), std::max(r.from, r.to));
    }
    // A float atom, as a number box that glides would send.
    tokens[r.token] = embedded::format_number(v);
  }
  std::string out;
  for (const std::string& t : tokens) out += (out.empty() ? "" : " ") + t;
  return out;
}

bool read_score(std::FILE* in, std::string_view name, long sample_rate, long end,
                std::vector<ScoreEvent>* events, PastEnd* past, std::string* error, const std::string& denser) {
  ScoreParser parser(name, sample_rate, end, denser);
  // The parser appends to the caller's events, so that they are never
  // held twice; they go back whatever the outcome.
  parser.events().swap(*events);
  struct Back {
    std::vector<ScoreEvent>& from;
    std::vector<ScoreEvent>* to;
    ~Back() { to->swap(from); }
  } back{parser.events(), events};
  // A line is gathered from fixed-size reads and never grows past the cap,
  // so that a file without newlines (/dev/zero) costs no more than one line.
  std::vector<char> chunk(65536);
  std::string line;
  long long total = 0;
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), in);
    if (n == 0) {
      if (std::ferror(in)) {
        *error = "cannot read score " + std::string(name) + ": " + std::strerror(errno);
        return false;
      }
      break;
    }
    total += static_cast<long long>(n);
    if (total > SCORE_BYTES_MAX) {
      *error = std::string(name) + ":" + std::to_string(parser.lines() + 1) + ": score larger than " +
               std::to_string(SCORE_BYTES_MAX >> 20) + " MiB" + parser.denser();
      return false;
    }
    for (std::size_t i = 0; i < n;) {
      const char* start = chunk.data() + i;
      const char* newline = static_cast<const char*>(std::memchr(start, '\n', n - i));
      const std::size_t piece = newline ? static_cast<std::size_t>(newline - start) : n - i;
      // One byte past the cap is kept, for the parser to report.
      line.append(start, std::min(piece, SCORE_LINE_MAX + 1 - line.size()));
      i += piece;
      if (!newline && line.size() <= SCORE_LINE_MAX) break;  // the line goes on in the next read
      if (!parser.line(line, error)) return false;            // so does a line past the cap
      line.clear();
      ++i;
    }
  }
  if (!line.empty() && !parser.line(line, error)) return false;
  if (past) {
    if (past->count == 0) *past = parser.past();
    else past->count += parser.past().count;
  }
  return true;
}

bool read_score(const std::string& path, long sample_rate, long end, std::vector<ScoreEvent>* events,
                PastEnd* past, std::string* error, const std::string& denser) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    *error = "cannot read score " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(in);
    *error = "cannot read score " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  const bool ok = read_score(in, path, sample_rate, end, events, past, error, denser);
  std::fclose(in);
  return ok;
}

}  // namespace norvakit::engine
