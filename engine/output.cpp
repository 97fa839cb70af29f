#include "engine/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace norvakit::engine {
namespace {

using u128 = unsigned __int128;

struct ContainerName {
  Container container;
  const char* type;  // its name, as a host asks for it
  const char* name;  // for messages
};
constexpr ContainerName CONTAINERS[] = {
    {Container::Wav, "wav", "WAV"},    {Container::Rf64, "rf64", "RF64"}, {Container::W64, "w64", "W64"},
    {Container::Caf, "caf", "CAF"},    {Container::Aiff, "aiff", "AIFF"}, {Container::Flac, "flac", "FLAC"},
    {Container::Au, "au", "AU"},
};

bool container_from(const std::string& word, Container* out) {
  static const std::pair<const char*, Container> words[] = {
      {"wav", Container::Wav},   {"wave", Container::Wav}, {"rf64", Container::Rf64}, {"w64", Container::W64},
      {"caf", Container::Caf},   {"aif", Container::Aiff}, {"aiff", Container::Aiff}, {"flac", Container::Flac},
      {"au", Container::Au},     {"snd", Container::Au},
  };
  std::string w = word;
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [text, c] : words)
    if (w == text) {
      *out = c;
      return true;
    }
  return false;
}

// Names of standard output: written through the descriptor itself, so that
// a shell's >> or a pipe behaves as for "-".
bool names_stdout(const std::string& name) {
  return name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
}

// Other names that the kernel resolves to an already open descriptor:
// written in place whatever they lead to, never replaced.
bool names_a_descriptor(const std::string& name) {
  return name == "/dev/stderr" || name.rfind("/dev/fd/", 0) == 0 || name.rfind("/proc/self/fd/", 0) == 0;
}

// The temporary file goes beside the output: its folder must take it.
bool folder_takes_files(const std::string& path, std::string* why) {
  std::string folder = fs::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = std::strerror(ENOTDIR);
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    *why = "its folder " + folder + " does not let a file be made there (" + std::strerror(errno) + ")";
    return false;
  }
  return true;
}

// A link that another user put in a sticky folder (/tmp) they do not
// own: the kernel refuses to follow one for open(), and since the
// temporary-and-rename write resolves links itself, it must refuse too,
// or a planted link would aim the render (as root, perhaps) at a file of
// the planter's choosing. Checks every hop of the chain.
bool planted_link(fs::path p) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {}, folder {};
    if (lstat(p.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    const fs::path parent = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    if (stat(parent.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
        link.st_uid != geteuid() && link.st_uid != folder.st_uid)
      return true;
    std::error_code ec;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return false;
    p = to.is_absolute() ? to : parent / to;
  }
  return false;
}

// Where a name that does not exist would be created: through dangling
// links to their final target, as open(O_CREAT) does.
bool creation_path(const std::string& name, std::string* path, std::string* why) {
  fs::path p = name;
  for (int hops = 0;; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    if (hops == 40) {
      *why = std::strerror(ELOOP);
      return false;
    }
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) {
      *why = ec.message();
      return false;
    }
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  *path = p.string();
  return true;
}

constexpr u128 GIB = u128(1) << 30;

// The largest data chunk of a 32-bit container, room kept for its header.
constexpr u128 SIZE32 = 0xFFFFFFFFull - 0xFFFFull;

}  // namespace

int bytes_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::F64: return 8;
    case SampleFormat::S24: return 3;
    case SampleFormat::S16: return 2;
    case SampleFormat::F32: break;
  }
  return 4;
}

const char* container_name(Container c) {
  for (const ContainerName& n : CONTAINERS)
    if (n.container == c) return n.name;
  return "?";
}

std::vector<std::string> container_types() {
  std::vector<std::string> out;
  for (const ContainerName& n : CONTAINERS) out.push_back(n.type);
  return out;
}

std::string size_text(u128 bytes) {
  char text[96];
  std::string digits;
  for (u128 b = bytes; b > 0 || digits.empty(); b /= 10) digits.insert(digits.begin(), char('0' + int(b % 10)));
  std::snprintf(text, sizeof text, "%.2f GiB (%s bytes)", static_cast<double>(bytes) / static_cast<double>(GIB),
                digits.c_str());
  return text;
}

