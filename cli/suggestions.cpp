/*
 * Finds the valid word closest to a mistyped one and lists the modules found in folders. nearest
 * prefers a unique completion and falls back on edit distance; did_you_mean makes its result the
 * tail of a message.
 */
#include "cli/suggestions.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace norvakit {
namespace {

// Edits from a to b, a swap of two neighbours counting one.
std::size_t edits(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  // d[i][j] is the number of edits from the first i characters of a to the first j of b.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // "ab" to "ba" costs 1 here instead of two substitutions.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

}  // namespace

std::string nearest(std::string_view word, const std::vector<std::string>& candidates) {
  if (word.empty() || std::find(candidates.begin(), candidates.end(), word) != candidates.end()) return "";
  std::string prefixed;
  int prefixes = 0;
  for (const std::string& c : candidates)
    if (c.size() > word.size() && c.compare(0, word.size(), word) == 0) prefixed = c, ++prefixes;
  // "-" or "--" begins every option: too little to go on.
  if (prefixes == 1 && word.find_first_not_of('-') != std::string_view::npos) return prefixed;
  // Words of up to 6 characters allow one edit, 7 to 10 two, 11 to 14 three.
  const std::size_t reach = std::max<std::size_t>(1, (word.size() + 1) / 4);
  std::string best;
  std::size_t fewest = reach + 1;
  for (const std::string& c : candidates) {
    const std::size_t e = edits(word, c);
    // Strictly fewer, so the earlier candidate wins a tie.
    if (e < fewest) fewest = e, best = c;
  }
  return best;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
  const std::string n = nearest(word, candidates);
  return n.empty() ? "" : " (did you mean " + n + "?)";
}

std::vector<std::string> module_classes(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  for (const std::string& d : dirs) {
    std::error_code ec;
    std::vector<std::string> here;
    // With ec a folder that cannot be opened yields an empty range instead of throwing.
    for (const auto& e : fs::directory_iterator(d, ec))
      if (e.path().extension() == ".so") here.push_back(e.path().stem().string());
    // Directory order is unspecified; sorting keeps the result the same between runs.
    std::sort(here.begin(), here.end());
    for (const std::string& name : here)
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

}  // namespace norvakit
