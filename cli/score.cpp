#include "score.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

namespace norvakit {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns views into `line`, not copies: the parser subtracts their addresses to find columns and
// to recover the message text with its original spacing.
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

// "in2" -> 2; anything else is not an inlet token (it may be a selector).
bool inlet_token(std::string_view t, int* inlet, bool* too_large) {
  if (t.size() < 3 || t.substr(0, 2) != "in") return false;
  long v = 0;
  for (char c : t.substr(2)) {
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
    if (v > INT_MAX) {
      *too_large = true;
      return true;
    }
  }
  *inlet = static_cast<int>(v);
  return true;
}

// The whole text must be one finite number. from_chars takes no leading plus sign, so that is
// removed first; it does accept "inf" and "nan", which the last test turns away.
bool parse_number(std::string_view text, double* v) {
  if (text.empty()) return false;
  if (text[0] == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *v);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*v);
}

}  // namespace

bool parse_time(std::string_view text, long sample_rate, long* samples) {
  // Exact decimal arithmetic, so that "0.1s" is 4410 samples at 44100 Hz
  // and not one less: samples = digits * rate / (10^decimals * unit).
  long rate = 1, unit = 1;  // a bare number counts samples
  bool whole = true;
  // "ms" is tested before "s", because it ends in "s" too. With its unit removed, "250ms" at 44100
  // Hz gives 250 * 44100 / 1000 = 11025 samples.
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
    // At most 18 digits, leading zeros included, keep the numerator below 10^18, so its product
    // with any long rate fits in 128 bits. A second point, or a point in a bare sample count, ends
    // up here as a character that is not a digit.
    if (!is_digit(c) || ++digits > 18) return false;
    numerator = numerator * 10 + (c - '0');
    if (point) denominator *= 10;
  }
  if (digits == 0) return false;
  // The division rounds down: "0.0001s" at 44100 Hz is 44100 / 10000, so 4 samples.
  const __int128 n = numerator * rate / (denominator * unit);
  if (n > LONG_MAX) return false;
  *samples = static_cast<long>(n);
  return true;
}

bool parse_score(std::string_view text, std::string_view name, long sample_rate,
                 std::vector<ScoreEvent>* events, std::string* error) {
  int number = 0;
  std::string_view line;
  auto place = [&](std::string_view token) {
    return std::string(name) + ":" + std::to_string(number) + ":" +
           std::to_string(token.data() - line.data() + 1);
  };
  auto fail = [&](std::string_view token, const std::string& why) {
    *error = place(token) + ": " + why;
    return false;
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    std::string_view body = line;
    if (std::size_t hash = body.find('#'); hash != std::string_view::npos) body = body.substr(0, hash);
    std::vector<std::string_view> tokens = split(body);
    if (tokens.empty()) continue;

    ScoreEvent ev;
    ev.where = place(tokens[0]);
    if (!parse_time(tokens[0], sample_rate, &ev.sample)) {
      const std::string t(tokens[0]);
      const bool fraction = t.find('.') != std::string::npos && t.back() != 's';
      return fail(tokens[0], "bad time \"" + t + "\"" + (fraction ? ": samples are whole; add ms or s" : ""));
    }
    std::size_t next = 1;
    if (tokens.size() > 1 && tokens[1] == "line") {
      ev.kind = ScoreEvent::Line;
      if (tokens.size() == 2) return fail(tokens[1], "line needs a length, e.g. \"0 line 4s in2 0>360\"");
      if (!parse_time(tokens[2], sample_rate, &ev.length) || ev.length < 1)
        return fail(tokens[2], "bad line length \"" + std::string(tokens[2]) + "\" (at least one sample)");
      next = 3;
    }
    bool too_large = false, has_inlet = false;
    if (tokens.size() > next && inlet_token(tokens[next], &ev.inlet, &too_large)) {
      if (too_large) return fail(tokens[next], "bad inlet \"" + std::string(tokens[next]) + "\"");
      has_inlet = true;
      ev.inlet_where = place(tokens[next]);
      ++next;
    }
    if (next == tokens.size())
      return fail(tokens[next - 1], "missing message after \"" + std::string(tokens[next - 1]) + "\"");

    const std::string_view first = tokens[next];
    if (first[0] == '!') {
      if (ev.kind == ScoreEvent::Line) return fail(first, "a line sends a message, not " + std::string(first));
      if (first == "!disable") ev.kind = ScoreEvent::Disable;
      else if (first == "!enable") ev.kind = ScoreEvent::Enable;
      else return fail(first, "unknown host event \"" + std::string(first) + "\" (use !disable or !enable)");
      if (has_inlet) return fail(tokens[1], std::string(first) + " takes no inlet");
      if (next + 1 != tokens.size()) return fail(tokens[next + 1], std::string(first) + " takes no arguments");
    } else if (ev.kind == ScoreEvent::Line) {
      for (std::size_t i = next; i < tokens.size(); ++i) {
        const std::string_view t = tokens[i];
        const std::size_t arrow = t.find('>');
        if (arrow != std::string_view::npos) {
          ScoreEvent::Ramp r{ev.tokens.size(), 0, 0};
          if (!parse_number(t.substr(0, arrow), &r.from) || !parse_number(t.substr(arrow + 1), &r.to))
            return fail(t, "bad line ends \"" + std::string(t) + "\" (FROM>TO, two numbers)");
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
    events->push_back(std::move(ev));
  }
  return true;
}

std::string line_message(const ScoreEvent& line, double fraction) {
  std::vector<std::string> tokens = line.tokens;
  for (const ScoreEvent::Ramp& r : line.ramps) {
    const double v = fraction >= 1.0 ? r.to : r.from + (r.to - r.from) * fraction;
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    tokens[r.token] = text;
    // A float atom, as a number box that glides would send.
    if (tokens[r.token].find_first_of(".e") == std::string::npos) tokens[r.token] += ".";
  }
  std::string out;
  for (const std::string& t : tokens) out += (out.empty() ? "" : " ") + t;
  return out;
}

bool read_score(const std::string& path, long sample_rate, std::vector<ScoreEvent>* events,
                std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read score " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *error = "cannot read score " + path;
    return false;
  }
  return parse_score(text.str(), path, sample_rate, events, error);
}

}  // namespace norvakit