bool resolve_output(const std::string& option, const std::string& name, OutputTarget* t, std::string* error) {
  t->option = option;
  t->name = name;
  auto fail = [&](const std::string& why) {
    *error = "cannot write " + (name == "-" ? option + " - (standard output)" : name) + ": " + why;
    return false;
  };
  struct stat st {};
  if (name == "-" || names_stdout(name)) {
    if (fstat(STDOUT_FILENO, &st) != 0) return fail("standard output is closed");
    if (isatty(STDOUT_FILENO)) return fail("standard output is a terminal; redirect it to a file or a pipe");
    t->kind = OutputTarget::Stdout;
    t->exists = true;
    t->pipe = lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0;
  } else if (planted_link(name)) {
    return fail("it is a link owned by another user in a shared folder (remove it, or choose another name)");
  } else if (stat(name.c_str(), &st) == 0) {
    t->exists = true;
    if (S_ISDIR(st.st_mode)) return fail("it is a folder");
    if (S_ISSOCK(st.st_mode)) return fail("it is a socket (norvakit writes files, devices and pipes)");
    if (S_ISREG(st.st_mode) && !names_a_descriptor(name)) {
      // Refused as a shell redirection would be: the folder may let the
      // file be replaced, but the user may not write the file itself.
      const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return fail(std::strerror(errno));
      close(fd);
      std::error_code ec;
      t->path = fs::canonical(name, ec).string();
      if (ec) return fail(ec.message());
      std::string why;
      if (!folder_takes_files(t->path, &why)) return fail(why);
      // In a sticky folder (/tmp) only the file's or the folder's owner may
      // rename over it: found now, not after the render.
      struct stat folder {};
      const uid_t me = geteuid();
      if (stat(fs::path(t->path).parent_path().c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && me != 0 &&
          st.st_uid != me && folder.st_uid != me)
        return fail("it belongs to another user in a folder where only its owner may replace it");
      t->kind = OutputTarget::File;
      t->mode = st.st_mode & 07777;
      t->uid = st.st_uid;
      t->gid = st.st_gid;
    } else {
      t->kind = OutputTarget::Stream;
      t->path = name;
      t->pipe = S_ISFIFO(st.st_mode);
    }
  } else if (errno == ENOENT) {
    std::string why;
    if (!creation_path(name, &t->path, &why) || !folder_takes_files(t->path, &why)) return fail(why);
    t->kind = OutputTarget::File;
  } else {
    return fail(std::strerror(errno));
  }
  if (t->exists) {
    t->dev = st.st_dev;
    t->ino = st.st_ino;
  }
  return true;
}

bool choose_container(OutputTarget* t, const std::string& type, std::string* error) {
  const std::string& name = t->name;
  auto fail = [&](const std::string& why) {
    *error = "cannot write " + (name == "-" ? t->option + " - (standard output)" : name) + ": " + why;
    return false;
  };
  if (!type.empty()) {
    if (!container_from(type, &t->container)) return fail("unknown " + t->type_option + " " + type);
    t->container_named = true;
  } else {
    const std::string ext = name == "-" ? "" : fs::path(name).extension().string();
    if (!ext.empty()) {
      if (!container_from(ext.substr(1), &t->container)) {
        std::string known;
        for (const std::string& c : container_types()) known += (known.empty() ? "." : ", .") + c;
        return fail("unknown file type \"" + ext + "\" (" + known + (t->type_option.empty() ? ")" : "; or give " + t->type_option + ")"));
      }
      t->container_named = true;
    } else if (t->pipe || t->kind == OutputTarget::Stdout) {
      t->container = Container::Au;  // the format that a pipe carries
    }
  }
  return true;
}

std::vector<std::string> input_paths(const std::string& in_argument) {
  const std::size_t eq = in_argument.find('=');
  const std::string src = eq == std::string::npos ? in_argument : in_argument.substr(eq + 1);
  for (const char* builtin : {"dc:", "sine:", "ramp:", "saw:"})
    if (src.rfind(builtin, 0) == 0) return {};
  if (src == "noise") return {};
  std::vector<std::string> out{src};
  const std::size_t colon = src.rfind(':');
  if (colon != std::string::npos && colon + 1 < src.size() &&
      src.find_first_not_of("0123456789", colon + 1) == std::string::npos)
    out.push_back(src.substr(0, colon));
  return out;
}

bool readable(const std::string& path, std::string* why) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *why = "it is a folder";
    return false;
  }
  return true;
}

