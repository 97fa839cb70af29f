#include "live/recorder.h"

#include "live/engine.h"

#include "embedded/console_text/macroman.h"
#include "embedded/loader/loader.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace norvakit::live {

using namespace norvakit::engine;
namespace {

constexpr std::size_t kEventHeader = 16;  // box, sample, length
constexpr std::size_t kBlockHeader = 4;   // frames
constexpr std::size_t kBoxHeader = 4;     // before each box's channels: its BlockKind

// A symbol that a score line gives back as the same symbol.
bool plain_symbol(const std::string& s, bool selector) {
  if (s.empty() || (selector && s[0] == '!') || !norvakit::valid_utf8(s)) return false;
  for (unsigned char c : s)
    if (c <= ' ' || c == '#' || c == 0x7f) return false;
  std::size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i < s.size() && s[i] == '.') ++i;
  return !(i < s.size() && s[i] >= '0' && s[i] <= '9');  // it would read as a number
}

}  // namespace

bool score_text(int inlet, const embedded::Message& m, std::string* out) {
  const std::string selector = m.selector ? m.selector->s_name : "";
  bool plain = plain_symbol(selector, true);
  std::string t = "in" + std::to_string(inlet) + " " + selector;
  for (const t_atom& a : m.args) {
    char text[48];
    if (a.a_type == A_LONG) {
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(a.a_w.w_long));
    } else if (a.a_type == A_FLOAT) {
      plain = plain && std::isfinite(a.a_w.w_float);
      t += " " + embedded::format_number(a.a_w.w_float);
      continue;
    } else if (a.a_type == A_SYM && a.a_w.w_sym) {
      plain = plain && plain_symbol(a.a_w.w_sym->s_name, false);
      t += std::string(" ") + a.a_w.w_sym->s_name;
      continue;
    } else {
      plain = false;
      std::strcpy(text, "?");
    }
    t += std::string(" ") + text;
  }
  *out = t;
  return plain;
}

namespace {

// A word as a POSIX shell reads it back.
std::string shell_word(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./=:,+-@%") ==
                           std::string::npos)
    return word;
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

namespace {

// Room is reserved ahead of each file, so that a disk that fills is found
// before a block is half written: the blocks already in a file and its
// header then stay whole.
constexpr off_t kBlocksAhead = 64;       // reserved at once, in blocks of a sound file
constexpr off_t kScoreSlack = 16 << 10;  // beyond the buffered text: the cut line and a block's events

// One file of a take, written through a temporary beside its name.
struct TakeFile {
  std::string name, temporary;
  int fd = -1;
  SNDFILE* sound = nullptr;  // none for a score
  off_t reserved = 0;
  bool reservable = true;  // false where the file system cannot reserve

  // Keeps `upto` bytes from the start of the file on the disk without
  // growing the file, `ahead` more when there is room; false when the disk
  // has no room for them.
  bool reserve(off_t upto, off_t ahead) {
    if (!reservable || upto <= reserved) return true;
    for (const off_t want : {upto + ahead, upto}) {
      if (fallocate(fd, FALLOC_FL_KEEP_SIZE, reserved, want - reserved) == 0) {
        reserved = want;
        return true;
      }
      if (errno != ENOSPC) {
        reservable = false;  // not on this file system: writes find a full disk
        return true;
      }
    }
    return false;
  }
  off_t size() const {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : 0;
  }
};

// A new temporary file beside the target's name.
bool open_take(const OutputTarget& target, TakeFile* file, std::string* error) {
  std::string why;
  file->name = target.name;
  file->fd = open_target(target, &file->temporary, &why);
  if (file->fd < 0) *error = "cannot write " + target.name + ": " + why;
  return file->fd >= 0;
}

// Gives a finished file its name unless something took that name during
// the run: then the file keeps its temporary name. False with the reason
// when it cannot be named at all.
enum class Naming { Named, Taken, Failed };
Naming give_name(const std::string& temporary, const std::string& name, std::string* why) {
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return Naming::Named;
  if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
    // A file system without no-replace renames: a link fails as well on a taken name.
    if (link(temporary.c_str(), name.c_str()) == 0) {
      unlink(temporary.c_str());
      return Naming::Named;
    }
  }
  if (errno == EEXIST) return Naming::Taken;
  *why = std::strerror(errno);
  return Naming::Failed;
}

// "take-out.wav" -> "take-out-cut.wav".
std::string cut_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + "-cut";
  return name.substr(0, dot) + "-cut" + name.substr(dot);
}

}  // namespace

