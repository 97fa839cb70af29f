// orvel~ on an octagon in headless Ardour (ardour7-lua) on a JACK server of
// the test's own: a mono track fed a constant 1 by the test's client, the
// angle automated in steps, or in ramps, over three seconds, exported; then
// the session saved, opened again and exported once more.
//
// Ardour gives a plug-in a new control value at the start of a process
// cycle (here JACK's 64 frames) and reads its automation on its grid of
// ticks (1/1920 beat of its default 120 bpm: 12.5 samples at 48 kHz), each
// position rounded to the nearest tick. A step lands on the first cycle
// whose first frame's tick is past the step's own: the first cycle after
// it, or one later when both round to the same tick (a step on a cycle's
// first frame, or a few samples before it). norvakit render of the box on
// the plug-in's chain (32-bit), one sample a block, with the steps at those
// samples gives the export's samples bit for bit, past the first 10 ms:
// Ardour's instance had run (and ended its fade-in from silence) before the
// export began, the render's object starts there.
//
// A ramp reaches the plug-in as one value a cycle, the ramp's value at the
// cycle's first frame's tick; a point of the ramp inside a cycle splits it,
// the rest of the cycle run at the point's value. With Ardour's default
// flushing of denormals, a gain's last glide steps (below 1e-38) were cut
// short: the test's settings turn that off, and the samples are the render's.
#include "tests/lv2/hosts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace norvakit::lv2_test {
namespace {

constexpr long kPeriod = 64;  // the fixture's JACK period
constexpr long kFrames = 3 * 48000;
constexpr long kSettled = 1024;  // past a new object's fade-in
constexpr const char* kCustom = "a_setpos 80 130 170 230 280 320 10 50";
using Points = std::vector<std::pair<long, double>>;
const Points kSteps = {{0, 0}, {10000, 90}, {30030, 200}, {48000, 150}, {70000, 300}, {130007, 45}};
// Held, up for a second, down for less; the inner points off the tick grid
// and inside a cycle, each rounding to a whole sample (58000, 100000).
const Points kRamps = {{0, 0}, {10006, 0}, {58001, 180}, {100003, 45}};
constexpr double kTick = 12.5;  // samples

double tick(double sample) { return std::floor(sample / kTick + 0.5); }

// The angle of each step from the first cycle whose first frame's tick is
// past the step's (the first from the start).
Points steps_by_cycle() {
  Points out;
  for (const auto& [at, degrees] : kSteps) {
    long start = (at + kPeriod - 1) / kPeriod * kPeriod;
    while (at > 0 && tick(double(start)) <= tick(double(at))) start += kPeriod;
    out.push_back({start, degrees});
  }
  return out;
}

// What Ardour hands the plug-in of the ramps through kRamps: each cycle's
// value at its first frame, or with `on_ticks` false at the exact frame.
Points ramps_by_cycle(bool on_ticks) {
  const auto grid = [&](double sample) { return on_ticks ? tick(sample) : sample / kTick; };
  std::vector<std::pair<double, double>> points;
  for (const auto& [at, degrees] : kRamps) points.push_back({grid(double(at)), degrees});
  const auto value = [&](double x) {
    if (x >= points.back().first) return points.back().second;
    std::size_t i = 1;
    while (points[i].first <= x) ++i;
    const auto [x0, y0] = points[i - 1];
    const auto [x1, y1] = points[i];
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
  };
  Points out;
  for (long start = 0; start < kFrames; start += kPeriod) {
    out.push_back({start, value(grid(double(start)))});
    for (const auto& [x, degrees] : points)
      if (on_ticks && x * kTick > start && x * kTick < start + kPeriod) out.push_back({long(x * kTick), degrees});
  }
  return out;
}

class Ardour : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (!installed("ardour7-lua")) GTEST_SKIP() << "ardour7-lua is not installed";
    // Ardour with a sanitizer's runtime preloaded did not finish its export
    // in 90 s.
    if (sanitized()) GTEST_SKIP() << "not with a sanitized bundle";
    // Ardour's settings in the test's folder, with an export preset of
    // 32-bit float WAV (a format Ardour ships).
    env_.push_back({"HOME", dir_.string()});
    env_.push_back({"XDG_CONFIG_HOME", (dir_ / "config").string()});
    fs::create_directories(dir_ / "config" / "ardour7" / "export");
    std::ofstream(dir_ / "config" / "ardour7" / "export" / "norvakit.preset")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ExportPreset id=\"6e1b3c1e-6f0a-4c3e-9b1d-0a6b2f9c8d41\" name=\"norvakit float\">\n"
           "  <ExportFormat id=\"20b4ab09-6452-4cb3-bd66-b921cdbd2942\"/>\n"
           "  <ExportFilename><Folder relative=\"1\" path=\"export\"/>"
           "<Field name=\"timespan\" enabled=\"1\"/></ExportFilename>\n"
           "</ExportPreset>\n";
    // Ardour flushes denormals by default, which the render does not.
    std::ofstream(dir_ / "config" / "ardour7" / "config")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
           "    <Option name=\"denormal-model\" value=\"DenormalNone\"/>\n  </Config>\n</Ardour>\n";
  }

  // JACK itself was seen, in about one loaded run of the lv2 tests in ten,
  // to lose the framing of its clients' requests while Ardour set up
  // ("CheckSize error", "Unknown request" in its log) and close: Ardour
  // said "JACK HALTED" and exported nothing. Such a run is made once more
  // on a new server.
  bool server_broke(const std::string& mode) {
    const std::string log = slurp(dir_ / "jackd.log"), err = slurp(dir_ / ("ardour-" + mode + ".err"));
    return log.find("Unknown request") != std::string::npos || log.find("CheckSize error") != std::string::npos ||
           err.find("JACK HALTED") != std::string::npos;
  }

  void restart_server() {
    stop_server();
    std::error_code ec;
    fs::rename(dir_ / "jackd.log", dir_ / "jackd-broken.log", ec);
    feeds_.clear();
    captures_.clear();
    server_ = next_server_name();
    for (auto& [key, value] : env_)
      if (key == "JACK_DEFAULT_SERVER") value = server_;
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(open_tester(0));
  }

  // One ardour7-lua run of the session script; the exported samples.
  Sound session(const std::string& mode, const std::string& preset, const std::string& out,
                const Points& points = kSteps, const std::string& interpolation = "discrete") {
    const std::size_t before = env_.size();
    std::string steps;
    for (const auto& [at, degrees] : points) steps += std::to_string(at) + ":" + std::to_string(degrees) + ",";
    env_.push_back({"NVK_MODE", mode});
    env_.push_back({"NVK_SESSION_DIR", (dir_ / "session").string()});
    env_.push_back({"NVK_INPUT", "tester:feed_1"});
    env_.push_back({"NVK_STEPS", steps});
    env_.push_back({"NVK_INTERPOLATION", interpolation});
    env_.push_back({"NVK_PRESET", preset});
    env_.push_back({"NVK_SECONDS", std::to_string(double(kFrames) / 48000)});
    env_.push_back({"NVK_EXPORT_DIR", (dir_ / out).string()});
    fs::create_directories(dir_ / out);
    std::string said;
    for (int server = 1;; ++server) {
      // ardour7-lua was seen, once in a loaded full run, never to end, and
      // the same script run again then passed: one more try before failing.
      for (int attempt = 1;; ++attempt) {
        const pid_t ardour = run("ardour-" + mode, {"ardour7-lua", ARDOUR_SESSION_LUA});
        const bool ended = child::wait(ardour, 60) >= 0;
        end(ardour);
        if (ended || attempt == 2) {
          EXPECT_TRUE(ended) << "ardour7-lua did not end, twice";
          break;
        }
        if (mode == "create") fs::remove_all(dir_ / "session");
      }
      said = slurp(dir_ / ("ardour-" + mode + ".out"));
      if (said.find("exported") != std::string::npos || server == 2 || !server_broke(mode)) break;
      restart_server();
      if (HasFatalFailure()) break;
      if (mode == "create") fs::remove_all(dir_ / "session");
    }
    env_.resize(before);
    EXPECT_NE(said.find("exported"), std::string::npos) << said << slurp(dir_ / ("ardour-" + mode + ".err"));
    return read_sound(dir_ / out / "export.wav");
  }

  // norvakit render of the box fed 1, the angle taking each of `angles` at
  // its sample as the plug-in's port would: a float, sent when it changes.
  Sound render(const std::string& first, const std::string& name, const Points& angles = steps_by_cycle()) {
    std::ofstream score(dir_ / (name + ".txt"));
    if (!first.empty()) score << "0 " << first << "\n";
    score << "0 change_type p\n0 in1 1.\n";
    bool sent = false;
    float last = 0;
    for (const auto& [at, degrees] : angles) {
      if (sent && float(degrees) == last) continue;
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", double(float(degrees)));
      score << at << " in2 " << text << "\n";
      sent = true, last = float(degrees);
    }
    score.close();
    const Outcome r = finish(spawn({"render", "orvel~ 8", "--in", "0=dc:1", "--score", name + ".txt", "--block", "1",
                                    "--chain", "32", "--samples", std::to_string(kFrames), "--sr", "48000", "-q", "-o",
                                    name + ".wav"},
                                   dir_),
                             dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    return read_sound(dir_ / (name + ".wav"));
  }
};

