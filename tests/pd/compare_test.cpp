// The four plug-ins inside a real Pd, against the embedded host. Each case
// (a box, the cables into its inlets, messages on block boundaries, a
// length) is rendered by `pd -batch` from a generated patch and by the
// embedded host with the same block size and 32-bit samples; the outlets
// must agree sample for sample and the console lines word for word.
#include "embedded/console_text/macroman.h"
#include "tests/support/patch.h"
#include "tests/pd/pd_run.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using pdrun::errors_in;
using pdrun::fresh_folder;
using pdrun::PdPatch;
using pdrun::read_wave;

constexpr double RATE = 48000.0;
constexpr int BLOCK = 64;

using Wave = std::function<float(long)>;

Wave sine(double hz, double amplitude = 0.5) {
  return [=](long i) { return static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / RATE)); };
}
Wave ramp(double from, double to, long length) {
  return [=](long i) { return static_cast<float>(from + (to - from) * static_cast<double>(i) / static_cast<double>(length)); };
}
Wave level(float v) {
  return [=](long) { return v; };
}

struct Cable {
  int inlet;
  Wave wave;
};
struct Event {
  long sample;  // a block boundary
  int inlet;
  const char* text;  // as typed in a message box
};
struct Case {
  const char* name;
  const char* box;
  long length;  // whole blocks
  std::vector<Cable> cables;
  std::vector<Event> events;
  std::vector<std::string> errors;  // every error line either host must print
  std::vector<int> idle = {};        // outlets left without a cable in Pd
};

std::vector<Case> cases() {
  const long L = 12 * BLOCK;
  return {
      {"orvel_lists_glide", "orvel~ 8 p", L, {{0, sine(440)}},
       {{0, 0, "list 1 90"}, {256, 0, "list 0.7 200"}, {512, 0, "set_disc 0.8"}, {640, 0, "list 0.2 10"}}, {}},
      // x by signal, y unconnected and set by numbers on its inlet.
      {"orvel_signal_x_numbers_on_y", "orvel~ 6 c", L, {{0, sine(300)}, {1, ramp(-1.0, 1.0, L)}},
       {{0, 2, "0.5"}, {384, 2, "-0.25"}}, {}},
      // Two cables into the source and two into the angle: Pd sums them.
      {"orvel_two_cables_per_inlet", "orvel~ 4 p", L,
       {{0, sine(200, 0.3)}, {0, sine(700, 0.2)}, {1, level(0.8f)}, {2, ramp(0.0, 180.0, L)}, {2, level(45.0f)}},
       {}, {}},
      {"orvel_ring_and_count", "orvel~ 8", L, {{0, level(1.0f)}},
       {{0, 0, "list 0.3 0.8"}, {128, 0, "set_nb_hp 5"}, {320, 0, "a_setpos 0 60 140 200 300"},
        {512, 0, "xy_setpos 1 1 -1 1"}, {640, 0, "get_info"}},
       {}},
      // Outlets without a cable between ones with: the others still get
      // their own loudspeakers.
      {"orvel_some_outlets_idle", "orvel~ 8 p", L, {{0, sine(440)}},
       {{0, 0, "list 1 120"}, {256, 0, "list 0.8 20"}}, {}, {0, 2, 3, 6}},
      {"orvel_errors", "orvel~ 2", 4 * BLOCK, {{0, level(1.0f)}},
       // "inspect" is the host's private call: a patch cannot make it.
       {{0, 0, "wobble 3"}, {64, 0, "set_nb_hp 99"}, {128, 0, "5"}, {128, 0, "bang"}, {192, 0, "inspect"}},
       {"error: orvel~: Il y a un probleme dans la declaration du nombre de haut-parleur, il est de 4 par defaut.",
        "error: orvel~: doesn't understand \"wobble\"",
        "error: orvel~: Le nombre de haut-parleurs doit être inférieur à 4, ",
        "error: orvel~: doesn't understand \"bang\"",
        "error: orvel~: doesn't understand \"inspect\""}},
      {"halmo_signal_polar", "halmo~ 8 p", L, {{0, sine(500)}, {1, ramp(0.2, 1.5, L)}, {2, ramp(0.0, 400.0, L)}},
       {{0, 0, "set_offset 0.5"}}, {}},
      {"halmo_numbers_on_both_inlets", "halmo~ 6 c", L, {{0, level(1.0f)}},
       {{0, 1, "0.4"}, {192, 2, "-0.6"}, {448, 1, "-1"}, {576, 0, "set_nb_hp 4"}, {576, 0, "get_info"}}, {}},
      {"halmo_ring_list", "halmo~ 5 p", L, {{0, sine(250)}},
       {{0, 0, "list 1 30"}, {256, 0, "ra_setpos 1 0 1 80 1 160 1 240 1 320"}, {448, 0, "list 0.5 -100"},
        {448, 0, "get_info"}},
       {}},
      {"octel_signal_cartesian", "octel~ c", L,
       {{0, sine(330)}, {1, ramp(-1.0, 1.0, L)}, {2, sine(3.0, 1.0)}, {3, level(0.25f)}}, {}, {}},
      // Distance and azimuth by signal, the height by numbers on its inlet.
      {"octel_polar_signals_numbers_on_z", "octel~ p", L, {{0, sine(410)}, {1, level(1.2f)}, {2, ramp(0.0, 360.0, L)}},
       {{0, 3, "0.5"}, {320, 3, "-0.75"}}, {}},
      // A number on a connected inlet still reaches the plug-in: muting the
      // signals then glides to the position it gave.
      {"orvel_number_on_connected_inlet", "orvel~ 5 c", L, {{0, level(1.0f)}, {1, sine(2.0, 1.0)}, {2, level(0.5f)}},
       {{0, 1, "-0.8"}, {256, 0, "mute_sig 1"}}, {}},
      {"octel_spherical_lists", "octel~ s", L, {{0, sine(600)}},
       {{0, 0, "list 1 45 30"}, {256, 0, "list 0.6 200 120"}, {512, 0, "set_offset 0.6"}}, {}},
      // Three sources, of which the first and the third are connected.
      {"poly_halmo_three_sources_two_connected", "poly.halmo~ 3 8", L,
       {{1, sine(220)}, {3, sine(880, 0.25)}},
       {{0, 0, "list 1 0.5 0.5"}, {0, 0, "list 3 -1 0.2"}, {256, 0, "list 2 1 1"}, {384, 0, "set_nb_hp 6"},
        {512, 0, "change_type p"}, {512, 0, "list 1 1 270"}, {640, 0, "get_info"}},
       {}},
      {"poly_orvel_three_sources_two_connected", "poly.orvel~ 3 8 c 0.5 5", L,
       {{1, sine(220)}, {3, sine(880, 0.25)}},
       {{0, 0, "list 1 0.5 0.5"}, {0, 0, "list 3 -1 0.2"}, {256, 0, "list 2 1 1"}, {320, 0, "list 3 0.1 0"},
        {384, 0, "a_setpos 10 80 150 200 260 300 330 350"}, {512, 0, "change_type p"}, {512, 0, "list 1 1 270"},
        {640, 0, "get_info"}},
       {}},
  };
}

