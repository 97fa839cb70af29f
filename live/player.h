// A score (the render's format) played in real time to one box, on the
// message thread: its events land in the gap before the block that
// contains their time, its lines step once per block.
#pragma once

#include "live/engine.h"
#include "embedded/runtime/runtime.h"
#include "engine/cursor.h"
#include "engine/score.h"

#include <memory>
#include <string>
#include <vector>

namespace norvakit::live {

class ScorePlayer {
 public:
  // Reads the score at this rate and checks its inlets against the object.
  // False with "FILE:LINE:COLUMN: why" or "cannot read score PATH: why".
  bool load(const std::string& path, long sample_rate, const embedded::Instance& object, std::string* error);
  // Before the block that starts at frame `start`, `period` frames long:
  // the running lines, then the events due in it (those of blocks that the
  // thread missed, late, first), through the engine, with its gap open.
  void before_block(Engine& engine, int box, long long start, long period);
  bool done() const { return !cursor_ || cursor_->done(); }

 private:
  std::vector<engine::ScoreEvent> events_;
  std::unique_ptr<engine::ScoreCursor> cursor_;
};

}  // namespace norvakit::live
