#include "soundfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace norvakit {

std::shared_ptr<SoundFileReader> SoundFileReader::open(const std::string& path, std::string* error,
                                                       int channel) {
  std::shared_ptr<SoundFileReader> r(new SoundFileReader);
  r->path_ = path;
  r->file_ = sf_open(path.c_str(), SFM_READ, &r->info_);
  if (!r->file_) {
    // The system's reason when the file cannot be opened at all, else
    // libsndfile's (an unknown format, a damaged header).
    std::string why = sf_strerror(nullptr);
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
    else why = std::strerror(errno);
    *error = "cannot read " + path + ": " + why;
    return nullptr;
  }
  if (r->info_.channels < 1 || r->info_.samplerate < 1) {
    *error = "cannot read " + path + ": no channels or no sample rate";
    return nullptr;
  }
  if (channel < 0 || channel >= r->info_.channels) {
    *error = "cannot read channel " + std::to_string(channel + 1) + " of " + path + ": it has " +
             std::to_string(r->info_.channels) + (r->info_.channels == 1 ? " channel" : " channels");
    return nullptr;
  }
  r->channel_ = channel;
  return r;
}

SoundFileReader::~SoundFileReader() {
  if (file_) sf_close(file_);
}

void SoundFileReader::read(double* out, long start, int n) {
  long got = 0;
  if (start < frames()) {
    if (start != position_) {
      if (sf_seek(file_, start, SEEK_SET) < 0) throw std::runtime_error("cannot seek in " + path_);
      position_ = start;
    }
    const long want = std::min<long>(n, frames() - start);
    const std::size_t channels = static_cast<std::size_t>(info_.channels);
    frame_buffer_.resize(static_cast<std::size_t>(want) * channels);
    got = static_cast<long>(sf_readf_double(file_, frame_buffer_.data(), want));
    if (got != want) {
      // libsndfile reports no error when the data ends early: the file
      // was cut after it was opened.
      const std::string what = "cannot read " + path_ + ": ";
      if (sf_error(file_) != SF_ERR_NO_ERROR) throw std::runtime_error(what + sf_strerror(file_));
      throw std::runtime_error(what + "the file ended at frame " + std::to_string(start + got) + " of " +
                               std::to_string(frames()) + " (truncated while reading?)");
    }
    for (long i = 0; i < got; ++i) out[i] = frame_buffer_[static_cast<std::size_t>(i) * channels + static_cast<std::size_t>(channel_)];
    position_ += got;
  }
  std::fill(out + got, out + n, 0.0);
}

SoundFileWriter::~SoundFileWriter() { abandon(); }

int bytes_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::F64: return 8;
    case SampleFormat::S24: return 3;
    case SampleFormat::S16: return 2;
    case SampleFormat::F32: break;
  }
  return 4;
}

bool SoundFileWriter::open(const std::string& path, int channels, int rate, SampleFormat format,
                           std::string* error, bool rf64) {
  path_ = path;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "cannot write " + path + ": it is a folder";
    return false;
  }
  temporary_ = path + ".partial-XXXXXX";
  fd_ = mkstemp(temporary_.data());
  if (fd_ < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    temporary_.clear();
    return false;
  }
  // mkstemp makes the file private; the output gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);

  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
  switch (format) {
    case SampleFormat::F32: info.format |= SF_FORMAT_FLOAT; break;
    case SampleFormat::F64: info.format |= SF_FORMAT_DOUBLE; break;
    case SampleFormat::S24: info.format |= SF_FORMAT_PCM_24; break;
    case SampleFormat::S16: info.format |= SF_FORMAT_PCM_16; break;
  }
  file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (!file_) {
    *error = "cannot write " + path + ": " + sf_strerror(nullptr);
    abandon();
    return false;
  }
  // Integer formats clip what lies outside [-1, 1) instead of wrapping.
  if (format == SampleFormat::S24 || format == SampleFormat::S16)
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return true;
}

bool SoundFileWriter::write(const double* frames, long count, std::string* error) {
  if (sf_writef_double(file_, frames, count) != count) {
    *error = "cannot write " + path_ + ": " + sf_strerror(file_);
    return false;
  }
  return true;
}

bool SoundFileWriter::commit(std::string* error) {
  const int closed = sf_close(file_);
  file_ = nullptr;
  const int fd_closed = close(fd_);
  fd_ = -1;
  if (closed != 0 || fd_closed != 0) {
    *error = "cannot write " + path_ + ": " + (closed ? sf_error_number(closed) : std::strerror(errno));
    abandon();
    return false;
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    abandon();
    return false;
  }
  temporary_.clear();
  return true;
}

void SoundFileWriter::abandon() {
  if (file_) sf_close(file_);
  file_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
}

}  // namespace norvakit