struct Recorder::Files {
  std::vector<TakeFile> in, out, scores;  // per box
  std::vector<std::string> buffered;      // per box: score text not yet written
  std::vector<float> frames;  // one file's interleaved block
  std::vector<float> block;
  std::vector<BlockKind> kinds;  // per box, the block's
};

Recorder::Recorder() = default;

Recorder::~Recorder() {
  if (writer_.joinable()) {
    stopping_.store(true);
    writer_.join();
  }
  if (files_)
    for (auto* side : {&files_->in, &files_->out, &files_->scores})
      for (TakeFile& f : *side) {
        if (f.sound) sf_close(f.sound);
        if (f.fd >= 0) close(f.fd);
        if (!f.temporary.empty()) std::remove(f.temporary.c_str());
      }
}

bool Recorder::open(const std::string& prefix, const Engine& engine,
                    const std::vector<std::pair<std::string, std::string>>& reads, std::string* error) {
  rate_ = long(engine.rate());
  const std::vector<Box>& boxes = engine.boxes();
  auto target = [&](const std::string& path, OutputTarget* t) {
    // A take is never written through a link: one planted in a shared
    // folder would send it (as root, perhaps) to a file of the planter's
    // choosing.
    struct stat link {};
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      struct stat to {}, folder {};
      const std::string parent = std::filesystem::path(path).parent_path().string();
      const bool dangling = stat(path.c_str(), &to) != 0;
      const bool sticky = stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
                          link.st_uid != geteuid() && link.st_uid != folder.st_uid;
      *error = "--record " + prefix + ": " + path + " is a link" +
               (sticky ? " owned by another user in a shared folder" : dangling ? " to nothing" : "") +
               " (a recording never writes through a link: choose another prefix, or remove it)";
      return false;
    }
    if (!resolve_output("--record", path, t, error)) return false;
    if (t->exists || t->kind != OutputTarget::File) {
      *error = "--record " + prefix + ": " + path +
               (t->exists ? " exists (nothing is overwritten: choose another prefix, or move it away)"
                          : " is not a file of its own");
      return false;
    }
    for (const auto& [option, read] : reads) {
      std::error_code ec;
      if (std::filesystem::weakly_canonical(read, ec) == std::filesystem::weakly_canonical(path, ec)) {
        *error = "--record " + prefix + ": " + path + " is the " + option + " file";
        return false;
      }
    }
    return true;
  };
  files_ = std::make_unique<Files>();
  std::vector<std::string> notes;
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    const Box& box = boxes[b];
    BoxFiles f;
    f.text = box.text;
    f.inputs = int(box.inputs.size());
    f.outlets = int(box.outputs.size());
    f.port_inlets = box.port_inlets;
    f.outlet_numbers = box.outlet_numbers;
    const std::string stem = prefix + (boxes.size() > 1 ? "-" + std::to_string(b + 1) : "");
    if (!target(stem + "-in.wav", &f.in) || !target(stem + "-out.wav", &f.out) ||
        !target(stem + "-score.txt", &f.score))
      return false;
    for (OutputTarget* t : {&f.in, &f.out}) {
      // The length is not known: RF64, which libsndfile closes as a
      // plain WAV file when the samples fit in one.
      t->container = Container::Rf64;
      t->unknown_length = true;
      const int channels = t == &f.in ? f.inputs : f.outlets;
      if (!plan_output(t, channels, rate_, 0, SampleFormat::F32, true, 0, &notes, error)) return false;
      TakeFile file;
      if (!open_take(*t, &file, error)) return false;
      SF_INFO info{};
      info.channels = channels;
      info.samplerate = int(rate_);
      info.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
      file.sound = sf_open_fd(file.fd, SFM_WRITE, &info, SF_FALSE);
      if (!file.sound) {
        *error = "cannot write " + t->name + ": " + sf_strerror(nullptr);
        std::remove(file.temporary.c_str());
        close(file.fd);
        return false;
      }
      sf_command(file.sound, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
      (t == &f.in ? files_->in : files_->out).push_back(std::move(file));
    }
    TakeFile score;
    if (!open_take(f.score, &score, error)) return false;
    files_->scores.push_back(std::move(score));
    std::string shown = box.text;  // a comment is one line
    std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    files_->buffered.push_back("# norvakit live --record: box \"" + shown + "\" at " + std::to_string(rate_) +
                               " Hz; every message it took, at the sample of the block where it took effect\n");
    channels_ += std::size_t(f.inputs + f.outlets);
    boxes_.push_back(std::move(f));
  }
  user_disabled_.assign(boxes_.size(), false);
  holding_.assign(boxes_.size(), false);
  files_->kinds.assign(boxes_.size(), kRan);
  // Two seconds of every channel between the audio thread and the disk.
  audio_ = std::make_unique<ByteRing>(std::max<std::size_t>(1 << 20, channels_ * std::size_t(rate_) * sizeof(float) * 2));
  events_ = std::make_unique<ByteRing>(1 << 20);
  writer_ = std::thread([this] { write_loop(); });
  return true;
}

