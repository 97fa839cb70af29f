#include "engine/soundfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace norvakit::engine {

namespace {

// libsndfile's reason in the system's words: "System error : No space left
// on device." reads as "No space left on device".
std::string reason(SNDFILE* file) {
  std::string why = sf_strerror(file);
  const std::string system = "System error : ";
  if (why.rfind(system, 0) == 0) why.erase(0, system.size());
  if (!why.empty() && why.back() == '.') why.pop_back();
  return why;
}

}  // namespace

std::shared_ptr<SoundFileReader> SoundFileReader::open(const std::string& path, std::string* error,
                                                       int channel) {
  std::shared_ptr<SoundFileReader> r(new SoundFileReader);
  r->path_ = path;
  // The system's reason when the file cannot be opened at all, else
  // libsndfile's (an unknown format, a damaged header).
  std::string why;
  if (!readable(path, &why) || !(r->file_ = sf_open(path.c_str(), SFM_READ, &r->info_))) {
    *error = "cannot read " + path + ": " + (why.empty() ? reason(nullptr) : why);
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
  r->end_ = r->frames();
  return r;
}

SoundFileReader::~SoundFileReader() {
  if (file_) sf_close(file_);
}

void SoundFileReader::read(double* out, long start, int n) {
  long got = 0;
  if (start < end_) {
    if (start != position_) {
      if (sf_seek(file_, start, SEEK_SET) < 0) throw std::runtime_error("cannot seek in " + path_);
      position_ = start;
    }
    const long want = std::min<long>(n, end_ - start);
    const std::size_t channels = static_cast<std::size_t>(info_.channels);
    frame_buffer_.resize(static_cast<std::size_t>(want) * channels);
    got = static_cast<long>(sf_readf_double(file_, frame_buffer_.data(), want));
    if (got != want) {
      // libsndfile reports no error when the data ends early: a file was
      // cut after it was opened, a stream has simply ended.
      const std::string what = "cannot read " + path_ + ": ";
      if (sf_error(file_) != SF_ERR_NO_ERROR) throw std::runtime_error(what + reason(file_));
      if (!stream())
        throw std::runtime_error(what + "the file ended at frame " + std::to_string(start + got) + " of " +
                                 std::to_string(frames()) + " (truncated while reading?)");
      end_ = start + got;
    }
    for (long i = 0; i < got; ++i) out[i] = frame_buffer_[static_cast<std::size_t>(i) * channels + static_cast<std::size_t>(channel_)];
    position_ += got;
  }
  std::fill(out + got, out + n, 0.0);
}

namespace {

// The extensible WAV header names a loudspeaker position per channel;
// players assume the standard positions in this order anyway, and a file
// that states them is read without a guess. Beyond 18 channels no mask
// can name them all, and none is written.
constexpr int POSITIONS[] = {
    SF_CHANNEL_MAP_LEFT,          SF_CHANNEL_MAP_RIGHT,           SF_CHANNEL_MAP_CENTER,
    SF_CHANNEL_MAP_LFE,           SF_CHANNEL_MAP_REAR_LEFT,       SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,     SF_CHANNEL_MAP_SIDE_RIGHT,      SF_CHANNEL_MAP_TOP_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_CENTER, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
    SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_CENTER, SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};

int sndfile_format(const OutputTarget& t) {
  int f = 0;
  switch (t.container) {
    case Container::Wav: f = t.channels > 2 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV; break;
    case Container::Rf64: f = SF_FORMAT_RF64; break;
    case Container::W64: f = SF_FORMAT_W64; break;
    case Container::Caf: f = SF_FORMAT_CAF; break;
    case Container::Aiff: f = SF_FORMAT_AIFF; break;
    case Container::Flac: f = SF_FORMAT_FLAC; break;
    case Container::Au: f = SF_FORMAT_AU; break;
  }
  switch (t.format) {
    case SampleFormat::F32: return f | SF_FORMAT_FLOAT;
    case SampleFormat::F64: return f | SF_FORMAT_DOUBLE;
    case SampleFormat::S24: return f | SF_FORMAT_PCM_24;
    case SampleFormat::S16: return f | SF_FORMAT_PCM_16;
  }
  return f;
}

std::string shown(const OutputTarget& t) { return t.kind == OutputTarget::Stdout ? "standard output" : t.name; }

}  // namespace

SoundFileWriter::~SoundFileWriter() { abandon(); }

bool SoundFileWriter::failed(const std::string& why, std::string* error) {
  *error = "cannot write " + shown(target_) + ": " + why;
  if (target_.kind != OutputTarget::File && written_ > 0)
    *error += " (after " + std::to_string(written_) + " frames; what it received is incomplete)";
  abandon();
  return false;
}

bool SoundFileWriter::open(const std::string& option, const std::string& path, int channels, int rate,
                           SampleFormat format, std::string* error) {
  OutputTarget t;
  std::vector<std::string> notes;
  if (!resolve_output(option, path, &t, error) || !choose_container(&t, "", error) ||
      !plan_output(&t, channels, rate, 0, format, true, 0xFFFFFFFFll - 0xFFFFll, &notes, error))
    return false;
  return open(t, error);
}

bool SoundFileWriter::open(const OutputTarget& target, std::string* error) {
  abandon();
  target_ = target;
  written_ = 0;
  std::string why;
  fd_ = open_target(target, &temporary_, &why);
  if (fd_ < 0) return failed(why, error);

  SF_INFO info{};
  info.channels = target.channels;
  info.samplerate = target.rate;
  info.format = sndfile_format(target);
  if (!sf_format_check(&info))
    return failed(std::string(container_name(target.container)) + " cannot hold these samples", error);
  file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (!file_) return failed(reason(nullptr), error);
  if (target.unknown_length && target.container == Container::Rf64)
    sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  if (target.format == SampleFormat::S24 || target.format == SampleFormat::S16)
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);  // clip rather than wrap
  const int extensible = info.format & SF_FORMAT_TYPEMASK;
  if ((extensible == SF_FORMAT_WAVEX || extensible == SF_FORMAT_RF64) &&
      target.channels <= static_cast<int>(std::size(POSITIONS))) {
    std::vector<int> map(POSITIONS, POSITIONS + target.channels);
    if (target.channels == 1) map[0] = SF_CHANNEL_MAP_CENTER;
    sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
  }
  return true;
}

bool SoundFileWriter::write(const double* frames, long count, std::string* error) {
  if (sf_writef_double(file_, frames, count) != count) return failed(reason(file_), error);
  written_ += count;
  return true;
}

bool SoundFileWriter::commit(std::string* error) {
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (closed != 0) return failed(sf_error_number(closed), error);
  const int fd = fd_;
  fd_ = -1;
  std::string why;
  if (!close_target(target_, fd, &temporary_, &why)) return failed(why, error);
  return true;
}

void SoundFileWriter::abandon() {
  if (file_) sf_close(file_);
  file_ = nullptr;
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
}

}  // namespace norvakit::engine
