// The inspection call: what a plug-in reports as numbers agrees with its
// console report and its outlets, and a short record is never written.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using patch::Box;

namespace {

// What get_info says, read back for comparison.
struct Report {
  int coordinates = -1;
  int loudspeakers = -1;
  int milliseconds = -1;
  bool muted = false;
  double disc_radius = 0, offset = 0;
  std::vector<std::pair<double, double>> speakers;
};

Report report_of(Box& box) {
  Report r;
  for (const std::string& line : box.info()) {
    double a = 0, b = 0;
    int n = 0;
    if (line.find("coordonnees cartesiennes") != std::string::npos) r.coordinates = 1;
    if (line.find("coordonnees polaires") != std::string::npos) r.coordinates = 0;
    if (line.find("entrees signal inactives") != std::string::npos) r.muted = true;
    if (std::sscanf(line.c_str(), "   nombre de haut-parleurs = %d", &n) == 1) r.loudspeakers = n;
    if (std::sscanf(line.c_str(), "   rayon du disque central = %lf", &a) == 1) r.disc_radius = a;
    if (line.rfind("   offset", 0) == 0 && std::sscanf(line.c_str() + line.find('=') + 1, "%lf", &a) == 1)
      r.offset = a;
    if (line.find("temps d'interpolation") != std::string::npos)
      std::sscanf(line.c_str() + line.find('=') + 1, "%d", &r.milliseconds);
    const auto colon = line.find(": ");
    if (line.find("hp n") != std::string::npos && colon != std::string::npos &&
        std::sscanf(line.c_str() + colon + 2, "%lf.x + %lf.y", &a, &b) == 2)
      r.speakers.emplace_back(a, b);
  }
  return r;
}

embedded::Inspection inspected(Box& box) {
  auto info = embedded::inspect(box.instance());
  EXPECT_TRUE(info.has_value());
  return info.value_or(embedded::Inspection{});
}

struct LayoutCase {
  const char* box;
  std::vector<const char*> messages;
};

TEST(Inspection, LayoutIsWhatTheConsoleReports) {
  const LayoutCase cases[] = {
      {"orvel~", {}},
      {"orvel~ 8 p 0.25 20", {}},
      {"orvel~ 5", {"a_setpos 30 -30", "ra_setpos 2 1.5"}},
      {"orvel~ 6", {"xy_setpos 1 0 0 2", "set_disc 0.75", "mute_sig 1"}},
      {"orvel~ 8", {"set_nb_hp 5"}},
      {"halmo~", {}},
      {"halmo~ 6 p 0.5 20", {}},
      {"halmo~ 5", {"a_setpos 10 100", "ra_setpos 2 1.5", "set_offset 0.7", "mute_sig 1"}},
      {"halmo~ 4", {"xy_setpos 1 1 -1 0"}},
      {"halmo~ 8", {"set_nb_hp 3"}},
      {"poly.halmo~", {}},
      {"poly.halmo~ 3 5 p 0.7 20", {}},
      {"poly.halmo~ 2 8", {"set_nb_hp 4", "set_offset 0.4"}},
      {"poly.orvel~", {}},
      {"poly.orvel~ 3 5 p 0.7 20", {}},
      {"poly.orvel~ 2 8", {"set_nb_hp 6", "ra_setpos 2 10 1.5", "set_disc 0.25"}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.box);
    Box box(c.box);
    for (const char* m : c.messages) box.send(m);
    const Report r = report_of(box);
    const embedded::Inspection info = inspected(box);
    EXPECT_EQ(info.coordinates, r.coordinates);
    EXPECT_EQ(static_cast<int>(info.speakers.size()), r.loudspeakers);
    EXPECT_EQ(info.outlets, box.outlets());
    EXPECT_EQ(static_cast<int>(std::trunc(static_cast<float>(info.interpolation * 1000LL) / 44100.0f)),
              r.milliseconds);
    EXPECT_NEAR(info.disc_radius, r.disc_radius, 1e-6);
    EXPECT_NEAR(info.offset, r.offset, 1e-6);
    ASSERT_EQ(info.speakers.size(), r.speakers.size());
    for (std::size_t k = 0; k < r.speakers.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_NEAR(info.speakers[k].x, r.speakers[k].first, 1e-6);
      EXPECT_NEAR(info.speakers[k].y, r.speakers[k].second, 1e-6);
      EXPECT_EQ(info.speakers[k].z, 0.0);
    }
    EXPECT_EQ(info.muted, r.muted);
  }
}

struct SourceCase {
  const char* box;
  std::vector<const char*> messages;
  std::vector<embedded::Inspection::Point> sources;
};

TEST(Inspection, SourcesFollowPositionMessages) {
  const SourceCase cases[] = {
      {"orvel~", {}, {{0, 1, 0}}},
      {"orvel~", {"list 0.5 -2"}, {{0.5, -2, 0}}},
      {"orvel~ 4 p", {"list 2 90"}, {{0, 2, 0}}},
      {"orvel~ 4 p", {"list 2 90", "change_type c", "list 1 -1"}, {{1, -1, 0}}},
      {"halmo~ 4 p", {"list 2 180"}, {{-2, 0, 0}}},
      {"octel~", {"list 1 2 3"}, {{1, 2, 3}}},
      {"octel~ p", {"list 2 0 0.5"}, {{2, 0, 0.5}}},
      {"octel~ s", {"list 2 90 90"}, {{0, 2, 0}}},
      {"poly.halmo~ 3", {"list 2 0.5 -1"}, {{0, 1, 0}, {0.5, -1, 0}, {0, 1, 0}}},
      {"poly.halmo~ 2 4 p", {"list 1 2 90"}, {{0, 2, 0}, {0, 1, 0}}},
      {"poly.orvel~ 3", {"list 2 0.5 -1"}, {{0, 1, 0}, {0.5, -1, 0}, {0, 1, 0}}},
      {"poly.orvel~ 2 4 p", {"list 1 2 90", "list 2 -1"}, {{0, 2, 0}, {0, -1, 0}}},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.box);
    Box box(c.box);
    for (const char* m : c.messages) box.send(m);
    const embedded::Inspection info = inspected(box);
    ASSERT_EQ(info.sources.size(), c.sources.size());
    for (std::size_t s = 0; s < c.sources.size(); ++s) {
      SCOPED_TRACE(s);
      // Polar positions go through single-precision angles (a default
      // angle of 1.5708 puts x a few 1e-6 off 0).
      EXPECT_NEAR(info.sources[s].x, c.sources[s].x, 1e-5);
      EXPECT_NEAR(info.sources[s].y, c.sources[s].y, 1e-5);
      EXPECT_NEAR(info.sources[s].z, c.sources[s].z, 1e-5);
    }
  }
}

