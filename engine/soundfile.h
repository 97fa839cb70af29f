// Sound files through libsndfile: inputs read a block at a time, the render
// written a block at a time to a temporary file that becomes the output
// only when the render completes, or in place to a device, a pipe or
// standard output.
#pragma once

#include "engine/output.h"

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

namespace norvakit::engine {

class SoundFileReader {
 public:
  // nullptr with a reason when the file cannot be opened as sound or has
  // no such channel (counted from 0).
  static std::shared_ptr<SoundFileReader> open(const std::string& path, std::string* error, int channel = 0);
  ~SoundFileReader();
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  // As the header says; a stream's header (a pipe's) cannot know it.
  long frames() const { return static_cast<long>(info_.frames); }
  bool stream() const { return !info_.seekable; }
  int rate() const { return info_.samplerate; }
  int channels() const { return info_.channels; }
  const std::string& path() const { return path_; }

  // The chosen channel from frame `start`; 0 past the end. Throws
  // std::runtime_error on a read error, and when a file ends before its
  // header's length (a stream simply ends there).
  void read(double* out, long start, int n);

 private:
  SoundFileReader() = default;
  std::string path_;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  long position_ = 0;
  long end_ = 0;  // frames(), or where a stream ended
  int channel_ = 0;
  std::vector<double> frame_buffer_;
};

class SoundFileWriter {
 public:
  SoundFileWriter() = default;
  ~SoundFileWriter();  // an uncommitted file is removed
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // A planned target (see plan_output): a file is written to
  // PATH.partial-XXXXXX beside its final path; a stream is opened in place.
  bool open(const OutputTarget& target, std::string* error);
  // The same for a path, resolved and planned here (WAV by default);
  // `option` names it in messages (the host's name for the output).
  bool open(const std::string& option, const std::string& path, int channels, int rate, SampleFormat format,
            std::string* error);
  // Interleaved frames.
  bool write(const double* frames, long count, std::string* error);
  // Closes, and renames a file to its final name.
  bool commit(std::string* error);
  // Closes and removes a file; a stream keeps what it was sent.
  void abandon();
  const std::string& temporary_path() const { return temporary_; }

 private:
  bool failed(const std::string& why, std::string* error);
  OutputTarget target_;
  std::string temporary_;
  SNDFILE* file_ = nullptr;
  int fd_ = -1;
  long long written_ = 0;  // frames
};

}  // namespace norvakit::engine
