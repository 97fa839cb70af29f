/*
 * Turns what a user typed, and what an object turned out to be, into hints and warnings. A
 * mistyped word goes through a prefix test and then an edit-distance table, and the winner is
 * wrapped in a question. Two other functions look at a live object: one runs its dsp method on
 * known buffers and sees which of them reach the perform routines, the other compares its inlets
 * and outlets with the numbers in its box text.
 */
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace norvakit {
namespace {

// Edits from a to b, a swap of two neighbours counting one.
std::size_t edits(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  // d[i][j] is the cost of turning the first i characters of a into the first j of b; column 0 is
  // pure deletion and row 0 pure insertion.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      // Swapped neighbours cost one edit instead of two substitutions: "hamlo~" is 1 away from
      // "halmo~", not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

// The family's classes whose creation arguments set a count: the argument
// (from 0) that gives the loudspeakers, one outlet each, and the one that
// gives the sources, each an inlet after the message inlet.
struct CountArguments {
  const char* class_name;
  int outlets, sources;
};
constexpr CountArguments COUNTED[] = {{"orvel~", 0, -1}, {"halmo~", 0, -1}, {"poly.halmo~", 1, 0}};

}  // namespace

std::string nearest(std::string_view word, const std::vector<std::string>& candidates) {
  if (word.empty() || std::find(candidates.begin(), candidates.end(), word) != candidates.end()) return "";
  std::string prefixed;
  int prefixes = 0;
  for (const std::string& c : candidates)
    if (c.size() > word.size() && c.compare(0, word.size(), word) == 0) prefixed = c, ++prefixes;
  // "-" or "--" begins every option: too little to go on.
  if (prefixes == 1 && word.find_first_not_of('-') != std::string_view::npos) return prefixed;
  // Words of up to 6 characters allow one edit, 7 to 10 allow two, 11 allow three. Starting fewest
  // at reach + 1 turns away anything further, and a tie keeps the earlier candidate.
  const std::size_t reach = std::max<std::size_t>(1, (word.size() + 1) / 4);
  std::string best;
  std::size_t fewest = reach + 1;
  for (const std::string& c : candidates) {
    const std::size_t e = edits(word, c);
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
    for (const auto& e : fs::directory_iterator(d, ec))
      if (e.path().extension() == ".so") here.push_back(e.path().stem().string());
    // Directory iteration has no fixed order; sorting within each folder makes the result
    // repeatable and keeps earlier folders first.
    std::sort(here.begin(), here.end());
    for (const std::string& name : here)
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

std::vector<bool> signal_inlets(embedded::Instance& probe) {
  const std::size_t nin = static_cast<std::size_t>(probe.inlets), nout = static_cast<std::size_t>(probe.outlets);
  // Every inlet and outlet gets its own buffer, inlets first, so an address found later among the
  // perform words names exactly one of them. The vectors must not grow once pointers to their
  // elements are taken.
  std::vector<std::vector<float>> memory(nin + nout, std::vector<float>(64, 0.0f));
  std::vector<t_signal> signals(nin + nout);
  std::vector<t_signal*> sp;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    signals[i].s_n = 64;
    signals[i].s_vec = memory[i].data();
    sp.push_back(&signals[i]);
  }
  std::vector<short> counts(nin, 1);
  embedded::Registered registered;
  if (!probe.dsp_setup || !embedded::call_dsp(probe, sp.data(), counts.data(), &registered) ||
      registered.perform32.empty())
    return {};
  std::vector<bool> read(nin, false);
  for (const embedded::Perform32& p : registered.perform32)
    for (t_int w : p.words) {
      // A word that points at a signal record or at the list of records hides which samples are
      // read, so the answer is empty rather than a guess.
      for (std::size_t i = 0; i < signals.size(); ++i)
        if (w == reinterpret_cast<t_int>(&signals[i]) || w == reinterpret_cast<t_int>(sp.data())) return {};
      for (std::size_t i = 0; i < nin; ++i)
        if (w == reinterpret_cast<t_int>(memory[i].data())) read[i] = true;
    }
  return read;
}

std::vector<std::string> count_notes(const std::string& box, const embedded::Instance& object) {
  const std::vector<t_atom> atoms = embedded::parse_atoms(box);
  std::vector<std::string> notes;
  for (const CountArguments& c : COUNTED) {
    if (object.class_name != c.class_name) continue;
    auto check = [&](int argument, int made, const char* what) {
      // Atom 0 is the class name, so argument 0 sits at atom 1: in "poly.halmo~ 2 8" the 8 is
      // checked against the outlets and the 2 against the sources.
      const std::size_t at = static_cast<std::size_t>(argument) + 1;
      if (argument < 0 || at >= atoms.size()) return;  // the default, as asked
      const t_atom& a = atoms[at];
      const double asked = a.a_type == A_LONG    ? static_cast<double>(a.a_w.w_long)
                           : a.a_type == A_FLOAT ? static_cast<double>(a.a_w.w_float)
                                                 : NAN;
      // NAN equals nothing, so an argument that is not a number passes this test and gets the "is
      // not a count" note.
      if (asked == static_cast<double>(made)) return;
      const std::string text = embedded::format_atoms({a});
      notes.push_back("\"" + box + "\" has " + std::to_string(made) + " " + what + (made == 1 ? "" : "s") +
                      (std::isnan(asked) ? ": \"" + text + "\" is not a count" : ", not " + text));
    };
    check(c.outlets, object.outlets, "outlet");
    check(c.sources, object.inlets - 1, "source");
  }
  return notes;
}

}  // namespace norvakit