bool check_distinct(const std::vector<const OutputTarget*>& outputs,
                    const std::vector<std::pair<std::string, std::string>>& reads, std::string* error) {
  auto spelt = [](const OutputTarget& t) { return t.option + " " + t.name; };
  for (const OutputTarget* t : outputs) {
    if (!t->exists) continue;
    for (const auto& [label, path] : reads) {
      struct stat st {};
      if (stat(path.c_str(), &st) == 0 && st.st_dev == t->dev && st.st_ino == t->ino) {
        *error = spelt(*t) + " is the file that " + label + " reads: refusing to write over an input";
        return false;
      }
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const OutputTarget &a = *outputs[i], &b = *outputs[j];
      bool same = false;
      if (a.exists && b.exists) {
        same = a.dev == b.dev && a.ino == b.ino;
      } else if (!a.exists && !b.exists) {
        std::error_code ea, eb;
        same = fs::weakly_canonical(fs::absolute(a.path), ea) == fs::weakly_canonical(fs::absolute(b.path), eb);
      }
      if (same) {
        *error = spelt(a) + " and " + spelt(b) + " name the same file";
        return false;
      }
    }
  return true;
}

bool plan_output(OutputTarget* t, int channels, long rate, long long frames, SampleFormat format,
                 bool format_given, long long rf64_above, std::vector<std::string>* notes, std::string* error) {
  const std::string shown = t->kind == OutputTarget::Stdout ? "standard output" : t->name;
  auto fail = [&](const std::string& why) {
    *error = "cannot write " + shown + ": " + why;
    return false;
  };
  if (channels < 1) return fail("nothing to write (no channels)");
  if (rate < 1 || rate > INT_MAX) return fail("bad sample rate " + std::to_string(rate));
  if (frames < 0) return fail("bad length");
  const std::string render = std::to_string(frames) + " frames of " + std::to_string(channels) +
                             (channels == 1 ? " channel" : " channels");
  if (t->container == Container::Flac) {
    if (channels > 8)
      return fail("FLAC holds at most 8 channels and the render has " + std::to_string(channels) +
                  " (.wav, .w64 or .caf hold any number)");
    if (format == SampleFormat::F32 || format == SampleFormat::F64) {
      if (format_given) return fail("FLAC holds integer samples only: give " + t->format_option + " s24 or s16");
      format = SampleFormat::S24;
      notes->push_back(shown + ": FLAC holds integer samples; writing 24-bit" +
                       (t->format_option.empty() ? "" : " (" + t->format_option + " s16 for 16-bit)"));
    }
    if (frames > (1ll << 36) - 1) return fail("FLAC counts at most 68719476735 frames and the render has " + render);
  }
  const u128 data = u128(frames) * u128(channels) * u128(bytes_per_sample(format));
  const u128 header = 4096 + 64 * u128(channels);
  // libsndfile completes every other header (FLAC's too) after the samples.
  if (t->pipe && t->container != Container::Au)
    return fail(std::string("a pipe cannot carry ") + container_name(t->container) +
                " (its header is completed after the samples); AU can" +
                (t->type_option.empty() ? "" : " (" + t->type_option + " au)"));
  switch (t->container) {
    case Container::Wav:
      if (data > u128(rf64_above)) {
        t->container = Container::Rf64;
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(data) / static_cast<double>(GIB));
        notes->push_back(shown + " will hold " + text +
                         " GiB of samples, more than a WAV file can; writing it as RF64 (the WAV form with "
                         "64-bit sizes)");
      }
      break;
    case Container::Aiff:
    case Container::Au:
      // AU on a pipe leaves its size open.
      if (data > SIZE32 && !(t->container == Container::Au && t->pipe))
        return fail(std::string(container_name(t->container)) + " holds at most " + size_text(SIZE32) +
                    " of samples and the render (" + render + ") needs " + size_text(data) +
                    " (.wav, .w64 or .caf hold more)");
      break;
    case Container::Rf64:
    case Container::W64:
    case Container::Caf:
    case Container::Flac: break;
  }
  if (data + header > u128(LLONG_MAX))
    return fail("the render (" + render + ") needs " + size_text(data + header) + ", more than any file can hold");
  t->channels = channels;
  t->rate = static_cast<int>(rate);
  t->frames = frames;
  t->format = format;
  t->bytes = static_cast<unsigned long long>(data + header);
  return true;
}

