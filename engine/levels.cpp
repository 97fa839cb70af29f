#include "engine/levels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace norvakit::engine {
namespace {

// The first magnitude that a float rounds to infinity: FLT_MAX and half
// its last place.
constexpr double FLOAT_OVERFLOW = 0x1.ffffffp+127;

bool integer(SampleFormat format) { return format == SampleFormat::S16 || format == SampleFormat::S24; }

// The largest positive sample of an integer format, as a fraction of full scale.
double largest_integer(SampleFormat format) {
  return format == SampleFormat::S16 ? 32767.0 / 32768.0 : 8388607.0 / 8388608.0;
}

const char* format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::S16: return "s16";
    case SampleFormat::S24: return "s24";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
  }
  return "";
}

std::string decibels(double linear) {
  char text[48];
  if (linear > 0) std::snprintf(text, sizeof text, "%+.1f dBFS", 20.0 * std::log10(linear));
  else std::snprintf(text, sizeof text, "-inf dBFS");
  return text;
}

std::string count_text(std::uint64_t n, const char* what) {
  return std::to_string(n) + (n == 1 ? " sample " : " samples ") + what;
}

}  // namespace

bool parse_decibels(const std::string& option, const std::string& text, double* db, std::string* error) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) {
    *error = option + " " + text + ": expected decibels, e.g. -3 or 1.5";
    return false;
  }
  const double factor = std::pow(10.0, v / 20.0);
  if (!std::isfinite(factor) || factor == 0) {
    *error = option + " " + text + ": a factor of 10^(" + text + "/20) is beyond a double";
    return false;
  }
  *db = v;
  return true;
}

double LevelReport::peak() const {
  double p = 0;
  for (double v : peaks) p = std::max(p, v);
  return p;
}

// An unnamed file of doubles: unlinked as soon as it is made, so that
// nothing is left behind whatever ends the program.
class LevelStage::Spool {
 public:
  ~Spool() {
    if (fd_ >= 0) close(fd_);
  }
  explicit Spool(std::string what) : what_(std::move(what)) {}
  bool open(const std::string& folder, std::string* error) {
    std::string name = (std::filesystem::path(folder) / ".norvakit-normalize-XXXXXX").string();
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
      *error = "cannot make a temporary file in " + folder + " for " + what_ + ": " + std::strerror(errno);
      return false;
    }
    unlink(name.c_str());
    folder_ = folder;
    return true;
  }
  bool append(const double* v, std::size_t count, std::string* error) {
    return transfer(const_cast<double*>(v), count, true, error);
  }
  // Up to `count` doubles in order from the start; *got is 0 at the end.
  bool read(double* v, std::size_t count, std::size_t* got, std::string* error) {
    *got = std::min<std::uint64_t>(count, written_ - read_);
    if (*got > 0 && !transfer(v, *got, false, error)) return false;
    read_ += *got;
    return true;
  }
  bool rewind(std::string* error) {
    if (lseek(fd_, 0, SEEK_SET) != 0) return fail(error);
    read_ = 0;
    return true;
  }

 private:
  bool fail(std::string* error) {
    *error = "cannot use the temporary file of " + what_ + " in " + folder_ + ": " + std::strerror(errno);
    return false;
  }
  bool transfer(double* v, std::size_t count, bool out, std::string* error) {
    char* p = reinterpret_cast<char*>(v);
    std::size_t left = count * sizeof(double);
    while (left > 0) {
      const ssize_t n = out ? ::write(fd_, p, left) : ::read(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0) errno = out ? ENOSPC : EIO;
        return fail(error);
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (out) written_ += count;
    return true;
  }
  int fd_ = -1;
  std::string what_, folder_;  // the normalisation's name, for messages; where its file is
  std::uint64_t written_ = 0, read_ = 0;  // doubles
};

