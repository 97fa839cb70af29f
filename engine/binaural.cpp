#include "engine/binaural.h"

#include <fftw3.h>
#include <mysofa.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace norvakit::engine {

namespace {

std::string sofa_error(int err) {
  switch (err) {
    case MYSOFA_INVALID_FORMAT: return "not a SOFA file (HDF5 expected)";
    case MYSOFA_UNSUPPORTED_FORMAT: return "a SOFA variant that libmysofa does not read";
    case MYSOFA_NO_MEMORY: return "out of memory";
    case MYSOFA_READ_ERROR: return "read error";
    case MYSOFA_INVALID_ATTRIBUTES:
    case MYSOFA_INVALID_DIMENSIONS:
    case MYSOFA_INVALID_DIMENSION_LIST:
    case MYSOFA_INVALID_COORDINATE_TYPE:
    case MYSOFA_INVALID_RECEIVER_POSITIONS: return "a damaged or incomplete SOFA set";
    default: return "libmysofa error " + std::to_string(err);
  }
}

// Whether a regular file starts as every HDF5 file does.
bool hdf5_signature(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char head[8] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const bool whole = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  return whole && std::memcmp(head, "\x89HDF\r\n\x1a\n", sizeof head) == 0;
}

// The lowest rate that libmysofa resamples a set to.
constexpr int MIN_RESAMPLED_RATE = 8000;

// Frames a chunk; the transform holds a chunk and a response's ringing.
constexpr long CHUNK = 4096;

}  // namespace

std::unique_ptr<Hrtf> Hrtf::open(const std::string& path, int rate, std::string* error) {
  std::string why;
  if (!readable(path, &why)) {
    *error = "cannot read HRTF set " + path + ": " + why;
    return nullptr;
  }
  std::unique_ptr<Hrtf> h(new Hrtf);
  int err = 0;
  h->easy_ = mysofa_open_no_norm(path.c_str(), static_cast<float>(rate), &h->length_, &err);
  if (!h->easy_ || err != MYSOFA_OK) {
    *error = "cannot read HRTF set " + path + ": " + sofa_error(err);
    // The same code for a file cut short: HDF5 it is, but not whole.
    if (err == MYSOFA_INVALID_FORMAT && hdf5_signature(path))
      *error = "cannot read HRTF set " + path +
               ": a damaged or truncated SOFA file (its HDF5 structure is incomplete)";
    // libmysofa gives a rate it does not resample to the code of a file
    // that is not HDF5: a set that loads as measured tells the two apart.
    if (err == MYSOFA_INVALID_FORMAT && rate < MIN_RESAMPLED_RATE)
      if (MYSOFA_HRTF* set = mysofa_load(path.c_str(), &err)) {
        const float measured = set->DataSamplingRate.elements > 0 ? set->DataSamplingRate.values[0] : 0;
        mysofa_free(set);
        *error = "cannot use HRTF set " + path + " at " + std::to_string(rate) +
                 " Hz: libmysofa resamples it only to " + std::to_string(MIN_RESAMPLED_RATE) +
                 " Hz or more (measured at " + std::to_string(std::lround(measured)) + " Hz)";
      }
    return nullptr;
  }
  if (h->length_ < 1 || h->easy_->hrtf->R != 2) {
    *error = "cannot read HRTF set " + path + ": it does not hold one response per ear";
    return nullptr;
  }
  h->rate_ = rate;
  const float* p = h->easy_->hrtf->SourcePosition.values;  // cartesian once opened
  h->radius_ = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
  if (!(h->radius_ > 0)) h->radius_ = 1;
  return h;
}

Hrtf::~Hrtf() {
  if (easy_) mysofa_close(easy_);
}

void Hrtf::pair(const Direction& d, std::vector<double>* left, std::vector<double>* right) const {
  const double n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const double s = n > 0 ? radius_ / n : 0;
  // The set's frame: x to the front, y to the left, z up.
  const float fx = static_cast<float>(d.y * s), fy = static_cast<float>(-d.x * s), fz = static_cast<float>(d.z * s);
  std::vector<float> l(static_cast<std::size_t>(length_)), r(static_cast<std::size_t>(length_));
  float dl = 0, dr = 0;  // seconds
  mysofa_getfilter_float_nointerp(easy_, fx, fy, fz, l.data(), r.data(), &dl, &dr);
  auto place = [this](const std::vector<float>& ir, float delay, std::vector<double>* out) {
    const long lag = std::max(0L, std::lround(static_cast<double>(delay) * rate_));
    out->assign(static_cast<std::size_t>(lag), 0.0);
    out->insert(out->end(), ir.begin(), ir.end());
  };
  place(l, dl, left);
  place(r, dr, right);
}

std::vector<std::pair<int, Direction>> directions_of(const std::vector<Speaker>& speakers) {
  std::vector<std::pair<int, Direction>> out;
  for (const Speaker& s : speakers)
    if (std::hypot(s.at.x, s.at.y, s.at.z) > 0) out.push_back({s.outlet, {s.at.x, s.at.y, s.at.z}});
  return out;
}

