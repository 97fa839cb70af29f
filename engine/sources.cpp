#include "engine/sources.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <vector>
#include <numbers>
#include <system_error>

namespace norvakit::engine {
namespace {

// A finite double. `range` is set for a number that a double cannot hold
// (1e400), which from_chars reports apart from text that is no number.
bool parse_number(std::string_view text, double* v, bool* range = nullptr) {
  if (text.empty()) return false;
  if (text[0] == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *v);
  if (range && ec == std::errc::result_out_of_range && end == text.data() + text.size()) *range = true;
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*v);
}

// Whole cycles of a sample rate change no sample: the frequency folded
// below the rate keeps hz * index finite at any index.
double fold(double hz, double sr) { return std::fmod(hz, sr); }

std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    out.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return out;
    start = colon + 1;
  }
}

}  // namespace

embedded::Source sine(double hz, long sample_rate) {
  const double sr = static_cast<double>(sample_rate);
  hz = fold(hz, sr);
  return [hz, sr](double* out, long start, int n) {
    for (int i = 0; i < n; ++i) {
      // The phase from the sample index each time: no drift over long renders.
      const double cycles = std::fmod(hz * static_cast<double>(start + i), sr) / sr;
      out[i] = std::sin(2.0 * std::numbers::pi * cycles);
    }
  };
}

embedded::Source noise(std::uint64_t seed) {
  struct State {
    std::uint64_t seed, x;
    long next = 0;  // index of the sample that x gives next
  };
  auto s = std::make_shared<State>(State{seed, seed});
  return [s](double* out, long start, int n) {
    // xorshift64*; the stream restarts or skips ahead when asked out of order.
    auto step = [&s] {
      s->x ^= s->x >> 12;
      s->x ^= s->x << 25;
      s->x ^= s->x >> 27;
      ++s->next;
      return s->x * 0x2545F4914F6CDD1Dull;
    };
    if (start < s->next) s->x = s->seed, s->next = 0;
    while (s->next < start) step();
    for (int i = 0; i < n; ++i) out[i] = static_cast<double>(step() >> 11) * 0x1p-52 - 1.0;
  };
}

embedded::Source ramp(double from, double to, long length) {
  return [=](double* out, long start, int n) {
    for (int i = 0; i < n; ++i) {
      const long k = start + i;
      // std::lerp stays within [from, to] where to - from would overflow.
      out[i] = k >= length ? to : std::lerp(from, to, static_cast<double>(k) / static_cast<double>(length));
    }
  };
}

embedded::Source saw(double hz, double from, double to, long sample_rate) {
  const double sr = static_cast<double>(sample_rate);
  hz = fold(hz, sr);
  return [=](double* out, long start, int n) {
    for (int i = 0; i < n; ++i) {
      double cycles = std::fmod(hz * static_cast<double>(start + i), sr) / sr;  // (-1, 1)
      if (cycles < 0) cycles += 1.0;
      if (cycles >= 1.0) cycles = 0.0;  // -tiny + 1 rounds to 1: the next cycle's start
      out[i] = std::lerp(from, to, cycles);
    }
  };
}

embedded::Source file(std::shared_ptr<SoundFileReader> reader, std::shared_ptr<NonFinite> seen) {
  return [reader, seen](double* out, long start, int n) {
    reader->read(out, start, n);
    if (seen)
      for (int i = 0; i < n; ++i)
        if (!std::isfinite(out[i])) {
          if (seen->count++ == 0) seen->first = start + i;
        }
  };
}