LevelStage::LevelStage(int channels, SampleFormat format, const Level& level)
    : channels_(channels), format_(format), level_(level), in_peaks_(static_cast<std::size_t>(channels), 0.0) {
  report_.peaks.assign(static_cast<std::size_t>(channels), 0.0);
  factor_ = std::pow(10.0, level.gain_db / 20.0);
  target_ = std::pow(10.0, level.peak_db / 20.0);
  // A peak at full scale stays within an integer format's largest sample.
  if (integer(format) && level.peak_db <= 0) target_ = std::min(target_, largest_integer(format));
  report_.gain_db = level.normalize ? 0 : level.gain_db;
}

LevelStage::~LevelStage() = default;

bool LevelStage::prepare(const std::string& beside, std::string* error) {
  if (!level_.normalize) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::path(beside).parent_path();
  if (folder.empty()) folder = ".";
  // Standard output, a device or a pipe has no folder for files beside it.
  const fs::file_status st = fs::status(beside, ec);
  if (beside.empty() || (fs::exists(st) && !fs::is_regular_file(st)) || !fs::is_directory(folder, ec))
    folder = fs::temp_directory_path(ec);
  spool_ = std::make_unique<Spool>(normalisation());
  return spool_->open(folder.string(), error);
}

void LevelStage::scale(const double* in, long count, double* out) {
  const std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels_);
  const bool normalize = level_.normalize && peak_in_ > 0, whole = integer(format_);
  // A sample is beyond the format when y >= above or y < below, exactly as
  // libsndfile writes with clipping on: 16-bit samples are rounded from
  // y * 32768, 24-bit ones truncated from y * 2^23; a float beyond its range
  // would round to an infinity.
  double above = 0, below = 0, held = 0;
  switch (format_) {
    case SampleFormat::S16: above = 32767.5 / 32768.0, below = -32768.5 / 32768.0; break;
    case SampleFormat::S24: above = 1.0, below = -1.0; break;
    case SampleFormat::F32:
      above = FLOAT_OVERFLOW, below = std::nextafter(-FLOAT_OVERFLOW, 0.0), held = FLT_MAX;
      break;
    case SampleFormat::F64: above = HUGE_VAL, below = -DBL_MAX, held = DBL_MAX; break;
  }
  std::uint64_t clipped = 0, non_finite = 0;
  const std::size_t width = static_cast<std::size_t>(channels_);
  // The peaks of what comes in, unless a normalisation found them first.
  double* peaks = level_.normalize ? nullptr : in_peaks_.data();
  // First as if every sample were within range, in a loop the compiler
  // can vectorise; a block with any other sample is done again below.
  if (!normalize) {
    saved_peaks_.assign(in_peaks_.begin(), in_peaks_.end());
    bool within = true;
    for (std::size_t f = 0; f < n; f += width)
      for (std::size_t k = 0; k < width; ++k) {
        const double x = in[f + k], y = x * factor_;
        if (peaks) peaks[k] = std::max(peaks[k], std::abs(x));
        out[f + k] = y;
        within &= y < above && y >= below;  // false for NaN
      }
    if (within) return;
    std::copy(saved_peaks_.begin(), saved_peaks_.end(), in_peaks_.begin());
  }
  for (std::size_t f = 0; f < n; f += width)
    for (std::size_t k = 0; k < width; ++k) {
      const double x = in[f + k];
      // x / peak is at most 1 in magnitude: no overflow whatever the peak.
      double y = normalize ? x / peak_in_ * target_ : x * factor_;
      if (y < above && y >= below) {  // the usual case; false for NaN
        if (peaks) peaks[k] = std::max(peaks[k], std::abs(x));
        out[f + k] = y;
        continue;
      }
      if (!(std::abs(x) <= DBL_MAX)) {
        ++non_finite;
        // An integer format has no NaN: 0, and infinities at full scale.
        out[f + k] = whole ? (std::isnan(x) ? 0.0 : std::copysign(1.0, x)) : x;
        continue;
      }
      if (peaks) peaks[k] = std::max(peaks[k], std::abs(x));
      ++clipped;
      out[f + k] = held > 0 ? std::copysign(held, y) : y;  // libsndfile clips the integers
    }
  report_.clipped += clipped;
  report_.non_finite += non_finite;
}

