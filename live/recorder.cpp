/*
 * Captures a live run to disk while it plays, and then works out the commands that render it
 * again. The audio thread puts whole blocks in one ring and the message thread puts score events
 * in another; a writer thread drains both, interleaves the samples into sound files and appends
 * the events to text scores. Positions are samples counted from the first recorded block, and the
 * writer holds an event back until the block at its sample has been written. The calls go open(),
 * start(), the blocks and messages, finish(), then result(), which reads the writer's fields
 * without a lock and so needs the thread joined.
 */
#include "live/recorder.h"

#include "live/engine.h"
#include "cli/soundfile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace norvakit::live {
namespace {

// Bytes as they lie in the ring, 4 + 8 + 4, not the size of a struct, which could hold padding.
// push() and write_loop() must agree on fields and order.
constexpr std::size_t kEventHeader = 16;  // box, sample, length
constexpr std::size_t kBlockHeader = 8;   // frames, ran

// Reads the number of continuation bytes, n, from the lead byte, then requires that many bytes of
// the form 10xxxxxx. A stray continuation byte as lead gives -1 and is refused.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // Also refuses a sequence cut off by the end: 0xC3 as the last byte needs one more, and 1 <= 1
    // fails.
    if (n < 0 || s.size() - i <= std::size_t(n)) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + std::size_t(k)]) >> 6) != 2) return false;
    i += std::size_t(n) + 1;
  }
  return true;
}

// A symbol that a score line gives back as the same symbol.
bool plain_symbol(const std::string& s, bool selector) {
  if (s.empty() || (selector && s[0] == '!') || !valid_utf8(s)) return false;
  for (unsigned char c : s)
    if (c <= ' ' || c == '#' || c == 0x7f) return false;
  // Skips one sign and one point, then looks for a digit: "-.5" and "1abc" are refused, while "-"
  // and "-a" pass.
  std::size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i < s.size() && s[i] == '.') ++i;
  return !(i < s.size() && s[i] >= '0' && s[i] <= '9');  // it would read as a number
}

}  // namespace