// octel~ has no console report: its corners are the cube's, lower square
// first, and its settings those of its box text.
TEST(Inspection, OctelReportsTheCubeAndItsArguments) {
  Box box("octel~ s 0.5 20");
  const embedded::Inspection info = inspected(box);
  EXPECT_EQ(info.coordinates, 2);
  EXPECT_EQ(info.outlets, 8);
  EXPECT_EQ(info.interpolation, 882);
  EXPECT_NEAR(info.offset, 0.5, 1e-7);
  EXPECT_EQ(info.disc_radius, 0.0);
  const double c = 1 / std::sqrt(3.0);
  ASSERT_EQ(info.speakers.size(), 8u);
  for (std::size_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(std::fabs(info.speakers[k].x), c, 1e-6);
    EXPECT_NEAR(std::fabs(info.speakers[k].y), c, 1e-6);
    EXPECT_NEAR(info.speakers[k].z, k < 4 ? -c : c, 1e-6);
  }
  // 135, 45, -45, -135 degrees round each square.
  EXPECT_LT(info.speakers[0].x, 0);
  EXPECT_GT(info.speakers[1].x, 0);
  EXPECT_LT(info.speakers[2].y, 0);
  EXPECT_LT(info.speakers[3].x, 0);
}

// With 1 on every source inlet each outlet sample is the mixed gain; once the
// glide has ended the current gains stand on their targets.
TEST(Inspection, GainsAreTheOutletsOnceTheGlideEnds) {
  const LayoutCase cases[] = {
      {"orvel~ 8", {"list 0.3 0.8"}},
      {"orvel~ 6 p 0.5", {"list 0.2 45"}},
      {"orvel~ 8", {"set_nb_hp 5", "list -1 -0.5"}},
      {"halmo~ 6", {"list 0.3 0.8"}},
      {"halmo~ 8 c 0.5", {"set_nb_hp 5", "list -1 -0.5"}},
      {"octel~", {"list 0.2 0.5 -0.3"}},
      {"octel~ s", {"list 1.5 30 120"}},
      {"poly.halmo~ 3 6", {"list 1 0.5 0.5", "list 3 -1 0"}},
      {"poly.halmo~ 2 5 p", {"list 2 1.5 200"}},
      {"poly.orvel~ 3 6", {"list 1 0.5 0.5", "list 3 -1 0", "list 2 0.1 0"}},
      {"poly.orvel~ 2 5 p", {"list 2 1.5 200", "xy_setpos 2 0"}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.box);
    Box box(c.box);
    const embedded::Inspection fresh = inspected(box);
    for (const auto& row : fresh.current)
      EXPECT_THAT(row, testing::Each(0.0));  // a new object fades in
    const int sources = static_cast<int>(fresh.sources.size());
    for (int s = 0; s < sources; ++s) box.connect(sources == 1 ? 0 : s + 1, 1.0);
    box.run(64);
    for (const char* m : c.messages) box.send(m);
    box.run(4096);
    const embedded::Inspection info = inspected(box);
    ASSERT_EQ(info.target.size(), static_cast<std::size_t>(sources));
    EXPECT_EQ(info.current, info.target);
    const std::vector<double> out = box.gains();
    ASSERT_EQ(static_cast<int>(out.size()), info.outlets);
    for (int k = 0; k < info.outlets; ++k) {
      SCOPED_TRACE(k);
      double sum = 0;
      if (k < static_cast<int>(info.speakers.size()))
        for (int s = 0; s < sources; ++s) sum += info.target[static_cast<std::size_t>(s)][static_cast<std::size_t>(k)];
      EXPECT_NEAR(out[static_cast<std::size_t>(k)], info.mix * sum, 1e-6);
    }
  }
}