bool LevelStage::write(const double* frames, long count, const Sink& sink, std::string* error) {
  const std::size_t width = static_cast<std::size_t>(channels_), n = static_cast<std::size_t>(count) * width;
  if (level_.normalize) {
    double* peaks = in_peaks_.data();
    for (std::size_t f = 0; f < n; f += width)
      for (std::size_t k = 0; k < width; ++k) {
        const double a = std::abs(frames[f + k]);
        if (a > peaks[k] && a <= DBL_MAX) peaks[k] = a;  // neither NaN nor infinity
      }
    return spool_->append(frames, n, error);
  }
  scratch_.resize(n);
  scale(frames, count, scratch_.data());
  return sink(scratch_.data(), count, error);
}

bool LevelStage::finish(const Sink& sink, const std::function<bool()>& stop, std::string* error) {
  for (double p : in_peaks_) peak_in_ = std::max(peak_in_, p);
  for (std::size_t k = 0; k < in_peaks_.size(); ++k)
    report_.peaks[k] = !level_.normalize ? in_peaks_[k] * factor_
                       : peak_in_ > 0    ? in_peaks_[k] / peak_in_ * target_
                                         : 0.0;
  if (!level_.normalize) return true;
  report_.silent = peak_in_ == 0;
  report_.gain_db = report_.silent ? 0 : 20.0 * std::log10(target_) - 20.0 * std::log10(peak_in_);
  constexpr std::size_t CHUNK = 4096;  // frames
  const std::size_t width = static_cast<std::size_t>(channels_);
  std::vector<double> in(CHUNK * width), out(CHUNK * width);
  if (!spool_->rewind(error)) return false;
  for (;;) {
    if (stop && stop()) return false;
    std::size_t got = 0;
    if (!spool_->read(in.data(), in.size(), &got, error)) return false;
    if (got == 0) return true;
    const long frames = static_cast<long>(got / width);
    scale(in.data(), frames, out.data());
    if (!sink(out.data(), frames, error)) return false;
  }
}

std::string LevelStage::normalisation() const {
  return level_.normalize_option.empty() ? "the normalisation" : level_.normalize_option;
}

std::string LevelStage::summary(const std::string& name) const {
  std::string text;
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  if (report_.clipped > 0) {
    const double peak = report_.peak();
    char p[64];
    std::snprintf(p, sizeof p, "peak %.4g (%s)", peak, decibels(peak).c_str());
    if (integer(format_)) {
      // The gain that would have kept the peak within the format, rounded
      // up to a tenth of a decibel.
      const double over = 20.0 * std::log10(peak / largest_integer(format_));
      char hint[96];
      std::snprintf(hint, sizeof hint, "; %s %.1f or %s avoids it", level_.gain_option.c_str(),
                    level_.normalize ? -over : report_.gain_db - std::ceil(over * 10.0) / 10.0,
                    level_.normalize_option.c_str());
      add(count_text(report_.clipped, "clipped at full scale (") + format_name(format_) + "), " + p +
          (level_.normalize || level_.gain_option.empty() || level_.normalize_option.empty() ? "" : hint));
    } else {
      add(count_text(report_.clipped, "beyond the ") + format_name(format_) + " range, written as " +
          (format_ == SampleFormat::F32 ? "+-3.4e+38" : "+-1.8e+308") + ", " + p);
    }
  }
  if (report_.non_finite > 0)
    add(count_text(report_.non_finite, "NaN or infinite, ") +
        (integer(format_) ? "written as 0 (NaN) or full scale (infinities)" : "written as they are"));
  if (report_.silent) add("silent: " + normalisation() + " left it as it is");
  return text.empty() ? text : name + ": " + text;
}

}  // namespace norvakit::engine
