// The plug-ins that the bundle offers: which box each one creates and the
// URI it answers to. A box that cannot be created (its module is not built)
// is left out of the bundle, so a family's row can stand before its module.
#pragma once

#include <string>
#include <vector>

namespace norvakit::lv2 {

// How an object takes source positions.
enum class Positions {
  Inlets,  // one source on inlet 0; a number on inlet k is coordinate k
  Lists,   // sources on inlets 1..S; "list S C1 C2" on inlet 0 moves one
};

struct Variant {
  std::string uri;    // "urn:norvakit:orvel-8"
  std::string file;   // its description in the bundle, "orvel-8.ttl"
  std::string label;  // "orvel~ 8"
  std::string box;    // the box text the plug-in creates, "orvel~ 8"
  // The box with a new object's own arguments up to the interpolation time,
  // which follows it: "orvel~ 8 c 0.5" (a new object's type and disc).
  std::string before_time;
  Positions positions = Positions::Inlets;
  // CV ports for the position inlets. Some hosts (Ardour) load no plug-in
  // that has one, so each such plug-in also comes without.
  bool signals = true;
};

// Every plug-in of the bundle, in the order of its manifest.
const std::vector<Variant>& family();

// The box text of `variant` with an interpolation time of `ms`
// milliseconds, otherwise as a new object of its box.
std::string box_with_time(const Variant& variant, int ms);

// The variant of this URI, or nullptr.
const Variant* find_variant(const std::string& uri);

}  // namespace norvakit::lv2
