// The nearest valid word to a mistyped one: an option, a command, or a class
// on the module path.
#pragma once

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

}  // namespace norvakit
