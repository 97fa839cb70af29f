/*
 * Plays a score by walking a time-sorted list once: load fills it, then each before_block call
 * steps the running lines and sends what has come due. due_ and lines_ point into events_, which
 * must stay unchanged after load.
 */
#include "live/player.h"

#include <algorithm>

namespace norvakit::live {

bool ScorePlayer::load(const std::string& path, long sample_rate, const embedded::Instance& object,
                       std::string* error) {
  if (!read_score(path, sample_rate, LONG_MAX, &events_, nullptr, error)) return false;
  for (const ScoreEvent& e : events_)
    if (e.inlet >= object.inlets) {
      *error = (e.inlet_where.empty() ? e.where : e.inlet_where) + ": " + object.class_name + " has no inlet " +
               std::to_string(e.inlet) + " (inlets 0.." + std::to_string(object.inlets - 1) + ")";
      return false;
    }
  for (const ScoreEvent& e : events_) due_.push_back(&e);
  std::stable_sort(due_.begin(), due_.end(),
                   [](const ScoreEvent* a, const ScoreEvent* b) { return a->sample < b->sample; });
  return true;
}

void ScorePlayer::before_block(Engine& engine, int box, long long start, long period) {
  for (std::size_t i = 0; i < lines_.size() && start > 0;) {
    const ScoreEvent& l = *lines_[i];
    // For a line from sample 1000 with length 4800, start 3400 gives 0.5; from 5800 on it is 1,
    // and the line is dropped after that last message.
    const double fraction = std::min(1.0, double(start - l.sample) / double(l.length));
    engine.send(box, l.inlet, embedded::parse_message(line_message(l, fraction)));
    if (fraction >= 1.0) lines_.erase(lines_.begin() + long(i));
    else ++i;
  }
  // With start 512 and period 256, an event at 767 is sent now and one at 768 waits.
  for (; next_ < due_.size() && due_[next_]->sample - start < period; ++next_) {
    const ScoreEvent& e = *due_[next_];
    switch (e.kind) {
      case ScoreEvent::Send: engine.send(box, e.inlet, embedded::parse_message(e.message)); break;
      case ScoreEvent::Line:
        engine.send(box, e.inlet, embedded::parse_message(e.message));
        // Stepped from the next block on, as the loop over running lines is already past.
        lines_.push_back(&e);
        break;
      case ScoreEvent::Disable:
      case ScoreEvent::Enable: engine.set_disabled(box, e.kind == ScoreEvent::Disable); break;
    }
  }
}

}  // namespace norvakit::live