bool parse_layout(const std::string& option, const std::string& text, std::vector<std::pair<int, Direction>>* out,
                  std::string* error) {
  out->clear();
  int outlet = 0;
  for (std::size_t start = 0; start <= text.size(); ++outlet) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(start, comma - start);
    start = comma + 1;
    const std::size_t slash = item.find('/');
    auto number = [](const std::string& t, double* v) {
      char* end = nullptr;
      *v = std::strtod(t.c_str(), &end);
      return !t.empty() && *end == 0 && std::isfinite(*v);
    };
    double azimuth = 0, elevation = 0;
    if (!number(item.substr(0, slash), &azimuth) ||
        (slash != std::string::npos && !number(item.substr(slash + 1), &elevation))) {
      *error = option + " " + text + ": bad direction \"" + item + "\" for outlet " + std::to_string(outlet + 1) +
               " (AZIMUTH or AZIMUTH/ELEVATION in degrees)";
      return false;
    }
    const double a = azimuth * std::numbers::pi / 180, e = elevation * std::numbers::pi / 180;
    out->push_back({outlet, {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)}});
  }
  return true;
}

// --------------------------------------------------------------- the mix

struct BinauralMix::Impl {
  int outlets = 0;
  long n = 0, reach = 0;  // transform size; the longest response
  std::vector<int> used;  // outlets with a direction
  std::vector<std::vector<std::complex<double>>> left, right;  // spectra per used outlet
  double* in = nullptr;
  fftw_complex *x = nullptr, *yl = nullptr, *yr = nullptr;
  double *outl = nullptr, *outr = nullptr;
  fftw_plan forward{}, back_left{}, back_right{};
  std::vector<double> chunk;  // interleaved input frames not yet transformed
  long filled = 0;
  std::vector<double> acc_left, acc_right;  // overlap-add, n long

  ~Impl() {
    fftw_destroy_plan(forward);
    fftw_destroy_plan(back_left);
    fftw_destroy_plan(back_right);
    fftw_free(in);
    fftw_free(x);
    fftw_free(yl);
    fftw_free(yr);
    fftw_free(outl);
    fftw_free(outr);
    fftw_cleanup();  // the planner's own memory, once no plan is left
  }
};

BinauralMix::BinauralMix(const Hrtf& hrtf, int outlets, const std::vector<std::pair<int, Direction>>& directions)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.outlets = outlets;
  std::vector<std::vector<double>> irl, irr;
  for (const auto& [k, d] : directions) {
    if (k < 0 || k >= outlets) continue;
    m.used.push_back(k);
    irl.emplace_back();
    irr.emplace_back();
    hrtf.pair(d, &irl.back(), &irr.back());
    m.reach = std::max<long>({m.reach, static_cast<long>(irl.back().size()), static_cast<long>(irr.back().size())});
  }
  m.n = 1;
  while (m.n < CHUNK + m.reach) m.n *= 2;
  const std::size_t n = static_cast<std::size_t>(m.n), bins = n / 2 + 1;
  m.in = fftw_alloc_real(n);
  m.outl = fftw_alloc_real(n);
  m.outr = fftw_alloc_real(n);
  m.x = fftw_alloc_complex(bins);
  m.yl = fftw_alloc_complex(bins);
  m.yr = fftw_alloc_complex(bins);
  const int size = static_cast<int>(m.n);
  m.forward = fftw_plan_dft_r2c_1d(size, m.in, m.x, FFTW_ESTIMATE);
  m.back_left = fftw_plan_dft_c2r_1d(size, m.yl, m.outl, FFTW_ESTIMATE);
  m.back_right = fftw_plan_dft_c2r_1d(size, m.yr, m.outr, FFTW_ESTIMATE);
  auto spectrum = [&](const std::vector<double>& ir) {
    std::fill(m.in, m.in + n, 0.0);
    std::copy(ir.begin(), ir.end(), m.in);
    fftw_execute(m.forward);
    std::vector<std::complex<double>> s(bins);
    // The inverse transform is unscaled: its 1/n goes in here once.
    for (std::size_t i = 0; i < bins; ++i) s[i] = std::complex<double>(m.x[i][0], m.x[i][1]) / static_cast<double>(n);
    return s;
  };
  for (std::size_t i = 0; i < m.used.size(); ++i) {
    m.left.push_back(spectrum(irl[i]));
    m.right.push_back(spectrum(irr[i]));
  }
  m.chunk.assign(static_cast<std::size_t>(CHUNK) * static_cast<std::size_t>(outlets), 0.0);
  m.acc_left.assign(n, 0.0);
  m.acc_right.assign(n, 0.0);
}

BinauralMix::~BinauralMix() = default;