// The samples of `a` and `b` from `from` on: how many differ, and the first.
std::string difference(const Sound& a, const Sound& b, long from) {
  if (a.info.channels != 8 || b.info.channels != 8 || a.info.frames < kFrames || b.info.frames < kFrames)
    return "not two sounds of 8 channels and " + std::to_string(kFrames) + " frames";
  long count = 0, first = -1;
  for (long t = from; t < kFrames; ++t)
    for (int k = 0; k < 8; ++k)
      if (a.at(t, k) != b.at(t, k)) {
        if (first < 0) first = t * 8 + k;
        ++count;
      }
  if (count == 0) return "";
  char values[64];
  std::snprintf(values, sizeof values, "%.9g against %.9g", double(a.at(first / 8, int(first % 8))),
                double(b.at(first / 8, int(first % 8))));
  return std::to_string(count) + " samples differ, the first at frame " + std::to_string(first / 8) + ", speaker " +
         std::to_string(first % 8 + 1) + ": " + values;
}

// The loudest speaker (from 1) at frame t.
int loudest(const Sound& s, long t) {
  int best = 0;
  for (int k = 1; k < s.info.channels; ++k)
    if (s.at(t, k) > s.at(t, best)) best = k;
  return best + 1;
}

TEST_F(Ardour, ExportSoundsAsTheRenderOfTheSameSteps) {
  ASSERT_NO_FATAL_FAILURE(open_tester(0));
  const Sound exported = session("create", "", "first");
  EXPECT_EQ(difference(exported, render("", "steps"), kSettled), "");
  // Each step puts the sound on other speakers: angle 0 between 3 and 4,
  // 90 on 1 and 2, 200 near 7, 150 near 8, 300 near 5, 45 between 2 and 3.
  std::vector<int> loudest_of_each;
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    const long until = i + 1 < kSteps.size() ? kSteps[i + 1].first : kFrames;
    loudest_of_each.push_back(loudest(exported, (kSteps[i].first + until) / 2));
  }
  std::vector<int> distinct = loudest_of_each;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 6)
      << ::testing::PrintToString(loudest_of_each);
}

