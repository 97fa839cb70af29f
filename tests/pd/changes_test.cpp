// Objects of the family inside a running Pd while the patch changes under
// them: position signals (NaN and infinities among them) connected and
// disconnected while DSP runs, the block size, overlap and resampling of
// their subpatch changed by block~'s set, the sample rate changed through
// Pd's audio settings, DSP stopped and restarted, the chain switched. Every
// outlet sample must be finite, and neither Pd nor a sanitizer may report
// anything.
//
// The outlets are recorded into arrays beside the box, which keep every
// sample whatever the block, and written to a file by soundfiler, which Pd
// does before it reads its next message. tabwrite~ stores NaN and
// infinities as 0, so each outlet is also recorded as x * 0 + 1: 1 where x
// is finite, 0 where it is not. (writesf~ would keep them, but in batch
// mode it loses whole files to its disk thread, and it overruns its buffer
// when the block grows while it records.)
#include "tests/support/patch.h"
#include "tests/pd/pd_run.h"

#include <cmath>
#include <set>
#include <utility>

namespace {

namespace fs = std::filesystem;

// Samples between two changes, at the sample rate of the moment.
constexpr int STEP = 4096;

// Objects of the subpatch "run", in order.
const char* const kRunObjects[] = {
    "block~ 64",         // 0
    "r norvakit-blk",    // 1
    nullptr,             // 2: the box under test
    "osc~ 441",          // 3: the source
    "osc~ 3",            // 4: sweeps [-1, 1]
    "phasor~ 0.7",       // 5
    "*~ 1440",           // 6: angles over four turns
    "noise~",            // 7
    "sig~ 0",            // 8
    "sig~ 1e+30",        // 9
    "sig~ 1e+38",        // 10
    "*~ 1e+38",          // 11: +infinity
    "*~ -1",             // 12: -infinity
    "-~",                // 13: infinity minus infinity, NaN
};                       // then the recorders
// The objects whose outlet carries a signal a patch may put on an inlet.
constexpr int SWEEP = 4, ANGLES = 6, NOISE = 7, ZERO = 8, HUGE_ = 9, INF = 11, MINUS_INF = 12, NAN_ = 13;
constexpr int BOX = 2, SOURCE = 3;

// The changes made to a running patch, as message box texts.
class Script {
 public:
  explicit Script(std::string canvas) : canvas_(std::move(canvas)) {}

  Script& connect(int from, int inlet) {
    if (links_.insert({from, inlet}).second) add(canvas_ + " connect " + link(from, inlet));
    return *this;
  }
  Script& disconnect(int from, int inlet) {
    if (links_.erase({from, inlet})) add(canvas_ + " disconnect " + link(from, inlet));
    return *this;
  }
  Script& disconnect_all(int inlet) {
    std::set<std::pair<int, int>> now = links_;
    for (const auto& [from, in] : now)
      if (in == inlet) disconnect(from, in);
    return *this;
  }
  Script& block(const std::string& args) { return add("norvakit-blk set " + args); }
  // Pd's audio settings: no devices, this sample rate.
  Script& rate(int hz) {
    return add("pd audio-dialog 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 " + std::to_string(hz) + " 25 0 64");
  }
  Script& chain(int bits) { return add("norvakit chain " + std::to_string(bits)); }
  Script& restart() { return add("pd dsp 0").add("pd dsp 1"); }
  // Ends the changes made at this moment; the next ones come STEP samples on.
  Script& step() {
    steps_.push_back(current_);
    current_.clear();
    return *this;
  }
  const std::vector<std::string>& steps() const { return steps_; }
  std::string log() const {
    std::string out;
    for (std::size_t i = 0; i < steps_.size(); ++i) out += "step " + std::to_string(i) + ":" + steps_[i] + "\n";
    return out;
  }

 private:
  Script& add(const std::string& message) {
    current_ += " \\; " + message;
    return *this;
  }
  static std::string link(int from, int inlet) {
    return std::to_string(from) + " 0 " + std::to_string(BOX) + " " + std::to_string(inlet);
  }