void BinauralMix::run_chunk(long count, std::vector<double>* stereo) {
  Impl& m = *impl_;
  const std::size_t n = static_cast<std::size_t>(m.n), bins = n / 2 + 1;
  std::fill(&m.yl[0][0], &m.yl[0][0] + 2 * bins, 0.0);
  std::fill(&m.yr[0][0], &m.yr[0][0] + 2 * bins, 0.0);
  for (std::size_t u = 0; u < m.used.size(); ++u) {
    const std::size_t k = static_cast<std::size_t>(m.used[u]), stride = static_cast<std::size_t>(m.outlets);
    std::fill(m.in, m.in + n, 0.0);
    for (long i = 0; i < count; ++i) m.in[i] = m.chunk[static_cast<std::size_t>(i) * stride + k];
    fftw_execute(m.forward);
    for (std::size_t b = 0; b < bins; ++b) {
      const std::complex<double> x(m.x[b][0], m.x[b][1]), l = x * m.left[u][b], r = x * m.right[u][b];
      m.yl[b][0] += l.real();
      m.yl[b][1] += l.imag();
      m.yr[b][0] += r.real();
      m.yr[b][1] += r.imag();
    }
  }
  fftw_execute(m.back_left);
  fftw_execute(m.back_right);
  const std::size_t ring = static_cast<std::size_t>(count + m.reach);  // what this chunk reaches
  for (std::size_t i = 0; i < ring && i < n; ++i) m.acc_left[i] += m.outl[i], m.acc_right[i] += m.outr[i];
  for (long i = 0; i < count; ++i) {
    stereo->push_back(m.acc_left[static_cast<std::size_t>(i)]);
    stereo->push_back(m.acc_right[static_cast<std::size_t>(i)]);
  }
  const long c = count;
  std::copy(m.acc_left.begin() + c, m.acc_left.end(), m.acc_left.begin());
  std::copy(m.acc_right.begin() + c, m.acc_right.end(), m.acc_right.begin());
  std::fill(m.acc_left.end() - c, m.acc_left.end(), 0.0);
  std::fill(m.acc_right.end() - c, m.acc_right.end(), 0.0);
}

void BinauralMix::process(const double* frames, long count, std::vector<double>* stereo) {
  Impl& m = *impl_;
  const std::size_t stride = static_cast<std::size_t>(m.outlets);
  while (count > 0) {
    const long take = std::min(count, CHUNK - m.filled);
    std::copy(frames, frames + static_cast<std::size_t>(take) * stride,
              m.chunk.begin() + static_cast<long>(static_cast<std::size_t>(m.filled) * stride));
    m.filled += take;
    frames += static_cast<std::size_t>(take) * stride;
    count -= take;
    if (m.filled == CHUNK) {
      run_chunk(CHUNK, stereo);
      m.filled = 0;
    }
  }
}

void BinauralMix::tail(std::vector<double>* stereo) {
  Impl& m = *impl_;
  if (m.filled > 0) run_chunk(m.filled, stereo);
  m.filled = 0;
  for (long i = 0; i + 1 < m.reach; ++i) {
    stereo->push_back(m.acc_left[static_cast<std::size_t>(i)]);
    stereo->push_back(m.acc_right[static_cast<std::size_t>(i)]);
  }
  std::fill(m.acc_left.begin(), m.acc_left.end(), 0.0);
  std::fill(m.acc_right.begin(), m.acc_right.end(), 0.0);
}

// ------------------------------------------------------------- the file

bool BinauralWriter::open(const std::string& option, const std::string& path, int rate, SampleFormat format,
                          std::string* error) {
  name_ = beside_ = path;
  format_ = format;
  level_ = std::make_unique<LevelStage>(2, format, Level{});
  return file_.open(option, path, 2, rate, format, error);
}

bool BinauralWriter::open(const OutputTarget& target, std::string* error) {
  name_ = target.kind == OutputTarget::Stdout ? "standard output" : target.name;
  beside_ = target.kind == OutputTarget::Stdout ? "" : target.path;
  format_ = target.format;
  level_ = std::make_unique<LevelStage>(2, format_, Level{});
  return file_.open(target, error);
}

bool BinauralWriter::set_level(const Level& level, std::string* error) {
  level_ = std::make_unique<LevelStage>(2, format_, level);
  return level_->prepare(beside_, error);
}

bool BinauralWriter::write(const double* frames, long count, std::string* error) {
  stereo_.clear();
  mix_->process(frames, count, &stereo_);
  const auto sink = [this](const double* f, long n, std::string* e) { return file_.write(f, n, e); };
  return stereo_.empty() || level_->write(stereo_.data(), static_cast<long>(stereo_.size() / 2), sink, error);
}

bool BinauralWriter::commit(std::string* error, const std::function<bool()>& stop) {
  stereo_.clear();
  mix_->tail(&stereo_);
  const auto sink = [this](const double* f, long n, std::string* e) { return file_.write(f, n, e); };
  if (!stereo_.empty() && !level_->write(stereo_.data(), static_cast<long>(stereo_.size() / 2), sink, error))
    return false;
  return level_->finish(sink, stop, error) && file_.commit(error);
}

}  // namespace norvakit::engine