struct Rendered {
  std::vector<std::vector<float>> outlets;
  std::vector<std::string> lines;  // "text", "class: text", "error: class: text"
};

std::string line_text(const embedded::ConsoleLine& l) {
  std::string text = norvakit::console_utf8(l.text);
  if (l.has_sender) text = l.sender + ": " + text;
  return l.kind == embedded::ConsoleLine::Error ? "error: " + text : text;
}

std::string class_of(const Case& c) { return embedded::parse_atoms(c.box).at(0).a_w.w_sym->s_name; }

float sum_into(const Case& c, int inlet, long i) {
  float s = 0.0f;  // as Pd adds the cables of one inlet, in single precision
  bool first = true;
  for (const Cable& k : c.cables)
    if (k.inlet == inlet) {
      s = first ? k.wave(i) : s + k.wave(i);
      first = false;
    }
  return s;
}

// What tabwrite~ records of a sample: Pd sets values below about 1e-19 in
// magnitude (zeros of either sign and denormals) and above about 1e19 to +0.
float as_recorded(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return (u & 0x20000000u) == ((u >> 1) & 0x20000000u) ? 0.0f : v;
}

Rendered render_embedded(const Case& c, patch::Chain chain) {
  patch::use_build_modules();
  std::string why;
  EXPECT_TRUE(embedded::load_module(std::string(NORVAKIT_MODULE_DIR) + "/" + class_of(c) + ".so", &why)) << why;
  patch::clear_console();
  Rendered r;
  {
    patch::Box box(c.box, RATE);
    box.chain(chain).block(BLOCK);
    for (int inlet = 0; inlet < box.inlets(); ++inlet) {
      short count = 0;
      for (const Cable& k : c.cables) count = static_cast<short>(count + (k.inlet == inlet));
      if (!count) continue;
      std::vector<double> values;
      for (long i = 0; i < c.length; ++i) values.push_back(sum_into(c, inlet, i));
      box.connect(inlet, embedded::samples(std::move(values)), count);
    }
    for (const Event& e : c.events) box.runtime().schedule(e.sample, e.inlet, embedded::parse_message(e.text));
    box.run(c.length);
    for (int k = 0; k < box.outlets(); ++k) {
      std::vector<float> out;
      for (double v : box.out(k)) out.push_back(as_recorded(static_cast<float>(v)));
      r.outlets.push_back(std::move(out));
    }
  }
  // Pd's console shows a text with line breaks as that many lines.
  for (const auto& l : patch::console()) {
    std::istringstream text(line_text(l));
    for (std::string part; std::getline(text, part);) r.lines.push_back(part);
  }
  return r;
}