// Fills `out` in either case, so that a caller told false still has a text to show. `plain` can
// only go from true to false along the way.
bool score_text(int inlet, const embedded::Message& m, std::string* out) {
  // A null selector becomes an empty one, which plain_symbol() refuses.
  const std::string selector = m.selector ? m.selector->s_name : "";
  bool plain = plain_symbol(selector, true);
  std::string t = "in" + std::to_string(inlet) + " " + selector;
  for (const t_atom& a : m.args) {
    char text[48];
    if (a.a_type == A_LONG) {
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(a.a_w.w_long));
    } else if (a.a_type == A_FLOAT) {
      plain = plain && std::isfinite(a.a_w.w_float);
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(a.a_w.w_float));
      // "%.9g" prints 1.0 as "1", which would read back as an integer, so it becomes "1."; "1e+10"
      // already shows that it is a float.
      if (!std::strpbrk(text, ".e")) std::strcat(text, ".");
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

// `in`, `out` and `scores` run parallel to boxes_, one entry per box. Once the writer thread runs
// they are its own until it is joined.
struct Recorder::Files {
  std::vector<std::unique_ptr<SoundFileWriter>> in, out;
  struct Score {
    int fd = -1;
    // The temporary's path as open_target() set it, and score text not yet written to fd.
    std::string temporary, buffered;
  };
  std::vector<Score> scores;
  std::vector<double> frames;  // one file's interleaved block
  // One block as it came from the ring, channel after channel, before write_block() interleaves
  // it.
  std::vector<float> block;
};

Recorder::Recorder() = default;

// Covers a recorder dropped without finish(), or an open() that failed halfway: the thread is
// joined before the files it uses go away, and score temporaries still named are removed.
Recorder::~Recorder() {
  if (writer_.joinable()) {
    // Without this the writer would go on polling its rings and the join would not return.
    stopping_.store(true);
    writer_.join();
  }
  if (files_)
    for (Files::Score& s : files_->scores) {
      if (s.fd >= 0) close(s.fd);
      if (!s.temporary.empty()) std::remove(s.temporary.c_str());
    }
}

bool Recorder::open(const std::string& prefix, const Engine& engine,
                    const std::vector<std::pair<std::string, std::string>>& reads, std::string* error) {
  rate_ = long(engine.rate());
  const std::vector<Box>& boxes = engine.boxes();
  // Refuses a path that exists, is not a regular output file, or is one of the files the run
  // reads. It sets the error itself.
  auto target = [&](const std::string& path, OutputTarget* t) {
    if (!resolve_output("--record", path, t, error)) return false;
    if (t->exists || t->kind != OutputTarget::File) {
      *error = "--record " + prefix + ": " + path +
               (t->exists ? " exists (nothing is overwritten: choose another prefix, or move it away)"
                          : " is not a file of its own");
      return false;
    }
    for (const auto& [option, read] : reads) {
      std::error_code ec;
      // Compared in canonical form so that two spellings of one path match; the weak form also
      // accepts a path that does not exist yet.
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
    // With prefix "take", a single box gives "take", two give "take-1" and "take-2".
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
      auto writer = std::make_unique<SoundFileWriter>();
      if (!writer->open(*t, error)) return false;
      (t == &f.in ? files_->in : files_->out).push_back(std::move(writer));
    }
    Files::Score s;
    std::string why;
    s.fd = open_target(f.score, &s.temporary, &why);
    if (s.fd < 0) {
      *error = "cannot write " + f.score.name + ": " + why;
      return false;
    }
    // A line break in the box's text would end the comment and leave the rest to be read as score
    // lines.
    std::string shown = box.text;  // a comment is one line
    std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    s.buffered = "# norvakit live --record: box \"" + shown + "\" at " + std::to_string(rate_) +
                 " Hz; every message it took, at the sample of the block where it took effect\n";
    files_->scores.push_back(std::move(s));
    channels_ += std::size_t(f.inputs + f.outlets);
    boxes_.push_back(std::move(f));
  }
  user_disabled_.assign(boxes_.size(), false);
  // Two seconds of every channel between the audio thread and the disk.
  audio_ = std::make_unique<ByteRing>(std::max<std::size_t>(1 << 20, channels_ * std::size_t(rate_) * sizeof(float) * 2));
  events_ = std::make_unique<ByteRing>(1 << 20);
  // Started last, since write_loop() uses the rings, the files and boxes_ from its first pass.
  writer_ = std::thread([this] { write_loop(); });
  return true;
}

// period_ and the connections are set before the release store of kArmed, so an audio thread that
// sees kArmed in on() sees them too. Recording itself begins there, at the first block that ran
// the objects.
void Recorder::start(const Engine& engine) {
  period_ = engine.period();
  const std::vector<Box>& boxes = engine.boxes();
  for (std::size_t b = 0; b < boxes.size() && b < boxes_.size(); ++b) {
    boxes_[b].connected.clear();
    for (short c : boxes[b].counts) boxes_[b].connected.push_back(c > 0);
  }
  state_.store(kArmed, std::memory_order_release);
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

// Reserves the whole block at once and does not wait, as it runs on the audio thread. After true,
// exactly channels_ * frames floats must be put before end(), because the writer takes that many;
// after false, nothing may be put.
bool Recorder::begin(uint32_t frames, BlockKind kind) {
  const std::size_t n = kBlockHeader + channels_ * frames * sizeof(float);
  if (!audio_->reserve(n)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    long long none = -1;
    // The exchange succeeds only while the value is -1, so the first drop stays. recorded_ leaves
    // dropped blocks out: with blocks of 64, three kept and the fourth dropped, it stores 192, the
    // place in the files where the gap falls.
    first_drop_.compare_exchange_strong(none, recorded_);
    return false;
  }
  const uint32_t header[2] = {frames, kind};
  audio_->put(header, sizeof header);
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

// Each pass empties the block ring, then the event ring, then writes out the events that written_
// has passed. Taking events first could miss one belonging to a block read just after, and its
// line would come late.
void Recorder::write_loop() {
  for (;;) {
    bool busy = false;
    uint32_t header[2];
    // Blocks are committed whole, so once a header is readable its samples are too, and the second
    // get() cannot come up short.
    while (audio_->readable() >= kBlockHeader && audio_->get(header, sizeof header)) {
      files_->block.resize(channels_ * header[0]);
      audio_->get(files_->block.data(), sizeof(float) * files_->block.size());
      write_block(header[0], BlockKind(header[1]));
      busy = true;
    }
    // After the blocks: the events of a block are in the ring before it.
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
    flush_events(false);
    if (!busy) {
      // Leaves only when asked to and with both rings empty, so that a backlog is written before
      // the thread ends.
      if (stopping_.load() && audio_->readable() == 0 && events_->readable() == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Writes the text still buffered, however short, and drops events beyond the last block.
  flush_events(true);
}

bool Recorder::write_block(uint32_t frames, BlockKind kind) {
  // Keeps the first such place, the start of this block. A render runs at one fixed block size
  // with no held blocks, so what follows could not be matched.
  if (broken_at_ < 0 && (kind == kSilent || frames != period_)) {
    broken_at_ = written_;
    broken_why_ = kind == kSilent ? "the chain was held for a recompile (a new connection)"
                                  : "the server changed its period";
  }
  if (kind == kLate) {
    // After the messages that landed at this block, before those of the
    // next; one that lands at this block during it may come after.
    ++late_blocks_;
    // Finds the first pending event with a later sample, so that an insertion lands behind those
    // at the same one. For two late blocks of 64 at 256 and 320, the !enable at 320 of the first
    // thus precedes the !disable at 320 of the second.
    auto after = [&](long long sample) {
      return std::find_if(pending_.begin(), pending_.end(), [&](const Event& e) { return e.sample > sample; });
    };
    for (int b = 0; b < int(boxes_.size()); ++b) {
      pending_.insert(after(written_), Event{b, written_, "!disable", 1});
      pending_.insert(after(written_ + frames), Event{b, written_ + frames, "!enable", 2});
    }
  }
  // Walks the block in the order the audio thread put it: for each box its inputs, then its
  // outlets, one whole channel at a time. `at` advances by `frames` per channel.
  const float* at = files_->block.data();
  for (std::size_t b = 0; b < boxes_.size(); ++b)
    for (int side = 0; side < 2; ++side) {
      const int channels = side == 0 ? boxes_[b].inputs : boxes_[b].outlets;
      std::vector<double>& f = files_->frames;
      f.resize(std::size_t(channels) * frames);
      // Interleaves: of 2 channels, sample 3 of channel 1 goes to f[3 * 2 + 1] = f[7].
      for (int c = 0; c < channels; ++c, at += frames)
        for (uint32_t s = 0; s < frames; ++s) f[std::size_t(s) * std::size_t(channels) + std::size_t(c)] = at[s];
      SoundFileWriter& w = *(side == 0 ? files_->in : files_->out)[b];
      std::string why;
      // After the first error nothing more is written to the sound files, but blocks are still
      // consumed; push() waits for room, so the writer has to keep draining.
      if (write_error_.empty() && !w.write(f.data(), long(frames), &why)) write_error_ = why;
    }
  written_ += frames;
  return write_error_.empty();
}

// Moves events before written_ into their box's score text, then writes the texts that are large
// enough. With `all` it empties pending_ and writes every text that is not empty.
void Recorder::flush_events(bool all) {
  std::size_t done = 0;
  for (; done < pending_.size(); ++done) {
    const Event& e = pending_[done];
    if (e.sample >= written_ && !all) break;
    if (e.sample >= written_) continue;  // after the last recorded block: it never took effect here
    if (e.box < 0) {
      // Events can arrive after a later block has already set broken_at_, so the earlier sample
      // wins.
      if (broken_at_ < 0 || e.sample < broken_at_) broken_at_ = e.sample, broken_why_ = e.text;
      continue;
    }
    // A late block ends with the object as the user left it.
    std::vector<bool>::reference disabled = user_disabled_[std::size_t(e.box)];
    // Leaves out the !enable that closes a late block when the user had the box disabled; it would
    // switch the object on again in the render.
    if (e.late == 2 && disabled) continue;
    // Follows the user's own switches only; the pair around a late block has `late` 1 or 2 and
    // does not count.
    if (e.late == 0 && (e.text == "!disable" || e.text == "!enable")) disabled = e.text == "!disable";
    files_->scores[std::size_t(e.box)].buffered += std::to_string(e.sample) + " " + e.text + "\n";
  }
  pending_.erase(pending_.begin(), pending_.begin() + long(all ? pending_.size() : done));
  for (Files::Score& s : files_->scores) {
    if (s.buffered.size() < (all ? 1 : 65536)) continue;
    // write() may take part of the text or be interrupted by a signal, so it goes on from `at`
    // until all is written or an error comes.
    for (std::size_t at = 0; at < s.buffered.size();) {
      const ssize_t n = ::write(s.fd, s.buffered.data() + at, s.buffered.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (write_error_.empty()) write_error_ = std::strerror(errno);
        break;
      }
      at += std::size_t(n);
    }
    s.buffered.clear();
  }
}

// Joins the writer first, after which its fields can be read here. Returns true at once when no
// writer runs, as on a second call.
bool Recorder::finish(std::string* error) {
  stop();
  if (!writer_.joinable()) return true;
  stopping_.store(true);
  writer_.join();
  bool ok = write_error_.empty();
  if (!ok) *error = "--record: cannot write the recording: " + write_error_;
  // Goes through every box even after a failure, and keeps the first reason.
  for (std::size_t b = 0; b < boxes_.size(); ++b) {
    std::string why;
    if (!files_->in[b]->commit(&why) && ok) ok = false, *error = why;
    if (!files_->out[b]->commit(&why) && ok) ok = false, *error = why;
    Files::Score& s = files_->scores[b];
    const int fd = s.fd;
    // Cleared before the close, so that the destructor does not close the same descriptor again.
    s.fd = -1;
    if (!close_target(boxes_[b].score, fd, &s.temporary, &why) && ok)
      ok = false, *error = "cannot write " + boxes_[b].score.name + ": " + why;
  }
  return ok;
}

Recorder::Result Recorder::result(const std::vector<std::string>& module_paths) const {
  Result r;
  r.frames = written_;
  r.reproducible = written_;
  // Lowers the limit only for an earlier place, and warns only then. Of 48000 frames, a break at
  // 9600 and a first drop at 4800 give two warnings and a limit of 4800; a drop at 12000 would add
  // nothing.
  auto broken = [&](long long at, const std::string& why) {
    if (at < 0 || at >= r.reproducible) return;
    r.reproducible = at;
    r.warnings.push_back("the recording is reproducible up to sample " + std::to_string(at) + ": " + why);
  };
  broken(broken_at_, broken_why_);
  if (dropped_.load() > 0)
    broken(first_drop_.load(), std::to_string(dropped_.load()) + " blocks were dropped (the disk did not keep up)");
  if (late_blocks_ > 0)
    r.notes.push_back(std::to_string(late_blocks_) +
                      " late blocks, which skipped the objects, are in the scores as !disable and !enable");
  for (std::size_t b = 0; b < boxes_.size(); ++b) {
    const BoxFiles& f = boxes_[b];
    r.files.push_back(f.in.name), r.files.push_back(f.out.name), r.files.push_back(f.score.name);
    if (r.reproducible == 0) continue;
    std::string render = f.in.name.substr(0, f.in.name.size() - std::strlen("-in.wav")) + "-render.wav";
    // Picks a name not in use: "take-render.wav", then "take-render-2.wav", and so on.
    for (int n = 2; std::filesystem::exists(render); ++n)
      render = f.in.name.substr(0, f.in.name.size() - std::strlen("-in.wav")) + "-render-" + std::to_string(n) + ".wav";
    std::string c = "norvakit render " + shell_word(f.text) + " --sr " + std::to_string(rate_) + " --block " +
                    std::to_string(period_) + " --chain 64 --samples " + std::to_string(r.reproducible);
    for (const std::string& p : module_paths) c += " --path " + shell_word(p);
    // Ports without a connection get no --in. File channels count from 1: port 0, feeding inlet 2,
    // becomes "2=take-in.wav:1".
    for (std::size_t p = 0; p < f.connected.size(); ++p)
      if (f.connected[p])
        c += " --in " + shell_word(std::to_string(f.port_inlets[p]) + "=" + f.in.name + ":" + std::to_string(p + 1));
    c += " --score " + shell_word(f.score.name) + " -o " + shell_word(render);
    r.commands.push_back(c);
    bool all = true;
    // True when channel k holds outlet k throughout. For outlet numbers 0 and 2 it is false, and
    // the note lists "1,3", since a render's channels would not line up with the recorded ones.
    for (std::size_t k = 0; k < f.outlet_numbers.size(); ++k) all = all && f.outlet_numbers[k] == int(k);
    if (!all) {
      std::string list;
      for (int k : f.outlet_numbers) list += (list.empty() ? "" : ",") + std::to_string(k + 1);
      r.notes.push_back(f.out.name + " holds outlets " + list + " only: those channels of " + render);
    }
  }
  return r;
}

}  // namespace norvakit::live
