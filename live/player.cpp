#include "live/player.h"

namespace norvakit::live {

using namespace norvakit::engine;
namespace {

struct ToBox : ScoreCursor::Delivery {
  Engine& engine;
  int box;
  ToBox(Engine& e, int b) : engine(e), box(b) {}
  void send(const ScoreEvent& e, const std::string& message) override {
    engine.send(box, e.inlet, embedded::parse_message(message));
  }
  void set_disabled(bool disabled) override { engine.set_disabled(box, disabled); }
  void take_event(const ScoreEvent&) override {}  // refused by load()
};

}  // namespace

bool ScorePlayer::load(const std::string& path, long sample_rate, const embedded::Instance& object,
                       std::string* error) {
  if (!read_score(path, sample_rate, LONG_MAX, &events_, nullptr, error)) return false;
  for (const ScoreEvent& e : events_) {
    // A take's own events: live makes its connections, holds and periods.
    if (e.kind != ScoreEvent::Send && e.kind != ScoreEvent::Line && e.kind != ScoreEvent::Disable &&
        e.kind != ScoreEvent::Enable) {
      *error = e.where + ": a recording's event, which only a render replays (live takes messages, !disable and "
                         "!enable)";
      return false;
    }
    if (e.inlet >= object.inlets) {
      *error = (e.inlet_where.empty() ? e.where : e.inlet_where) + ": " + object.class_name + " has no inlet " +
               std::to_string(e.inlet) + " (inlets 0.." + std::to_string(object.inlets - 1) + ")";
      return false;
    }
  }
  cursor_ = std::make_unique<ScoreCursor>(events_);
  return true;
}

void ScorePlayer::before_block(Engine& engine, int box, long long start, long period) {
  if (!cursor_) return;
  ToBox to(engine, box);
  cursor_->before_block(start, period, to);
}

}  // namespace norvakit::live
