#include "lv2/family.h"

namespace norvakit::lv2 {
namespace {

// Rings as halls are laid out: the small rings of studios and classrooms,
// the octagon, and the large domes and wave-field-like rings of concert
// halls.
const int kRings[] = {4, 5, 6, 7, 8, 10, 12, 16, 24, 32, 64};

// Multi-source objects (a further class is one more add_multi line below):
// a handful of sources for a scene, a dense texture,
// and the most an object takes; on an octagon, a 16-ring and the largest.
const int kSources[] = {4, 8, 16, 64};
const int kMultiRings[] = {8, 16, 64};

// "orvel~" gives "orvel"; "poly.halmo~" gives "poly.halmo".
std::string stem(const std::string& cls) { return cls.substr(0, cls.size() - 1); }

// `defaults`: what a new object of the class takes between its counts and
// its interpolation time, as its creation gives them without arguments
// (the cartesian type and the default disc radius or offset).
void add(std::vector<Variant>& out, const std::string& name, const std::string& label,
         const std::string& box, const std::string& defaults, Positions positions) {
  out.push_back({"urn:norvakit:" + name, name + ".ttl", label, box, box + " " + defaults, positions});
}

// The one-source plug-ins without CV ports: "orvel-8" gives "orvel-8-nocv",
// "orvel~ 8 (no CV)".
void add_without_signals(std::vector<Variant>& out, const std::string& name, const std::string& label,
                         const std::string& box, const std::string& defaults) {
  add(out, name + "-nocv", label + " (no CV)", box, defaults, Positions::Inlets);
  out.back().signals = false;
}

void add_rings(std::vector<Variant>& out, const std::string& cls, const std::string& defaults,
               bool signals = true) {
  for (int n : kRings) {
    const std::string count = std::to_string(n), name = stem(cls) + "-" + count;
    if (signals) add(out, name, cls + " " + count, cls + " " + count, defaults, Positions::Inlets);
    else add_without_signals(out, name, cls + " " + count, cls + " " + count, defaults);
  }
}

// Sources first, then loudspeakers, as the multi-source boxes take them.
void add_multi(std::vector<Variant>& out, const std::string& cls, const std::string& defaults) {
  for (int s : kSources)
    for (int n : kMultiRings) {
      const std::string sources = std::to_string(s), ring = std::to_string(n);
      add(out, stem(cls) + "-" + sources + "x" + ring, cls + " " + sources + " sources " + ring,
          cls + " " + sources + " " + ring, defaults, Positions::Lists);
    }
}

std::vector<Variant> make_family() {
  std::vector<Variant> out;
  add_rings(out, "orvel~", "c 0.5");
  add_rings(out, "halmo~", "c 0.3");
  add(out, "octel", "octel~", "octel~", "c 0.3", Positions::Inlets);
  add_multi(out, "poly.halmo~", "c 0.3");
  add_multi(out, "poly.orvel~", "c 0.5");
  add_rings(out, "orvel~", "c 0.5", false);
  add_rings(out, "halmo~", "c 0.3", false);
  add_without_signals(out, "octel", "octel~", "octel~", "c 0.3");
  return out;
}

}  // namespace

const std::vector<Variant>& family() {
  static const std::vector<Variant> all = make_family();
  return all;
}

std::string box_with_time(const Variant& variant, int ms) { return variant.before_time + " " + std::to_string(ms); }

const Variant* find_variant(const std::string& uri) {
  for (const Variant& v : family())
    if (v.uri == uri) return &v;
  return nullptr;
}

}  // namespace norvakit::lv2