void Recorder::start(const Engine& engine) {
  period_ = block_ = engine.period();
  const std::vector<Box>& boxes = engine.boxes();
  for (std::size_t b = 0; b < boxes.size() && b < boxes_.size(); ++b) {
    boxes_[b].connected.clear();
    for (short c : boxes[b].counts) boxes_[b].connected.push_back(c > 0);
    boxes_[b].ever = boxes_[b].connected;
  }
  int idle = kIdle;  // a take already ended (by a rate change) stays ended
  state_.compare_exchange_strong(idle, kArmed, std::memory_order_acq_rel);
}

void Recorder::stop() { state_.store(kStopped, std::memory_order_release); }

// Turns an engine frame into a sample of the recording. With a start at 4800, frame 5312 gives
// 512; an earlier frame, or a recording that has not begun, gives 0, so that such messages apply
// from the first sample.
long long Recorder::sample_of(long long frame) const {
  const long long start = start_frame_.load(std::memory_order_acquire);
  return start < 0 ? 0 : std::max(0LL, frame - start);
}

void Recorder::push(int box, long long sample, const std::string& text) {
  const std::size_t n = kEventHeader + text.size();
  // A record larger than the whole ring would never fit, and without a writer nobody frees room;
  // either would make the wait below endless, so the event is left out.
  if (n > events_->capacity() || !writer_.joinable()) return;
  // The message thread may wait: the writer frees room as it goes.
  while (!events_->reserve(n)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int32_t b = box;
  const uint32_t length = uint32_t(text.size());
  events_->put(&b, 4);
  events_->put(&sample, 8);
  events_->put(&length, 4);
  events_->put(text.data(), text.size());
  events_->commit();
}

// A message that cannot be spelled leaves two events: a comment in the box's own score, and one
// for box -1, which makes flush_events() end the reproducible part at that sample.
void Recorder::message(int box, long long frame, int inlet, const embedded::Message& message) {
  std::string text;
  const long long sample = sample_of(frame);
  if (score_text(inlet, message, &text)) return push(box, sample, text);
  push(box, sample, "# not in a score's words: " + text);
  push(-1, sample, "box " + std::to_string(box + 1) + " took a message that a score cannot spell (" + text + ")");
}

void Recorder::disabled(int box, long long frame, bool disabled) {
  // flush_events() compares these exact texts to follow the user's state. Texts from score_text()
  // start with "in", so they cannot be mistaken for them.
  push(box, sample_of(frame), disabled ? "!disable" : "!enable");
}

void Recorder::connection(int box, long long frame, int port, bool connected) {
  BoxFiles& f = boxes_[std::size_t(box)];
  if (connected && std::size_t(port) < f.ever.size()) f.ever[std::size_t(port)] = true;
  push(box, sample_of(frame),
       std::string(connected ? "!connect in" : "!disconnect in") + std::to_string(f.port_inlets[std::size_t(port)]));
}

void Recorder::resized(long long frame, uint32_t frames) {
  for (int b = 0; b < int(boxes_.size()); ++b) push(b, sample_of(frame), "!block " + std::to_string(frames));
}

void Recorder::rate_changed(uint32_t rate) {
  new_rate_.store(rate, std::memory_order_relaxed);
  stop();
}

bool Recorder::begin(uint32_t frames) {
  const std::size_t n = kBlockHeader + kBoxHeader * boxes_.size() + channels_ * frames * sizeof(float);
  if (!audio_->reserve(n)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    long long none = -1;
    first_drop_.compare_exchange_strong(none, recorded_);
    return false;
  }
  audio_->put(&frames, kBlockHeader);
  recorded_ += frames;
  return true;
}

void Recorder::put(const double* samples, uint32_t n) {
  // Converted in pieces on the stack, so that the audio thread allocates nothing.
  float chunk[256];
  for (uint32_t at = 0; at < n;) {
    const uint32_t k = std::min<uint32_t>(256, n - at);
    for (uint32_t i = 0; i < k; ++i) chunk[i] = float(samples[at + i]);
    audio_->put(chunk, sizeof(float) * k);
    at += k;
  }
}

void Recorder::put_zeros(uint32_t n) {
  const float zeros[256] = {};
  for (uint32_t at = 0; at < n; at += 256) audio_->put(zeros, sizeof(float) * std::min<uint32_t>(256, n - at));
}

void Recorder::write_loop() {
  for (;;) {
    bool busy = false;
    // The events of a block are in their ring before the block is in its
    // own: those of every block counted here are read before it is written.
    std::size_t blocks = audio_->readable();
    while (events_->readable() >= kEventHeader) {
      int32_t box = 0;
      long long sample = 0;
      uint32_t length = 0;
      events_->get(&box, 4);
      events_->get(&sample, 8);
      events_->get(&length, 4);
      std::string text(length, '\0');
      events_->get(text.data(), length);
      pending_.push_back(Event{box, sample, std::move(text)});
      busy = true;
    }
    uint32_t frames = 0;
    while (blocks >= kBlockHeader && audio_->get(&frames, kBlockHeader)) {
      files_->block.resize(channels_ * frames);
      float* at = files_->block.data();
      for (std::size_t b = 0; b < boxes_.size(); ++b) {
        audio_->get(&files_->kinds[b], kBoxHeader);
        const std::size_t n = std::size_t(boxes_[b].inputs + boxes_[b].outlets) * frames;
        audio_->get(at, sizeof(float) * n);
        at += n;
      }
      blocks -= kBlockHeader + kBoxHeader * boxes_.size() + sizeof(float) * files_->block.size();
      write_block(frames);
      busy = true;
    }
    flush_events(false);
    if (!busy) {
      if (stopping_.load() && audio_->readable() == 0 && events_->readable() == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  flush_events(true);
}

// Room for one more block in every file (and the scores' text so far),
// all or none: false when the disk is full.
bool Recorder::reserve_block(uint32_t frames) {
  for (std::size_t b = 0; b < boxes_.size(); ++b) {
    TakeFile& in = files_->in[b];
    TakeFile& out = files_->out[b];
    TakeFile& score = files_->scores[b];
    const off_t in_block = off_t(sizeof(float)) * boxes_[b].inputs * frames;
    const off_t out_block = off_t(sizeof(float)) * boxes_[b].outlets * frames;
    if (!in.reserve(in.size() + in_block, kBlocksAhead * in_block)) return cut(in.name), false;
    if (!out.reserve(out.size() + out_block, kBlocksAhead * out_block)) return cut(out.name), false;
    if (!score.reserve(score.size() + off_t(files_->buffered[b].size()) + kScoreSlack, kScoreSlack))
      return cut(score.name), false;
  }
  return true;
}

// The disk is full: the take ends after the last whole block, said now.
void Recorder::cut(const std::string& file) {
  cut_ = true;
  char line[512];
  const int n = std::snprintf(line, sizeof line,
                              "norvakit: --record: no room left on the disk for %s: the recording stops at sample "
                              "%lld (%.2f s), kept whole up to there; the run goes on\n",
                              file.c_str(), written_, double(written_) / double(std::max(1L, rate_)));
  // Said now, from the writer's thread, but never waiting for a reader
  // that does not read: a short line into a writable pipe cannot block.
  pollfd p{STDERR_FILENO, POLLOUT, 0};
  if (n > 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && write(STDERR_FILENO, line, std::size_t(n)) < 0) {}
}

bool Recorder::write_block(uint32_t frames) {
  if (cut_ || !write_error_.empty()) return false;
  if (!reserve_block(frames)) return false;
  // The period the score gives from here: its last !block at this block.
  for (const Event& e : pending_)
    if (e.box == 0 && e.sample == written_ && e.text.rfind("!block ", 0) == 0)
      block_ = uint32_t(std::stoul(e.text.substr(7)));
  if (broken_at_ < 0 && frames != block_) {
    broken_at_ = written_;
    broken_why_ = "a block of " + std::to_string(frames) + " frames came where the score has " +
                  std::to_string(block_);
  }
  // A box's held blocks ran nothing and wrote silence; its render holds
  // them too. The events of the block that ends a hold come after its
  // !release.
  bool late = false;
  for (int b = 0; b < int(boxes_.size()); ++b) {
    const BlockKind kind = files_->kinds[std::size_t(b)];
    if ((kind == kSilent) != holding_[std::size_t(b)]) {
      const bool holding = holding_[std::size_t(b)] = kind == kSilent;
      const auto at = std::find_if(pending_.begin(), pending_.end(), [&](const Event& e) {
        return holding ? e.sample > written_ : e.sample >= written_;
      });
      pending_.insert(at, Event{b, written_, holding ? "!hold" : "!release"});
    }
    if (kind == kLate) {
      // After the messages that landed at this block, before those of the
      // next; one that lands at this block during it may come after.
      late = true;
      auto after = [&](long long sample) {
        return std::find_if(pending_.begin(), pending_.end(), [&](const Event& e) { return e.sample > sample; });
      };
      pending_.insert(after(written_), Event{b, written_, "!disable", 1});
      pending_.insert(after(written_ + frames), Event{b, written_ + frames, "!enable", 2});
    }
  }
  if (late) ++late_blocks_;
  const float* at = files_->block.data();
  for (std::size_t b = 0; b < boxes_.size(); ++b)
    for (int side = 0; side < 2; ++side) {
      const int channels = side == 0 ? boxes_[b].inputs : boxes_[b].outlets;
      std::vector<float>& f = files_->frames;
      f.resize(std::size_t(channels) * frames);
      for (int c = 0; c < channels; ++c, at += frames)
        for (uint32_t s = 0; s < frames; ++s) f[std::size_t(s) * std::size_t(channels) + std::size_t(c)] = at[s];
      TakeFile& file = (side == 0 ? files_->in : files_->out)[b];
      if (sf_writef_float(file.sound, f.data(), sf_count_t(frames)) != sf_count_t(frames)) {
        // Where nothing could be reserved: the disk is found full by a write.
        if (sf_error(file.sound) != SF_ERR_NO_ERROR && errno == ENOSPC) {
          cut(file.name);
        } else if (write_error_.empty()) {
          write_error_ = file.name + ": " + sf_strerror(file.sound);
        }
        return false;
      }
    }
  written_ += frames;
  return true;
}

void Recorder::flush_events(bool all) {
  std::size_t done = 0;
  for (; done < pending_.size(); ++done) {
    const Event& e = pending_[done];
    if (e.sample >= written_ && !all && !cut_) break;
    if (e.sample >= written_) continue;  // after the last recorded block: it never took effect here
    if (e.box < 0) {
      if (broken_at_ < 0 || e.sample < broken_at_) broken_at_ = e.sample, broken_why_ = e.text;
      continue;
    }
    // A late block ends with the object as the user left it.
    std::vector<bool>::reference disabled = user_disabled_[std::size_t(e.box)];
    if (e.late == 2 && disabled) continue;
    if (e.late == 0 && (e.text == "!disable" || e.text == "!enable")) disabled = e.text == "!disable";
    files_->buffered[std::size_t(e.box)] += std::to_string(e.sample) + " " + e.text + "\n";
  }
  pending_.erase(pending_.begin(), pending_.begin() + long(all || cut_ ? pending_.size() : done));
  if (all && cut_)
    for (std::string& text : files_->buffered)
      text += "# cut at sample " + std::to_string(written_) + ": the disk was full; the take ends here\n";
  for (std::size_t b = 0; b < files_->scores.size(); ++b) {
    std::string& text = files_->buffered[b];
    if (text.size() < (all ? 1 : 65536)) continue;
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(files_->scores[b].fd, text.data() + at, text.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (write_error_.empty()) write_error_ = files_->scores[b].name + ": " + std::strerror(errno);
        break;
      }
      at += std::size_t(n);
    }
    text.clear();
  }
}

bool Recorder::finish(std::string* error) {
  stop();
  if (!writer_.joinable()) return true;
  stopping_.store(true);
  writer_.join();
  bool ok = write_error_.empty();
  if (!ok) *error = "--record: cannot write the recording: " + write_error_;
  // Whole, on the disk, before it takes a name: a crash cannot leave a
  // complete-looking name over missing samples. The reserved room beyond
  // the end is given back.
  auto close_file = [&](TakeFile& f, std::string* kept) {
    std::string why;
    if (f.sound && sf_close(f.sound) != 0 && ok) ok = false, *error = "cannot write " + f.name;
    f.sound = nullptr;
    if (ftruncate(f.fd, f.size()) != 0 || fsync(f.fd) != 0 || close(f.fd) != 0)
      if (ok) ok = false, *error = "cannot write " + f.name + ": " + std::strerror(errno);
    f.fd = -1;
    if (!ok) return;
    const std::string name = cut_ ? cut_name(f.name) : f.name;
    switch (give_name(f.temporary, name, &why)) {
      case Naming::Named: *kept = name; break;
      case Naming::Taken:
        *kept = f.temporary;
        taken_.push_back("--record: " + name + " appeared during the run and is left as it is; the take's file is " +
                         f.temporary);
        break;
      case Naming::Failed: ok = false, *error = "cannot name " + name + ": " + why; return;
    }
    f.temporary.clear();
  };
  for (std::size_t b = 0; b < boxes_.size(); ++b) {
    close_file(files_->in[b], &boxes_[b].in_name);
    close_file(files_->out[b], &boxes_[b].out_name);
    close_file(files_->scores[b], &boxes_[b].score_name);
  }
  return ok;
}

Recorder::Result Recorder::result(const std::vector<std::string>& module_paths) const {
  Result r;
  r.frames = written_;
  r.reproducible = written_;
  auto broken = [&](long long at, const std::string& why) {
    if (at < 0 || at >= r.reproducible) return;
    r.reproducible = at;
    r.warnings.push_back("the recording is reproducible up to sample " + std::to_string(at) + ": " + why);
  };
  r.warnings = taken_;
  broken(broken_at_, broken_why_);
  if (dropped_.load() > 0)
    broken(first_drop_.load(), std::to_string(dropped_.load()) + " blocks were dropped (the disk did not keep up)");
  if (late_blocks_ > 0)
    r.notes.push_back(std::to_string(late_blocks_) +
                      " late blocks, which skipped the objects, are in the scores as !disable and !enable");
  if (const uint32_t rate = new_rate_.load())
    r.warnings.push_back("the server changed its rate to " + std::to_string(rate) + " Hz at sample " +
                         std::to_string(written_) + ": the take ends there (a render runs at one rate)");
  if (cut_)
    r.warnings.push_back("the disk was full at sample " + std::to_string(written_) +
                         ": the take is cut there, and its files are named so (-cut)");
  for (std::size_t b = 0; b < boxes_.size(); ++b) {
    const BoxFiles& f = boxes_[b];
    r.files.push_back(f.in_name), r.files.push_back(f.out_name), r.files.push_back(f.score_name);
    if (r.reproducible == 0) continue;
    const std::string stem = f.in.name.substr(0, f.in.name.size() - std::strlen("-in.wav"));
    std::string render = stem + "-render.wav";
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(render)); ++n)
      render = stem + "-render-" + std::to_string(n) + ".wav";
    std::string c = "norvakit render " + shell_word(f.text) + " --sr " + std::to_string(rate_) + " --block " +
                    std::to_string(period_) + " --chain 64 --samples " + std::to_string(r.reproducible);
    for (const std::string& p : module_paths) c += " --path " + shell_word(p);
    // Every port ever connected; the score's !connect and !disconnect say
    // when each carried its signal.
    for (std::size_t p = 0; p < f.ever.size(); ++p)
      if (f.ever[p])
        c += " --in " + shell_word(std::to_string(f.port_inlets[p]) + "=" + f.in_name + ":" + std::to_string(p + 1));
    c += " --score " + shell_word(f.score_name) + " -o " + shell_word(render);
    r.commands.push_back(c);
    bool all = true;
    for (std::size_t k = 0; k < f.outlet_numbers.size(); ++k) all = all && f.outlet_numbers[k] == int(k);
    if (!all) {
      std::string list;
      for (int k : f.outlet_numbers) list += (list.empty() ? "" : ",") + std::to_string(k + 1);
      r.notes.push_back(f.out_name + " holds outlets " + list + " only: those channels of " + render);
    }
  }
  return r;
}

}  // namespace norvakit::live