bool check_space(const std::vector<const OutputTarget*>& outputs, bool spooled, std::vector<std::string>* notes,
                 std::string* error) {
  // Files by file system; FLAC's size is not known in advance.
  struct Need {
    std::string folder, who;
    u128 bytes = 0;
    unsigned long long free = 0;
  };
  std::map<dev_t, Need> needs;
  auto need = [&](const std::string& who, std::string folder, u128 bytes) {
    if (folder.empty()) folder = ".";
    struct stat st {};
    struct statvfs vfs {};
    if (stat(folder.c_str(), &st) != 0 || statvfs(folder.c_str(), &vfs) != 0) {
      *error = "cannot write " + who + ": " + folder + ": " + std::strerror(errno);
      return false;
    }
    Need& n = needs[st.st_dev];
    n.folder = folder;
    if (n.who.find(who) == std::string::npos) n.who += (n.who.empty() ? "" : " and ") + who;
    n.bytes += bytes;
    n.free = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    return true;
  };
  for (const OutputTarget* t : outputs) {
    const std::string shown = t->kind == OutputTarget::Stdout ? "standard output" : t->name;
    if (t->bytes > GIB)
      notes->push_back(shown + (t->container == Container::Flac ? " will take up to " : " will take ") +
                       size_text(t->bytes));
    const std::string folder = fs::path(t->path).parent_path().string();
    if (t->kind == OutputTarget::File && t->container != Container::Flac && !need(shown, folder, t->bytes))
      return false;
    // A normalisation keeps every frame as doubles until the peak is known,
    // beside a file, else in the temporary folder.
    if (spooled) {
      std::error_code ec;
      const std::string spool = t->kind == OutputTarget::File ? folder : fs::temp_directory_path(ec).string();
      if (!need(shown, spool, u128(t->frames) * u128(t->channels) * 8)) return false;
    }
  }
  for (const auto& [dev, n] : needs)
    if (n.bytes > n.free) {
      *error = "cannot write " + n.who + ": the render needs " + size_text(n.bytes) + " and " + n.folder +
               " has " + size_text(n.free) + " free";
      return false;
    }
  return true;
}

int open_target(const OutputTarget& target, std::string* temporary, std::string* why) {
  temporary->clear();
  int fd = -1;
  switch (target.kind) {
    case OutputTarget::Stdout: return STDOUT_FILENO;
    case OutputTarget::Stream:
      // In place, as a shell redirection would; a FIFO waits for its reader.
      fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        *why = std::strerror(errno);
      } else if (isatty(fd)) {
        close(fd);
        fd = -1;
        *why = "it is a terminal";
      }
      return fd;
    case OutputTarget::File: break;
  }
  *temporary = target.path + ".partial-XXXXXX";
  fd = mkstemp(temporary->data());
  if (fd < 0) {
    *why = std::strerror(errno);
    temporary->clear();
    return -1;
  }
  // mkstemp makes the file private; a replaced file's mode (and, for root,
  // its owner) is kept, a new one gets the usual permissions.
  if (target.exists) {
    if (geteuid() == 0 && fchown(fd, target.uid, target.gid) != 0) {}
    fchmod(fd, target.mode);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  return fd;
}

bool close_target(const OutputTarget& target, int fd, std::string* temporary, std::string* why) {
  // A file on disk before it takes the output's name, so that a crash
  // cannot leave a complete-looking name over missing samples.
  const bool file = target.kind == OutputTarget::File;
  int failure = file && fsync(fd) != 0 ? errno : 0;
  if (fd != STDOUT_FILENO && close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && file && std::rename(temporary->c_str(), target.path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    *why = std::strerror(failure);
    if (!temporary->empty()) std::remove(temporary->c_str());
  }
  temporary->clear();
  return failure == 0;
}

}  // namespace norvakit::engine
