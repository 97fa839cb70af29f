#include "engine/cursor.h"

#include <algorithm>

namespace norvakit::engine {
namespace {

// The block, counted from the one at `start` (0), that a sample falls in:
// negative for the blocks before it.
long long block_of(long sample, long long start, long length) {
  const long long d = sample - start;
  return d >= 0 ? d / length : -((-d + length - 1) / length);
}

}  // namespace

ScoreCursor::ScoreCursor(const std::vector<ScoreEvent>& events, long end) : base_(events.data()) {
  for (const ScoreEvent& e : events)
    if (e.sample < end) due_.push_back(&e);
  std::stable_sort(due_.begin(), due_.end(),
                   [](const ScoreEvent* a, const ScoreEvent* b) { return a->sample < b->sample; });
}

void ScoreCursor::before_block(long long start, long length, Delivery& to) {
  for (std::size_t i = 0; i < lines_.size() && start > 0;) {
    const ScoreEvent& l = *lines_[i];
    const double fraction = static_cast<double>(start - l.sample) / static_cast<double>(l.length);
    to.send(l, line_message(l, fraction));
    if (fraction >= 1.0) {
      to.finished(l);
      lines_.erase(lines_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  const auto first = due_.begin() + static_cast<long>(next_);
  const auto last = std::find_if(first, due_.end(), [&](const ScoreEvent* e) { return e->sample - start >= length; });
  std::sort(first, last, [&](const ScoreEvent* a, const ScoreEvent* b) {
    const long long ba = block_of(a->sample, start, length), bb = block_of(b->sample, start, length);
    return ba != bb ? ba < bb : a - base_ < b - base_;
  });
  for (auto it = first; it != last; ++it) {
    const ScoreEvent& e = **it;
    switch (e.kind) {
      case ScoreEvent::Send:
        to.send(e, e.message);
        to.finished(e);
        break;
      case ScoreEvent::Line:
        to.send(e, e.message);
        lines_.push_back(&e);
        break;
      case ScoreEvent::Disable:
      case ScoreEvent::Enable: to.set_disabled(e.kind == ScoreEvent::Disable); break;
      case ScoreEvent::Hold:
      case ScoreEvent::Release:
      case ScoreEvent::Connect:
      case ScoreEvent::Disconnect:
      case ScoreEvent::Block: to.take_event(e); break;
    }
  }
  next_ = static_cast<std::size_t>(last - due_.begin());
}

}  // namespace norvakit::engine
