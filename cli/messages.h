// What the command line tells a user beyond the work itself: the nearest
// valid word to a mistyped one, which inlets of an object read a signal,
// and where an object's counts differ from what its box text asked.
#pragma once

#include "runtime.h"

#include <string>
#include <string_view>
#include <vector>

namespace norvakit {

// The candidate nearest to `word`: the only one that `word` begins, else the
// one fewest edits away (insertion, deletion, substitution, or swapping two
// neighbours), within about a quarter of the word's length. Empty when none
// is that near, or when `word` is itself a candidate.
std::string nearest(std::string_view word, const std::vector<std::string>& candidates);

// " (did you mean NEAREST?)", or empty.
std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates);

// The class names of the modules (NAME.so) in these folders, in folder
// order, each once. Folders that cannot be read are skipped.
std::vector<std::string> module_classes(const std::vector<std::string>& dirs);

// For each inlet, whether the object's 32-bit perform routines are given
// its signal. Calls the object's dsp method once, so it is meant for an
// object made for the purpose. Empty when the object cannot say: it has no
// dsp method, or it was handed the signal records rather than their samples.
std::vector<bool> signal_inlets(embedded::Instance& probe);

// Warnings for counts of the object that differ from what its box text asked
// ("\"orvel~ 100\" has 4 outlets, not 100"), one a line; empty when the
// counts are as asked or the class takes no count.
std::vector<std::string> count_notes(const std::string& box, const embedded::Instance& object);

}  // namespace norvakit
