// Where a score's playback stands: which events are due before a block, in
// which order, and which lines still run. The render and the live player
// both play through it, so that a take replays as it was played.
#pragma once

#include "engine/score.h"

#include <climits>
#include <string>
#include <vector>

namespace norvakit::engine {

class ScoreCursor {
 public:
  // What a host does with the events; called on the thread that owns the
  // object's messages, between its blocks.
  struct Delivery {
    virtual ~Delivery() = default;
    // The event's message, or a line's step, for event.inlet.
    virtual void send(const ScoreEvent& event, const std::string& message) = 0;
    // The event sends no more: a message once sent, a line after its last step.
    virtual void finished(const ScoreEvent&) {}
    virtual void set_disabled(bool disabled) = 0;
    // A recording's host events: !hold, !release, !connect, !disconnect and
    // !block (the caller gives the length that a !block makes).
    virtual void take_event(const ScoreEvent& event) = 0;
  };

  // `events` in file order, kept by reference: they outlive the cursor.
  // Events at or past `end` are left out.
  explicit ScoreCursor(const std::vector<ScoreEvent>& events, long end = LONG_MAX);

  // Before the block of `length` samples (at least 1) that starts at
  // `start`: each running line steps to the block's first sample (not
  // before the first block), then the events due before the block's end are
  // delivered. Those of one block go in file order; events of blocks
  // already past (a late caller) go first, by the block they fell in, as
  // counted back from `start`. Time-0 events alone, before the first block:
  // before_block(0, 1).
  void before_block(long long start, long length, Delivery& to);
  bool done() const { return next_ == due_.size() && lines_.empty(); }

 private:
  const ScoreEvent* base_;                // the file's first event, for file order
  std::vector<const ScoreEvent*> due_;    // by sample, then file order
  std::vector<const ScoreEvent*> lines_;  // running, oldest first
  std::size_t next_ = 0;
};

}  // namespace norvakit::engine