  std::string canvas_;
  std::set<std::pair<int, int>> links_;
  std::string current_;
  std::vector<std::string> steps_;
};

// What happens to one box: hostile position signals on every position
// inlet in turn, its sources cut and restored, under every block size,
// overlap, resampling, sample rate and chain change in between.
Script script_for(bool poly, int inlets) {
  // poly.halmo~ takes its positions by messages: its inlet 0, which takes
  // no signal, gets the hostile ones, its sources the others.
  std::vector<int> positions, sources;
  for (int i = 0; i < inlets; ++i) ((poly ? i > 0 : i == 0) ? sources : positions).push_back(i);
  Script s("pd-run");
  for (int i : sources) s.connect(SOURCE, i);
  s.step();
  for (int p : positions) s.connect(SWEEP, p);
  s.step();
  s.block("1").step();
  s.disconnect(SWEEP, positions[0]).connect(NAN_, positions[0]).step();
  s.rate(1).step();
  s.block("4096").step();
  s.disconnect(NAN_, positions[0]).connect(INF, positions[0]);
  s.disconnect_all(positions.back()).connect(MINUS_INF, positions.back()).step();
  s.rate(192000).step();
  s.block("64 4").step();
  s.chain(32).step();
  s.block("128 1 2").step();
  for (int p : positions) s.disconnect_all(p).connect(HUGE_, p);
  for (int i : sources) s.disconnect(SOURCE, i);
  s.step();
  s.restart().step();
  for (int i : sources) s.connect(SOURCE, i);
  s.disconnect_all(positions[0]).connect(ANGLES, positions[0]).rate(8000).block("64 1 0.5").step();
  s.chain(64).connect(NOISE, sources[0]).connect(ZERO, positions.back()).step();
  for (int p : positions) s.disconnect_all(p);
  s.block("64 1 1").rate(48000).step();
  s.step();
  return s;
}

// Samples each array holds: more than the steps can record, four times
// over for the overlapped subpatch.
constexpr int ARRAY = 1 << 19;

struct Outcome {
  std::vector<std::string> lines;  // less the module's banner
  long recorded = 0;               // samples in each array
  std::vector<std::vector<float>> outlets, finite;
  std::string script;
};

Outcome run_live(const std::string& box_text, int rate) {
  patch::use_build_modules();
  int inlets, outlets;
  std::string class_name;
  {
    patch::Box box(box_text, rate);
    inlets = box.inlets();
    outlets = box.outlets();
    class_name = box.instance().class_name;
  }
  Outcome out;
  const std::string dir = pdrun::fresh_folder();
  EXPECT_FALSE(dir.empty());
  const Script script = script_for(class_name.rfind("poly.", 0) == 0, inlets);
  out.script = script.log();

  pdrun::PdPatch inner;
  for (std::size_t i = 0; i < std::size(kRunObjects); ++i)
    inner.object(static_cast<int>(i) == BOX ? box_text : kRunObjects[i]);
  inner.connect(1, 0, 0, 0);
  inner.connect(5, 0, 6, 0);
  inner.connect(10, 0, 11, 0);
  inner.connect(11, 0, 12, 0);
  inner.connect(11, 0, 13, 0);
  inner.connect(11, 0, 13, 1);
  // "seen" records 1 for every sample recorded; then each outlet, and 1
  // where it is finite.
  const int start = inner.object("r norvakit-rec");
  std::vector<std::string> arrays{"seen"};
  const int seen = inner.object("tabwrite~ seen");
  inner.connect(inner.object("sig~ 1"), 0, seen, 0);
  inner.connect(start, 0, seen, 0);
  for (int k = 0; k < outlets; ++k) {
    const std::string o = "o" + std::to_string(k), f = "f" + std::to_string(k);
    const int raw = inner.object("tabwrite~ " + o), times0 = inner.object("*~ 0"), plus1 = inner.object("+~ 1"),
              flag = inner.object("tabwrite~ " + f);
    inner.connect(BOX, k, raw, 0);
    inner.connect(BOX, k, times0, 0);
    inner.connect(times0, 0, plus1, 0);
    inner.connect(plus1, 0, flag, 0);
    inner.connect(start, 0, raw, 0);
    inner.connect(start, 0, flag, 0);
    arrays.push_back(o);
    arrays.push_back(f);
  }

  pdrun::PdPatch p;
  p.subpatch("run", inner);
  std::string names;
  for (const std::string& a : arrays) {
    p.object("table " + a + " " + std::to_string(ARRAY));
    names += " " + a;
  }
  const int load = p.object("loadbang");
  const int on = p.message("\\; norvakit-rec bang \\; pd dsp 1");
  p.connect(load, 0, on, 0);
  int previous = load;
  for (const std::string& step : script.steps()) {
    const int wait = p.object("delay " + std::to_string(STEP) + " 1 samp");
    const int split = p.object("t b b");
    p.connect(previous, 0, wait, 0);
    p.connect(wait, 0, split, 0);
    if (!step.empty()) p.connect(split, 1, p.message(step.substr(1)), 0);
    previous = split;
  }
  p.connect(previous, 0, write_and_quit(p, dir, names), 0);
  std::ofstream(dir + "/live.pd") << p.text();

  const std::vector<std::string> lines = pdrun::run_pd(dir, {dir + "/live.pd"}, rate);
  const std::size_t banner = embedded::load_lines(class_name).size();
  // Less soundfiler's report of the file it wrote.
  for (std::size_t i = banner; i < lines.size(); ++i)
    if (lines[i].rfind(dir, 0) != 0) out.lines.push_back(lines[i]);
  const std::vector<std::vector<float>> channels = pdrun::read_wave(dir + "/out.wav");
  if (channels.size() == arrays.size()) {
    while (out.recorded < ARRAY && channels[0][static_cast<std::size_t>(out.recorded)] == 1.0f) ++out.recorded;
    for (int k = 0; k < outlets; ++k) {
      out.outlets.push_back(channels[static_cast<std::size_t>(1 + 2 * k)]);
      out.finite.push_back(channels[static_cast<std::size_t>(2 + 2 * k)]);
    }
  }
  if (!testing::Test::HasFailure()) fs::remove_all(dir);
  return out;
}

struct Live {
  const char* box;
  int rate;  // Pd's sample rate at start
};

void PrintTo(const Live& l, std::ostream* os) { *os << l.box << " from " << l.rate << " Hz"; }

class LiveInPd : public testing::TestWithParam<Live> {};

TEST_P(LiveInPd, OutletsStayFiniteAndNothingIsReported) {
  const Outcome o = run_live(GetParam().box, GetParam().rate);
  SCOPED_TRACE(o.script);
  EXPECT_EQ(o.lines, std::vector<std::string>{});
  ASSERT_FALSE(o.outlets.empty()) << "nothing recorded";
  // Every step ran, and the arrays held all of it.
  EXPECT_GE(o.recorded, 8L * STEP);
  EXPECT_LT(o.recorded, ARRAY);
  double energy = 0.0;
  for (std::size_t k = 0; k < o.outlets.size(); ++k) {
    long bad = 0, first = -1;
    for (long i = 0; i < o.recorded; ++i) {
      const std::size_t s = static_cast<std::size_t>(i);
      if (o.finite[k][s] != 1.0f) {
        if (first < 0) first = i;
        ++bad;
      }
      energy += static_cast<double>(o.outlets[k][s]) * o.outlets[k][s];
    }
    EXPECT_EQ(bad, 0) << "outlet " << k << ": first at sample " << first << " of " << o.recorded;
  }
  EXPECT_GT(energy, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Boxes, LiveInPd,
                         testing::Values(Live{"orvel~ 8 p", 48000}, Live{"orvel~ 5 c 0.5 0", 44100},
                                         Live{"halmo~ 6 p", 48000}, Live{"halmo~ 4 c 0.01 100", 96000},
                                         Live{"octel~ c", 48000}, Live{"octel~ s", 22050},
                                         Live{"poly.halmo~ 3 8", 48000}, Live{"poly.halmo~ 2 4 p 0.3 0", 44100},
                                         Live{"poly.orvel~ 3 8", 48000}),
                         [](const testing::TestParamInfo<Live>& info) {
                           return patch::name_of(info.param.box) + "_" + std::to_string(info.param.rate);
                         });

}  // namespace

namespace {

// A number held on a right inlet reaches the plug-in when it changes. A NaN
// (here from snapshot~ of a NaN signal) is refused with one error line, and
// the same NaN held over the next blocks is no change.
TEST(HeldNumbers, ANaNOnAPositionInletIsDeliveredOnce) {
  struct Case {
    const char* box;
    const char* class_name;
    int inlet;
  } cases[] = {{"orvel~ 4 p", "orvel~", 2}, {"halmo~ 4 c", "halmo~", 1}, {"octel~ c", "octel~", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    const std::string dir = pdrun::fresh_folder();
    pdrun::PdPatch p;
    const int load = p.object("loadbang");
    const int box = p.object(c.box);
    p.connect(p.object("osc~ 441"), 0, box, 0);
    const int big = p.object("sig~ 1e+38"), inf = p.object("*~ 1e+38"), nan = p.object("-~");
    const int snap = p.object("snapshot~");
    p.connect(big, 0, inf, 0);
    p.connect(inf, 0, nan, 0);
    p.connect(inf, 0, nan, 1);
    p.connect(nan, 0, snap, 0);
    p.connect(snap, 0, box, c.inlet);
    const int take = p.object("delay 256 1 samp"), end = p.object("delay 4096 1 samp");
    p.connect(load, 0, p.message("\\; pd dsp 1"), 0);
    p.connect(load, 0, take, 0);
    p.connect(take, 0, snap, 0);
    p.connect(load, 0, end, 0);
    p.connect(end, 0, p.message("\\; pd quit"), 0);
    std::ofstream(dir + "/held.pd") << p.text();
    const std::vector<std::string> errors = pdrun::errors_in(pdrun::run_pd(dir, {dir + "/held.pd"}, 48000));
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(errors[0].rfind(std::string("error: ") + c.class_name + ": ", 0), 0u) << errors[0];
    if (!testing::Test::HasFailure()) fs::remove_all(dir);
  }
}

}  // namespace

namespace {

// Boxes made, connected, freed and made again by messages to their canvas
// while DSP runs, the chain switched between; Pd recompiles around each.
TEST(DynamicPatching, BoxesMadeAndFreedWhileDspRunsReportNothing) {
  for (const char* box : {"orvel~ 8 p", "halmo~ 4 c", "octel~ s", "poly.halmo~ 3 8", "poly.orvel~ 3 8"}) {
    SCOPED_TRACE(box);
    const std::string dir = pdrun::fresh_folder();
    const std::string make = std::string(" \\; pd-dyn obj 10 60 ") + box +
                             " \\; pd-dyn connect 0 0 2 0 \\; pd-dyn connect 0 0 2 1 \\; pd-dyn connect 1 0 2 2";
    pdrun::PdPatch inner;
    inner.object("osc~ 441");
    inner.object("osc~ 3");
    pdrun::PdPatch p;
    p.subpatch("dyn", inner);
    const int load = p.object("loadbang");
    const int first = p.object("delay 1024 1 samp"), second = p.object("delay 4096 1 samp"),
              end = p.object("delay 8192 1 samp");
    p.connect(load, 0, p.message("\\; pd dsp 1" + make), 0);
    p.connect(load, 0, first, 0);
    p.connect(load, 0, second, 0);
    p.connect(load, 0, end, 0);
    p.connect(first, 0, p.message("\\; pd-dyn disconnect 0 0 2 0 \\; norvakit chain 32"), 0);
    // Freed with the whole canvas, sources included, then all made again.
    p.connect(second, 0,
              p.message("\\; pd-dyn clear \\; pd-dyn obj 10 10 osc~ 441 \\; pd-dyn obj 10 30 osc~ 3" + make +
                        " \\; norvakit chain 64"),
              0);
    p.connect(end, 0, p.message("\\; pd-dyn clear \\; pd quit"), 0);
    std::ofstream(dir + "/dyn.pd") << p.text();
    const std::vector<std::string> lines = pdrun::run_pd(dir, {dir + "/dyn.pd"}, 48000);
    const std::string class_name = embedded::parse_atoms(box).at(0).a_w.w_sym->s_name;
    patch::Box loaded(box);  // the module's banner, to leave out
    const std::size_t banner = embedded::load_lines(class_name).size();
    ASSERT_GE(lines.size(), banner);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(banner), lines.end()),
              std::vector<std::string>{});
    if (!testing::Test::HasFailure()) fs::remove_all(dir);
  }
}

}  // namespace