// ------------------------------------------------------------------ Pd

void write_wave(const std::string& path, const std::vector<std::vector<float>>& channels, long frames) {
  std::vector<double> interleaved;
  for (long i = 0; i < frames; ++i)
    for (const auto& ch : channels) interleaved.push_back(ch[static_cast<std::size_t>(i)]);
  sound::write_sound(path, static_cast<int>(channels.size()), static_cast<int>(RATE), interleaved);
}

// The chain a Pd run asks for; Pd's default is the 32-bit one.
enum class Pick { Bits64, Bits32, Default };

patch::Chain chain_of(Pick p) { return p == Pick::Bits64 ? patch::Chain::Bits64 : patch::Chain::Bits32; }

Rendered render_pd(const Case& c, Pick chain, int outlets) {
  Rendered r;
  const std::string dir = fresh_folder();
  EXPECT_FALSE(dir.empty());
  std::vector<std::vector<float>> cables;
  for (const Cable& k : c.cables) {
    std::vector<float> v;
    for (long i = 0; i < c.length; ++i) v.push_back(k.wave(i));
    cables.push_back(std::move(v));
  }
  write_wave(dir + "/in.wav", cables, c.length);

  PdPatch p;
  const std::string len = std::to_string(c.length);
  const int start = p.object("loadbang");
  const int fan = p.object("t b b b");
  std::string names;
  for (std::size_t k = 0; k < c.cables.size(); ++k) names += " c" + std::to_string(k);
  const int reader = p.object("soundfiler");
  const int read = p.message("read " + dir + "/in.wav" + names);
  const std::string ask = chain == Pick::Default  ? ""
                          : chain == Pick::Bits32 ? "\\; norvakit chain 32 "
                                                  : "\\; norvakit chain 64 ";
  const int on = p.message(ask + "\\; pd dsp 1");
  const int box = p.object(c.box);
  p.connect(start, 0, fan, 0);
  p.connect(fan, 2, read, 0);
  p.connect(read, 0, reader, 0);
  p.connect(fan, 1, on, 0);
  for (std::size_t k = 0; k < c.cables.size(); ++k) {
    p.object("table c" + std::to_string(k) + " " + len);
    const int play = p.object("tabplay~ c" + std::to_string(k));
    p.connect(fan, 0, play, 0);
    p.connect(play, 0, box, c.cables[k].inlet);
  }
  std::string outs;
  for (int k = 0; k < outlets; ++k) {
    p.object("table o" + std::to_string(k) + " " + len);
    const int rec = p.object("tabwrite~ o" + std::to_string(k));
    p.connect(fan, 0, rec, 0);
    if (std::find(c.idle.begin(), c.idle.end(), k) == c.idle.end()) p.connect(box, k, rec, 0);
    outs += " o" + std::to_string(k);
  }
  for (const Event& e : c.events) {
    const int wait = p.object("delay " + std::to_string(e.sample) + " 1 samp");
    const int msg = p.message(e.text);
    p.connect(fan, 0, wait, 0);
    p.connect(wait, 0, msg, 0);
    p.connect(msg, 0, box, e.inlet);
  }
  const int end = p.object("delay " + len + " 1 samp");
  p.connect(fan, 0, end, 0);
  p.connect(end, 0, write_and_quit(p, dir, outs), 0);
  std::ofstream(dir + "/case.pd") << p.text();

  // Less soundfiler's own report of the file it wrote.
  for (std::string& l : pdrun::run_pd(dir, {dir + "/case.pd"}, static_cast<int>(RATE)))
    if (l.rfind(dir, 0) != 0) r.lines.push_back(std::move(l));
  r.outlets = read_wave(dir + "/out.wav");
  if (!testing::Test::HasFailure()) fs::remove_all(dir);
  return r;
}

