// Sound files through libsndfile: inputs read a block at a time, the render
// written a block at a time to a temporary file that becomes the output
// only when the render completes.
#pragma once

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

namespace norvakit {

class SoundFileReader {
 public:
  // nullptr with a reason when the file cannot be opened as sound or has
  // no such channel (counted from 0).
  static std::shared_ptr<SoundFileReader> open(const std::string& path, std::string* error, int channel = 0);
  ~SoundFileReader();
  SoundFileReader(const SoundFileReader&) = delete;
  SoundFileReader& operator=(const SoundFileReader&) = delete;

  long frames() const { return static_cast<long>(info_.frames); }
  int rate() const { return info_.samplerate; }
  int channels() const { return info_.channels; }
  const std::string& path() const { return path_; }

  // The chosen channel from frame `start`; 0 past the end. Throws
  // std::runtime_error on a read error.
  void read(double* out, long start, int n);

 private:
  SoundFileReader() = default;
  std::string path_;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  long position_ = 0;
  int channel_ = 0;
  std::vector<double> frame_buffer_;
};

// Sample formats of the WAV output.
enum class SampleFormat { F32, F64, S24, S16 };
int bytes_per_sample(SampleFormat format);

class SoundFileWriter {
 public:
  SoundFileWriter() = default;
  ~SoundFileWriter();  // an uncommitted file is removed
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  // Creates PATH.partial-XXXXXX beside PATH: a WAV file, or RF64 (the WAV
  // form with 64-bit sizes) for outputs that a WAV file cannot hold.
  bool open(const std::string& path, int channels, int rate, SampleFormat format, std::string* error,
            bool rf64 = false);
  // Interleaved frames.
  bool write(const double* frames, long count, std::string* error);
  // Closes and renames the file to its final name.
  bool commit(std::string* error);
  // Closes and removes the file.
  void abandon();
  const std::string& temporary_path() const { return temporary_; }

 private:
  std::string path_, temporary_;
  SNDFILE* file_ = nullptr;
  int fd_ = -1;
};

}  // namespace norvakit