bool parse_input(const std::string& option, std::string_view arg, InputRequest* request, std::string* error) {
  const std::size_t eq = arg.find('=');
  auto fail = [&](const std::string& why) {
    *error = option + " " + std::string(arg) + ": " + why;
    return false;
  };
  if (eq == std::string_view::npos) return fail("expected N=SRC, e.g. 0=sine:440");
  const std::string_view n = arg.substr(0, eq), src = arg.substr(eq + 1);
  auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), request->inlet);
  if (n.empty() || ec != std::errc() || end != n.data() + n.size() || request->inlet < 0)
    return fail("bad inlet \"" + std::string(n) + "\"");
  request->text = std::string(src);
  // A number that a double cannot hold is named as such, not as a typo.
  std::string huge;
  auto number = [&huge](std::string_view text, double* v) {
    bool range = false;
    if (parse_number(text, v, &range)) return true;
    if (range && huge.empty()) huge = std::string(text);
    return false;
  };
  auto out_of_range = [&] { return fail(huge + " is out of the range of a double (about 2.2e-308 to 1.8e308)"); };
  if (src.substr(0, 3) == "dc:") {
    request->kind = InputRequest::Dc;
    if (!number(src.substr(3), &request->value))
      return huge.empty() ? fail("bad level in \"" + request->text + "\"") : out_of_range();
  } else if (src.substr(0, 5) == "sine:") {
    request->kind = InputRequest::Sine;
    if (!number(src.substr(5), &request->value))
      return huge.empty() ? fail("bad frequency in \"" + request->text + "\"") : out_of_range();
  } else if (src.substr(0, 5) == "ramp:") {
    request->kind = InputRequest::Ramp;
    const std::vector<std::string_view> f = fields(src.substr(5));
    if (f.size() != 3 || !number(f[0], &request->from) || !number(f[1], &request->to) ||
        !number(f[2], &request->value) || request->value < 0)
      return huge.empty() ? fail("expected ramp:FROM:TO:SECONDS with SECONDS >= 0, e.g. ramp:0:360:4")
                          : out_of_range();
  } else if (src.substr(0, 4) == "saw:") {
    request->kind = InputRequest::Saw;
    const std::vector<std::string_view> f = fields(src.substr(4));
    if (f.size() != 3 || !number(f[0], &request->value) || !number(f[1], &request->from) ||
        !number(f[2], &request->to))
      return huge.empty() ? fail("expected saw:HZ:FROM:TO, e.g. saw:0.25:0:360") : out_of_range();
  } else if (src == "noise") {
    request->kind = InputRequest::Noise;
  } else if (src.empty()) {
    return fail("no source after \"=\"");
  } else {
    request->kind = InputRequest::File;
    // FILE:C names channel C, unless FILE:C is itself the file's name.
    std::string path = request->text;
    int channel = 1;
    const std::size_t colon = path.rfind(':');
    std::error_code ec;
    if (colon != std::string::npos && !std::filesystem::exists(path, ec)) {
      const std::string_view c = src.substr(colon + 1);
      auto [cend, cec] = std::from_chars(c.data(), c.data() + c.size(), channel);
      if (c.empty() || cec != std::errc() || cend != c.data() + c.size() || channel < 1)
        return fail("bad channel \"" + std::string(c) + "\" (channels count from 1)");
      path.resize(colon);
    }
    std::string why;
    request->non_finite = std::make_shared<NonFinite>();
    request->reader = SoundFileReader::open(path, &why, channel - 1);
    if (!request->reader) {
      *error = why;
      return false;
    }
  }
  return true;
}

embedded::Source make_source(const InputRequest& request, long sample_rate) {
  switch (request.kind) {
    case InputRequest::File: return file(request.reader, request.non_finite);
    case InputRequest::Dc: return embedded::constant(request.value);
    case InputRequest::Sine: return sine(request.value, sample_rate);
    case InputRequest::Ramp: {
      // Beyond any render's length the ramp never ends; kept in range so
      // that the conversion is defined.
      const double length = std::min(request.value * static_cast<double>(sample_rate), 0x1p62);
      return ramp(request.from, request.to, static_cast<long>(length));
    }
    case InputRequest::Saw: return saw(request.value, request.from, request.to, sample_rate);
    case InputRequest::Noise: return noise();
  }
  return nullptr;
}

double largest_magnitude(const InputRequest& request) {
  switch (request.kind) {
    case InputRequest::Dc: return std::abs(request.value);
    case InputRequest::Ramp:
    case InputRequest::Saw: return std::max(std::abs(request.from), std::abs(request.to));
    case InputRequest::Sine:
    case InputRequest::Noise: return 1.0;
    case InputRequest::File: break;
  }
  return HUGE_VAL;
}

}  // namespace norvakit::engine