// A custom layout (a user preset of the test's own, applied from Lua: Ardour
// has no way to send a patch:Set) is kept by the saved session: opened
// again with the preset gone, its export is the first one's.
TEST_F(Ardour, SavedSessionKeepsACustomLayout) {
  ASSERT_NO_FATAL_FAILURE(open_tester(0));
  const fs::path preset = dir_ / "path" / "custom.lv2";
  fs::create_directories(preset);
  const std::string prefixes =
      "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
      "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";
  std::ofstream(preset / "manifest.ttl") << prefixes
                                         << "<urn:test:custom> a pset:Preset ;\n  lv2:appliesTo <urn:norvakit:orvel-8-nocv> ;\n"
                                            "  rdfs:seeAlso <custom.ttl> .\n";
  std::ofstream(preset / "custom.ttl") << prefixes
                                       << "<urn:test:custom> a pset:Preset ;\n  lv2:appliesTo <urn:norvakit:orvel-8-nocv> ;\n"
                                          "  rdfs:label \"custom ring\" ;\n  state:state [ <urn:norvakit:layout> \""
                                       << kCustom << "\" ] .\n";
  const Sound first = session("create", "custom ring", "first");
  const Sound expected = render(kCustom, "custom");
  EXPECT_EQ(difference(first, expected, kSettled), "");
  EXPECT_NE(difference(expected, render("", "octagon"), kSettled), "");

  fs::remove_all(preset);
  const Sound again = session("load", "", "again");
  EXPECT_EQ(difference(again, first, kSettled), "");
  EXPECT_NE(slurp(dir_ / "session" / "orvel.ardour").find("orvel-8-nocv"), std::string::npos);
}

TEST_F(Ardour, RampsSoundAsTheRenderOfOneValueACycleOnTicks) {
  ASSERT_NO_FATAL_FAILURE(open_tester(0));
  const Sound exported = session("create", "", "ramps", kRamps, "linear");
  const Sound expected = render("", "ticks", ramps_by_cycle(true));
  EXPECT_EQ(difference(exported, expected, kSettled), "");
  // The grid is seen: read at each cycle's exact first frame, the ramp sounds otherwise.
  EXPECT_NE(difference(expected, render("", "frames", ramps_by_cycle(false)), kSettled), "");
}

}  // namespace
}  // namespace norvakit::lv2_test
