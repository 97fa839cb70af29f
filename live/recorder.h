// `norvakit live --record PREFIX`: what each box's inlets received and
// what its outlets sent, as float sound files, and every message it was
// given, at the sample where it took effect, as a score in the render's
// format. A writer thread of its own writes them, fed by two lock-free
// rings: the audio thread's blocks and the message thread's events. From
// the score and the inputs, `norvakit render` gives the outlets again, bit
// for bit; commands() says how.
#pragma once

#include "live/ring.h"
#include "embedded/hostcore/hostcore.h"
#include "engine/output.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace norvakit::live {

class Engine;

// A message as a score line writes it after its time: "inN SELECTOR
// ATOMS", floats with 9 digits and a point so that the host's parser
// reads back the same atoms. False when it cannot (a float that is not
// finite, a symbol with a space, a '#', or that reads as a number): the
// text is then only for a comment.
bool score_text(int inlet, const embedded::Message& message, std::string* text);

class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The files for the engine's boxes and their ports: one box gives
  // PREFIX-in.wav, PREFIX-out.wav and PREFIX-score.txt, several give
  // PREFIX-B-in.wav... (B from 1). Refused when one of them exists, is a
  // link (even to nothing), or is a file the run reads (`reads`: option
  // and path). Starts the writer.
  bool open(const std::string& prefix, const Engine& engine,
            const std::vector<std::pair<std::string, std::string>>& reads, std::string* error);

  // Message thread, with the gap open: the next block that runs the
  // objects is the recording's first, with the connections as the boxes
  // are compiled now; or the block before was its last.
  void start(const Engine& engine);
  void stop();
  // Message thread: a message applied to box `box` in the gap before the
  // block that starts at engine frame `frame`.
  void message(int box, long long frame, int inlet, const embedded::Message& message);
  void disabled(int box, long long frame, bool disabled);
  // Message thread, audio side held: input port `port` of box `box` was
  // connected or disconnected, and the chain recompiled, before the block
  // at `frame`; the render makes the same recompile there.
  void connection(int box, long long frame, int port, bool connected);
  // The server's period callback, with the engine's objects() held: from
  // the block at `frame` on, blocks are `frames` long and the chains
  // recompiled for them.
  void resized(long long frame, uint32_t frames);
  // The server's rate callback: a render runs at one rate, so the take ends
  // with the last block at the old one, and the result says so.
  void rate_changed(uint32_t rate);

  // Audio thread, one block, when on(): begin (false: the writer is behind
  // and the block is dropped), then for each box in order what the block
  // did to it (box()), its input ports and its outlets, frames samples
  // each, then end.
  // What a block did to a box: ran its object; skipped it, late, repeating
  // its last outlets (the render's !disable for that block); or wrote
  // silence, held for a recompile or left uncompiled (the render's !hold
  // up to its !release).
  enum BlockKind : uint32_t { kRan, kLate, kSilent };
  // `ran`: the block ran the objects; `frame`: the engine's frame at its
  // start.
  bool on(bool ran, long long frame) {
    const int state = state_.load(std::memory_order_acquire);
    if (state == kArmed && ran) {
      start_frame_.store(frame, std::memory_order_release);
      state_.store(kOn, std::memory_order_release);
      return true;
    }
    return state == kOn;
  }
  bool begin(uint32_t frames);
  void box(BlockKind kind) { audio_->put(&kind, sizeof kind); }
  void put(const float* samples, uint32_t n) { audio_->put(samples, sizeof(float) * n); }
  void put(const double* samples, uint32_t n);  // rounded to floats
  void put_zeros(uint32_t n);
  void end() { audio_->commit(); }

  // After stop() (or the server's end): waits for the writer, closes the
  // files and names them without replacing anything: a file that appeared
  // at a name during the run stays, and the take keeps its temporary name
  // (said in the result's warnings). A take cut by a full disk is named PREFIX-in-cut.wav
  // and so on. False with the reason when one cannot be written.
  bool finish(std::string* error);
  // Then: one `norvakit render` command per box, and warnings about what
  // it cannot give again (from where the run stopped being reproducible).
  struct Result {
    std::vector<std::string> commands, warnings, files, notes;
    long long frames = 0, reproducible = 0;
  };
  Result result(const std::vector<std::string>& module_paths) const;

 private:
  struct BoxFiles {
    std::string text;
    int inputs = 0, outlets = 0;
    std::vector<int> port_inlets;      // the inlet of each input port
    std::vector<bool> connected;       // per input port, at the start
    std::vector<bool> ever;            // per input port, at the start or since
    std::vector<int> outlet_numbers;   // from 0, the outlets recorded
    engine::OutputTarget in, out, score;
    std::string in_name, out_name, score_name;  // as kept, once finished
  };
  struct Event {
    int box;         // -1: the recording stops being reproducible here
    long long sample;
    std::string text;  // a score line without its time
    int late = 0;      // 1, 2: the !disable and !enable around a late block
  };
  void push(int box, long long sample, const std::string& text);
  void write_loop();
  bool write_block(uint32_t frames);
  bool reserve_block(uint32_t frames);
  void cut(const std::string& file);
  void flush_events(bool all);
  long long sample_of(long long frame) const;

  std::vector<BoxFiles> boxes_;
  long rate_ = 0;
  uint32_t period_ = 0;
  std::size_t channels_ = 0;  // over all boxes
  std::unique_ptr<ByteRing> audio_, events_;
  enum { kIdle, kArmed, kOn, kStopped };
  std::atomic<int> state_{kIdle};
  std::atomic<bool> stopping_{false};
  std::atomic<long long> start_frame_{-1};
  std::atomic<long long> dropped_{0}, first_drop_{-1};  // blocks, and the recording's sample
  long long recorded_ = 0;  // audio thread: frames put in the ring
  std::thread writer_;

  // The writer's own.
  struct Files;
  std::unique_ptr<Files> files_;
  std::vector<Event> pending_;
  long long written_ = 0, broken_at_ = -1, late_blocks_ = 0;
  uint32_t block_ = 0;    // the block size the score gives at written_
  std::vector<bool> holding_;  // per box: the last block written held it
  std::atomic<uint32_t> new_rate_{0};  // the rate the server changed to, which ended the take
  bool cut_ = false;  // the disk filled: nothing after written_ is kept
  std::vector<std::string> taken_;  // names that something took during the run
  std::vector<bool> user_disabled_;  // per box, as the score events written so far leave it
  std::string broken_why_, write_error_;
};

}  // namespace norvakit::live