// Classes of the test's own: one without an "inspect" method, one whose
// "inspect" counts its calls.
int reached = 0;
long counting_inspect(void*, t_inspection*) { return ++reached, 0; }
template <const char* name>
void* plain_new(t_symbol*, long, t_atom*) { return object_alloc(embedded::box_class(name)); }
constexpr char kSilent[] = "norvakit-test-silent";
constexpr char kPrivate[] = "norvakit-test-private";

embedded::Instance* plain_object(const char* name, method make, method inspect) {
  if (!embedded::box_class(name)) {
    t_class* c = class_new(name, make, nullptr, static_cast<long>(sizeof(t_object)), nullptr, A_GIMME, 0);
    if (inspect) class_addmethod(c, inspect, "inspect", A_CANT, 0);
    class_register(gensym("box"), c);
  }
  std::string why;
  embedded::Instance* inst = embedded::create(name, &why);
  EXPECT_NE(inst, nullptr) << why;
  return inst;
}

TEST(Inspection, AClassWithoutTheMethodGivesNothingAndMessagesNeverReachIt) {
  patch::use_build_modules();
  embedded::Instance* silent = plain_object(kSilent, reinterpret_cast<method>(plain_new<kSilent>), nullptr);
  ASSERT_NE(silent, nullptr);
  EXPECT_FALSE(embedded::inspect(*silent).has_value());
  t_inspection record{};
  record.size = sizeof record;
  EXPECT_EQ(embedded::inspect_into(*silent, &record), -1);
  embedded::destroy(silent);

  reached = 0;
  embedded::Instance* counted = plain_object(kPrivate, reinterpret_cast<method>(plain_new<kPrivate>),
                                             reinterpret_cast<method>(counting_inspect));
  ASSERT_NE(counted, nullptr);
  EXPECT_TRUE(embedded::inspect(*counted).has_value());
  EXPECT_EQ(reached, 1);
  // A patch (or the Pd bridge, which delivers through send) cannot call it.
  EXPECT_FALSE(embedded::send(*counted, 0, "inspect"));
  EXPECT_EQ(reached, 1);
  embedded::destroy(counted);
}

// What the hosts drive an object by, in place of its class name.
TEST(Inspection, SaysHowTheObjectIsDriven) {
  struct Case {
    const char* box;
    bool numbered_sources, height;
    int hp_argument, sources_argument;
  };
  const Case cases[] = {
      {"orvel~ 8 p", false, false, 1, 0},       {"halmo~ 5", false, false, 1, 0},
      {"octel~ s", false, true, 0, 0},          {"poly.halmo~ 3 6 p", true, false, 2, 1},
      {"poly.orvel~ 2 4", true, false, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    Box box(c.box);
    const embedded::Inspection info = inspected(box);
    EXPECT_EQ(info.numbered_sources, c.numbered_sources);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.hp_argument, c.hp_argument);
    EXPECT_EQ(info.sources_argument, c.sources_argument);
  }
}

// A record shorter than the plug-in's is refused untouched: the buffer is
// exactly its size, so a write past it is also a sanitizer error.
TEST(Inspection, AShortRecordIsRefusedWithoutAWrite) {
  const std::size_t sizes[] = {sizeof(int32_t), 8, offsetof(t_inspection, speaker), sizeof(t_inspection) - 4};
  for (const char* text : {"orvel~", "halmo~", "octel~", "poly.halmo~ 3", "poly.orvel~ 3"}) {
    SCOPED_TRACE(text);
    Box box(text);
    for (std::size_t n : sizes) {
      SCOPED_TRACE(n);
      std::vector<unsigned char> buffer(n, 0xA5);
      const int32_t size = static_cast<int32_t>(n);
      std::memcpy(buffer.data(), &size, sizeof size);
      const std::vector<unsigned char> before = buffer;
      EXPECT_NE(embedded::inspect_into(box.instance(), reinterpret_cast<t_inspection*>(buffer.data())), 0);
      EXPECT_EQ(buffer, before);
    }
    // A longer record, from a newer caller, is filled up to the plug-in's end.
    std::vector<unsigned char> longer(sizeof(t_inspection) + 64, 0xA5);
    const int32_t size = static_cast<int32_t>(longer.size());
    std::memcpy(longer.data(), &size, sizeof size);
    EXPECT_EQ(embedded::inspect_into(box.instance(), reinterpret_cast<t_inspection*>(longer.data())), 0);
    EXPECT_THAT(std::vector<unsigned char>(longer.begin() + sizeof(t_inspection), longer.end()),
                testing::Each(0xA5));
  }
}

}  // namespace
