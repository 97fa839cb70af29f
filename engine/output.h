// Where a render goes and in what form: the -o and --binaural names
// resolved to what they will write (a new or existing file, through links;
// a device or pipe written in place; standard output), refused when they
// name a file the run reads, and sized against their format and the free
// space before anything is written.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace norvakit::engine {

// Sample formats of the output.
enum class SampleFormat { F32, F64, S24, S16 };
int bytes_per_sample(SampleFormat format);

// Containers; WAV above 4 GiB becomes RF64 (the WAV form with 64-bit sizes).
enum class Container { Wav, Rf64, W64, Caf, Aiff, Flac, Au };
const char* container_name(Container c);

// "wav", "rf64", "w64", "caf", "aiff", "flac", "au": the type names.
std::vector<std::string> container_types();

struct OutputTarget {
  std::string option;  // the host's name for this output, for messages (a command line's "-o")
  // The host's settings of a file type and of a sample format, named in
  // the messages that suggest them; empty: not suggested.
  std::string type_option, format_option;
  std::string name;    // as given
  // File: a temporary file beside `path` renamed over it on success (a
  // link's final target, so that the link stays). Stream: `path` (a
  // device, a FIFO, /dev/stdout) or standard output written in place.
  enum Kind { File, Stream, Stdout } kind = File;
  std::string path;
  bool exists = false;
  bool pipe = false;  // cannot seek: only AU and FLAC can be written
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;  // of an existing file, kept by its replacement
  uid_t uid = 0;
  gid_t gid = 0;
  Container container = Container::Wav;
  bool container_named = false;  // by the type asked for or the extension
  // A recording whose length is not known: RF64 that is closed as a plain
  // WAV file when its samples fit in one.
  bool unknown_length = false;

  // Set by plan_output.
  int channels = 0, rate = 0;
  long long frames = 0;
  SampleFormat format = SampleFormat::F32;
  unsigned long long bytes = 0;  // samples and header, at most
};

// What NAME writes. Refuses folders, sockets, a terminal on standard
// output and existing files that the user may not write, as a shell
// redirection would.
bool resolve_output(const std::string& option, const std::string& name, OutputTarget* target, std::string* error);
// The container by `type` (a container_types() name, or empty), else by
// the extension (none: WAV, or AU on a pipe); an unknown one is refused.
bool choose_container(OutputTarget* target, const std::string& type, std::string* error);

// The paths that an input SRC may read (SRC, or SRC without its :C).
std::vector<std::string> input_paths(const std::string& in_argument);

// Whether a file the run reads can be opened, without opening it (a FIFO
// would wait for its writer); else the reason: the system's, or that it
// is a folder.
bool readable(const std::string& path, std::string* why);

// Refuses an output that is one of the files read (`reads`: label and
// path pairs, e.g. {"--score", "moves.txt"} as the host names them), however spelt or linked, or
// that is the other output.
bool check_distinct(const std::vector<const OutputTarget*>& outputs,
                    const std::vector<std::pair<std::string, std::string>>& reads, std::string* error);

// Fits the render to the target's container: FLAC takes at most 8
// channels and integer samples (24-bit unless `format_given` asked for
// floats: then it is refused), WAV above `rf64_above` bytes of samples becomes
// RF64, and AIFF, AU files and FLAC refuse what their sizes cannot hold.
// Notes for the user are appended to `notes`.
bool plan_output(OutputTarget* target, int channels, long rate, long long frames, SampleFormat format,
                 bool format_given, long long rf64_above, std::vector<std::string>* notes, std::string* error);

// Refuses files that the free space of their file systems cannot hold,
// with both figures; notes the size of outputs above 1 GiB. `spooled`:
// each output's frames are also kept as doubles until the render ends
// (a normalisation), beside a file or in the temporary folder.
bool check_space(const std::vector<const OutputTarget*>& outputs, bool spooled, std::vector<std::string>* notes,
                 std::string* error);

// The descriptor that a resolved target is written through: standard
// output, a device or pipe opened in place, or a new temporary file beside
// a file's final path (named in *temporary) with the mode of the file it
// replaces. -1 with the reason.
int open_target(const OutputTarget& target, std::string* temporary, std::string* why);
// Syncs a file and gives it its final name; closes `fd` unless it is
// standard output. On failure a temporary file is removed.
bool close_target(const OutputTarget& target, int fd, std::string* temporary, std::string* why);

// "1.50 GiB (1610612736 bytes)".
std::string size_text(unsigned __int128 bytes);

}  // namespace norvakit::engine