// The lines a module's entry point prints at load, as Pd shows them.
std::vector<std::string> banner(const std::string& class_name) {
  std::vector<std::string> out;
  for (const auto& l : embedded::load_lines(class_name)) out.push_back(line_text(l));
  return out;
}

struct Param {
  std::size_t index;
  Pick chain;
};
const char* const kChainNames[] = {"64", "32", "default"};
void PrintTo(const Param& p, std::ostream* os) {
  *os << cases()[p.index].name << " on the " << kChainNames[static_cast<int>(p.chain)] << " chain";
}

class InPd : public testing::TestWithParam<Param> {};

TEST_P(InPd, OutletsAndConsoleMatchTheEmbeddedHost) {
  const Case c = cases()[GetParam().index];
  const Rendered want = render_embedded(c, chain_of(GetParam().chain));
  const Rendered got = render_pd(c, GetParam().chain, static_cast<int>(want.outlets.size()));

  // Pd prints the module's banner at load, then what the case makes.
  const std::vector<std::string> head = banner(class_of(c));
  ASSERT_GE(got.lines.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(got.lines.begin(), got.lines.begin() + static_cast<long>(head.size())), head);
  const std::vector<std::string> rest(got.lines.begin() + static_cast<long>(head.size()), got.lines.end());
  EXPECT_EQ(errors_in(rest), c.errors);
  EXPECT_EQ(rest, want.lines);

  ASSERT_EQ(got.outlets.size(), want.outlets.size());
  for (std::size_t k = 0; k < want.outlets.size(); ++k) {
    if (std::find(c.idle.begin(), c.idle.end(), static_cast<int>(k)) != c.idle.end()) continue;
    SCOPED_TRACE("outlet " + std::to_string(k));
    ASSERT_EQ(got.outlets[k].size(), static_cast<std::size_t>(c.length));
    long differ = 0, first = -1;
    for (long i = 0; i < c.length; ++i)
      if (std::memcmp(&got.outlets[k][static_cast<std::size_t>(i)], &want.outlets[k][static_cast<std::size_t>(i)],
                      sizeof(float)) != 0) {
        if (first < 0) first = i;
        ++differ;
      }
    EXPECT_EQ(differ, 0) << "first at sample " << first << ": pd "
                         << (first >= 0 ? got.outlets[k][static_cast<std::size_t>(first)] : 0.0f) << ", embedded "
                         << (first >= 0 ? want.outlets[k][static_cast<std::size_t>(first)] : 0.0f);
  }
  // A case that plays nothing would prove little.
  double energy = 0.0;
  for (const auto& o : want.outlets)
    for (float v : o) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy, 0.0);
}

// Every case on both chains; a patch that asks for none gets the 32-bit
// one, Pd's own sample type.
std::vector<Param> params() {
  std::vector<Param> out;
  for (std::size_t i = 0; i < cases().size(); ++i)
    for (Pick chain : {Pick::Bits64, Pick::Bits32, Pick::Default}) out.push_back({i, chain});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, InPd, testing::ValuesIn(params()), [](const testing::TestParamInfo<Param>& info) {
  return std::string(cases()[info.param.index].name) + "_" + kChainNames[static_cast<int>(info.param.chain)];
});

// Each help patch opens without a refused box or an error line and plays.
TEST(HelpPatches, OpenAndPlayInPd) {
  for (const char* name : {"orvel~", "halmo~", "octel~", "poly.halmo~", "poly.orvel~"}) {
    SCOPED_TRACE(name);
    const std::string help = std::string(NORVAKIT_PD_DIR) + "/" + name + "-help.pd";
    ASSERT_TRUE(fs::exists(help));
    const std::string dir = fresh_folder();
    PdPatch p;
    const int start = p.object("loadbang");
    const int on = p.message("\\; pd dsp 1");
    const int wait = p.object("delay 200");
    const int quit = p.message("\\; pd quit");
    p.connect(start, 0, on, 0);
    p.connect(start, 0, wait, 0);
    p.connect(wait, 0, quit, 0);
    std::ofstream(dir + "/driver.pd") << p.text();
    const std::vector<std::string> lines = pdrun::run_pd(dir, {help, dir + "/driver.pd"}, static_cast<int>(RATE));
    EXPECT_EQ(errors_in(lines), std::vector<std::string>{});
    fs::remove_all(dir);
  }
}

}  // namespace
