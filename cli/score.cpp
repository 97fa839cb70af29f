#include "score.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

namespace norvakit {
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

bool parse_score(std::string_view text, std::string_view name, long sample_rate,
                 std::vector<ScoreEvent>* events, std::string* error) {
  int number = 0;
  auto fail = [&](const std::string& why) {
    *error = std::string(name) + ":" + std::to_string(number) + ": " + why;
    return false;
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> tokens = split(line);
    if (tokens.empty()) continue;

    ScoreEvent ev;
    ev.where = std::string(name) + ":" + std::to_string(number);
    if (!parse_time(tokens[0], sample_rate, &ev.sample)) {
      const std::string t(tokens[0]);
      const bool fraction = t.find('.') != std::string::npos && t.back() != 's';
      return fail("bad time \"" + t + "\"" + (fraction ? ": samples are whole; add ms or s" : ""));
    }
    std::size_t next = 1;
    bool too_large = false, has_inlet = false;
    if (tokens.size() > 1 && inlet_token(tokens[1], &ev.inlet, &too_large)) {
      if (too_large) return fail("bad inlet \"" + std::string(tokens[1]) + "\"");
      has_inlet = true;
      ++next;
    }
    if (next == tokens.size()) return fail("missing message after \"" + std::string(tokens[next - 1]) + "\"");

    const std::string_view first = tokens[next];
    if (first[0] == '!') {
      if (first == "!disable") ev.kind = ScoreEvent::Disable;
      else if (first == "!enable") ev.kind = ScoreEvent::Enable;
      else return fail("unknown host event \"" + std::string(first) + "\" (use !disable or !enable)");
      if (has_inlet) return fail(std::string(first) + " takes no inlet");
      if (next + 1 != tokens.size()) return fail(std::string(first) + " takes no arguments");
    } else {
      // The message as written from its first token, so that the host's
      // own parser decides what it is.
      const std::string_view rest = line.substr(static_cast<std::size_t>(first.data() - line.data()));
      ev.message = std::string(rest);
      while (!ev.message.empty() && std::isspace(static_cast<unsigned char>(ev.message.back())))
        ev.message.pop_back();
    }
    events->push_back(std::move(ev));
  }
  return true;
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
