#include "sources.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <vector>
#include <numbers>
#include <system_error>

namespace norvakit {
namespace {

bool parse_number(std::string_view text, double* v) {
  if (text.empty()) return false;
  if (text[0] == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *v);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*v);
}

// Empty fields are kept: "0::4" gives three, the middle one empty, so the size is the number of
// colons plus one. The views point into the caller's text, which must outlive them.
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
  // Held by pointer so that the lambda, whose captures are const, can advance it.
  auto s = std::make_shared<State>(State{seed, seed});
  return [s](double* out, long start, int n) {
    // xorshift64*; the stream restarts or skips ahead when asked out of order.
    auto step = [&s] {
      // A state of 0 would stay 0 and every sample would be -1, so the seed must not be 0.
      s->x ^= s->x >> 12;
      s->x ^= s->x << 25;
      s->x ^= s->x >> 27;
      ++s->next;
      return s->x * 0x2545F4914F6CDD1Dull;
    };
    // Going back replays from the seed, at a cost that grows with start. With next at 512, start
    // 1024 discards 512 samples, and start 0 resets.
    if (start < s->next) s->x = s->seed, s->next = 0;
    while (s->next < start) step();
    // The top 53 bits fit a double exactly: 0 to 2^53 - 1, times 2^-52, lies in [0, 2), and less 1
    // in [-1, 1).
    for (int i = 0; i < n; ++i) out[i] = static_cast<double>(step() >> 11) * 0x1p-52 - 1.0;
  };
}

embedded::Source ramp(double from, double to, long length) {
  return [=](double* out, long start, int n) {
    for (int i = 0; i < n; ++i) {
      const long k = start + i;
      out[i] = k >= length ? to : from + (to - from) * static_cast<double>(k) / static_cast<double>(length);
    }
  };
}

embedded::Source saw(double hz, double from, double to, long sample_rate) {
  const double sr = static_cast<double>(sample_rate);
  return [=](double* out, long start, int n) {
    for (int i = 0; i < n; ++i) {
      double cycles = std::fmod(hz * static_cast<double>(start + i), sr) / sr;  // (-1, 1)
      if (cycles < 0) cycles += 1.0;
      out[i] = from + (to - from) * cycles;
    }
  };
}

embedded::Source file(std::shared_ptr<SoundFileReader> reader) {
  return [reader](double* out, long start, int n) { reader->read(out, start, n); };
}

bool parse_input(std::string_view arg, InputRequest* request, std::string* error) {
  const std::size_t eq = arg.find('=');
  auto fail = [&](const std::string& why) {
    *error = "--in " + std::string(arg) + ": " + why;
    return false;
  };
  if (eq == std::string_view::npos) return fail("expected N=SRC, e.g. 0=sine:440");
  const std::string_view n = arg.substr(0, eq), src = arg.substr(eq + 1);
  auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), request->inlet);
  if (n.empty() || ec != std::errc() || end != n.data() + n.size() || request->inlet < 0)
    return fail("bad inlet \"" + std::string(n) + "\"");
  request->text = std::string(src);
  if (src.substr(0, 3) == "dc:") {
    request->kind = InputRequest::Dc;
    if (!parse_number(src.substr(3), &request->value)) return fail("bad level in \"" + request->text + "\"");
  } else if (src.substr(0, 5) == "sine:") {
    request->kind = InputRequest::Sine;
    if (!parse_number(src.substr(5), &request->value)) return fail("bad frequency in \"" + request->text + "\"");
  } else if (src.substr(0, 5) == "ramp:") {
    request->kind = InputRequest::Ramp;
    const std::vector<std::string_view> f = fields(src.substr(5));
    if (f.size() != 3 || !parse_number(f[0], &request->from) || !parse_number(f[1], &request->to) ||
        !parse_number(f[2], &request->value) || request->value < 0)
      return fail("expected ramp:FROM:TO:SECONDS with SECONDS >= 0, e.g. ramp:0:360:4");
  } else if (src.substr(0, 4) == "saw:") {
    request->kind = InputRequest::Saw;
    const std::vector<std::string_view> f = fields(src.substr(4));
    if (f.size() != 3 || !parse_number(f[0], &request->value) || !parse_number(f[1], &request->from) ||
        !parse_number(f[2], &request->to))
      return fail("expected saw:HZ:FROM:TO, e.g. saw:0.25:0:360");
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
    case InputRequest::File: return file(request.reader);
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

}  // namespace norvakit
