#include "engine/lengths.h"

#include <cstdio>

namespace norvakit::engine {
namespace {

using Wide = __int128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At most this many significant digits, so that digits x 3600 x a rate of
// up to 2^31 stays far inside 128 bits.
constexpr int MAX_DIGITS = 19;

// A decimal number as digits / 10^scale, the scale negative for an
// exponent that adds zeros. False for anything but digits, one point and
// an optional exponent.
struct Decimal {
  Wide digits = 0;
  int scale = 0;  // value = digits * 10^-scale
};

bool parse_decimal(std::string_view text, bool exponent_allowed, Decimal* d, bool* too_precise) {
  bool point = false, any = false;
  int significant = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!is_digit(c)) break;
    any = true;
    if (d->digits == 0 && c == '0') {
      if (point) ++d->scale;
      continue;
    }
    if (++significant > MAX_DIGITS) {
      // Other digits beyond the limit are refused, not silently dropped.
      if (c != '0') {
        *too_precise = true;
        return false;
      }
      if (!point) --d->scale;  // a zero of the whole part: ten times as much
      continue;
    }
    d->digits = d->digits * 10 + (c - '0');
    if (point) ++d->scale;
  }
  if (!any) return false;
  if (i == text.size()) return true;
  if (!exponent_allowed || (text[i] != 'e' && text[i] != 'E')) return false;
  ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int e = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return false;
    if (e < 100000) e = e * 10 + (text[i] - '0');  // far past any length either way
  }
  d->scale += negative ? e : -e;
  return true;
}

// floor(value * factor / divisor) for a decimal value, or -1 when it is
// above `limit`.
long scaled(const Decimal& d, Wide factor, Wide divisor, long limit) {
  if (d.digits == 0) return 0;
  Wide n = d.digits * factor;  // < 10^19 * 3600 * 2^31
  int scale = d.scale;
  for (; scale < 0; ++scale) {
    if (n > static_cast<Wide>(limit) * divisor) return -1;
    n *= 10;
  }
  for (; scale > 0; --scale) {
    divisor *= 10;
    if (divisor > n) return 0;  // below one sample
  }
  const Wide samples = n / divisor;
  return samples > limit ? -1 : static_cast<long>(samples);
}

}  // namespace

bool parse_samples(const std::string& option, std::string_view text, long* samples, std::string* error) {
  const std::string t(text);
  const std::string example = " (a whole number of samples, e.g. " + option + " 44100)";
  bool digits = !text.empty();
  for (char c : text) digits = digits && is_digit(c);
  if (!digits) {
    *error = option + " " + t + ": " +
             (t.size() > 1 && t[0] == '-' ? std::string("a length cannot be negative") : "not a number") + example;
    return false;
  }
  Wide n = 0;
  for (char c : text)
    if ((n = n * 10 + (c - '0')) > MAX_RENDER_SAMPLES) {
      *error = option + " " + t + ": more than the longest render, " + std::to_string(MAX_RENDER_SAMPLES) +
               " samples";
      return false;
    }
  if (n == 0) {
    *error = option + " 0: the length must be at least one sample";
    return false;
  }
  *samples = static_cast<long>(n);
  return true;
}

bool parse_seconds(const std::string& option, std::string_view text, long sample_rate, long* samples,
                   std::string* error) {
  const std::string t(text);
  const std::string rate = std::to_string(sample_rate) + " Hz";
  auto fail = [&](const std::string& why) {
    *error = option + " " + t + ": " + why;
    return false;
  };
  if (sample_rate < 1) return fail("no sample rate");
  if (!text.empty() && text[0] == '-') return fail("a length cannot be negative");
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);

  Wide factor = 1, divisor = 1;  // seconds per unit, as a fraction
  Decimal d;
  bool too_precise = false, ok = false;
  if (text.find(':') != std::string_view::npos) {
    // [H:]M:SS[.F]: whole hours and minutes, seconds below 60.
    Wide whole = 0;
    std::size_t colons = 0;
    std::string_view rest = text;
    for (std::size_t c; (c = rest.find(':')) != std::string_view::npos; rest.remove_prefix(c + 1)) {
      const std::string_view part = rest.substr(0, c);
      if (++colons > 2 || part.empty() || part.size() > 6) return fail("expected [H:]M:SS, e.g. 1:30 or 1:00:00");
      Wide v = 0;
      for (char ch : part) {
        if (!is_digit(ch)) return fail("expected [H:]M:SS, e.g. 1:30 or 1:00:00");
        v = v * 10 + (ch - '0');
      }
      if (colons == 2 && v > 59) return fail("minutes past the hour are 0 to 59");
      whole = whole * 60 + v;
    }
    if (rest.size() < 2 || !is_digit(rest[0]) || !is_digit(rest[1]) || (rest.size() > 2 && rest[2] != '.'))
      return fail("expected [H:]M:SS, e.g. 1:30 or 1:00:00");
    ok = parse_decimal(rest, false, &d, &too_precise);
    if (!ok) return fail(too_precise ? "more than 19 significant digits" : "expected [H:]M:SS, e.g. 1:30 or 1:00:00");
    if (rest[0] > '5') return fail("seconds past the minute are below 60");
    // The whole minutes as seconds, added at the decimal's scale (at most
    // 19 digits after the point and 6 in each field: inside 128 bits).
    Wide add = whole * 60;
    for (int s = 0; s < d.scale; ++s) add *= 10;
    d.digits += add;
  } else {
    std::string_view number = text;
    if (number.size() > 3 && number.substr(number.size() - 3) == "min") number.remove_suffix(3), factor = 60;
    else if (number.size() > 2 && number.substr(number.size() - 2) == "ms") number.remove_suffix(2), divisor = 1000;
    else if (number.size() > 1 && number.back() == 'h') number.remove_suffix(1), factor = 3600;
    else if (number.size() > 1 && number.back() == 's') number.remove_suffix(1);
    ok = parse_decimal(number, true, &d, &too_precise);
    if (!ok)
      return fail(too_precise ? "more than 19 significant digits"
                              : "expected seconds such as 8, 3600.5, 1e6, 250ms, 2min, 1h or 1:30:00");
  }
  const long n = scaled(d, factor * sample_rate, divisor, MAX_RENDER_SAMPLES);
  if (n < 0) {
    char years[32];
    std::snprintf(years, sizeof years, "%.3g", static_cast<double>(MAX_RENDER_SAMPLES) / static_cast<double>(sample_rate) /
                                                  (365.25 * 86400));
    return fail("more than the longest render, " + std::to_string(MAX_RENDER_SAMPLES) + " samples (" + years +
                " years at " + rate + ")");
  }
  if (n < 1) return fail("less than one sample at " + rate);
  *samples = n;
  return true;
}

}  // namespace norvakit::engine
