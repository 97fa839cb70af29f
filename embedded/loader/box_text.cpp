// Box-text parsing and atom helpers.
#include "embedded/loader/loader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace embedded {

namespace {

// A token is a number when it reads whole as one and starts like one:
// "nan" and "inf" stay symbols, as a patcher types them.
bool looks_numeric(const std::string& t) {
  // Steps over one sign and one dot, then wants a digit: "-.5" passes, while "-", "." and "-inf"
  // do not.
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i < t.size() && t[i] == '.') ++i;
  return i < t.size() && t[i] >= '0' && t[i] <= '9';
}

// Tries an integer first, then a float, then falls back to a symbol. "1e3" stops strtoll at the
// "e" but strtod reads it whole, giving 1000; "8x" stops both and stays a symbol.
t_atom parse_token(const std::string& t) {
  if (!looks_numeric(t)) return make_symbol(t);
  const char* s = t.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise turn a
  // good integer into a float.
  errno = 0;
  long long v = std::strtoll(s, &end, 10);
  if (*end == '\0' && errno == 0 &&
      v >= std::numeric_limits<t_atom_long>::min() &&
      v <= std::numeric_limits<t_atom_long>::max())
    return make_long(static_cast<t_atom_long>(v));
  double d = std::strtod(s, &end);
  if (*end == '\0') return make_float(static_cast<t_atom_float>(d));
  return make_symbol(t);
}

// Where the search for the fewest digits may start. A double is read back
// with one correct rounding, so no count below the shortest that
// std::to_chars finds can give it back (and trying each count from one, a
// snprintf and a strtod apiece, made gliding scores slow to render). A
// float is read through a double, whose second rounding can take a shorter
// text back, so every count is tried.
int first_count_to_try(float) { return 1; }
int first_count_to_try(double v) {
  char text[48];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific);
  int digits = 0;
  for (const char* c = text; c != r.ptr && *c != 'e'; ++c) digits += (*c >= '0' && *c <= '9');
  return std::max(1, digits);
}

// The fewest digits of v, up to Digits, that strtod and a rounding to T
// give back, as parse_token reads them. Laid out as %.<Digits>g would lay
// them out, so that 90 is "90." and not "9e+01": an exponent only below
// 1e-4 or from 10^Digits on.
template <class T, int Digits>
std::string shortest(T v) {
  char text[48];
  if (!std::isfinite(v)) {
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
  }
  int digits = first_count_to_try(v);
  for (;; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(v));
    if (digits == Digits || static_cast<T>(std::strtod(text, nullptr)) == v) break;
  }
  const int exponent = std::atoi(std::strchr(text, 'e') + 1);
  if (exponent >= -4 && exponent < Digits)
    std::snprintf(text, sizeof text, "%.*f", std::max(0, digits - 1 - exponent), static_cast<double>(v));
  else
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += '.';
  return s;
}

}  // namespace

std::string format_number(float v) { return shortest<float, 9>(v); }
std::string format_number(double v) { return shortest<double, 17>(v); }

std::vector<t_atom> parse_atoms(std::string_view text) {
  std::vector<t_atom> atoms;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Trailing white space leaves an empty token here, which must not become an atom.
    if (i > start) atoms.push_back(parse_token(std::string(text.substr(start, i - start))));
  }
  return atoms;
}

std::string format_atoms(const std::vector<t_atom>& atoms) {
  std::string out;
  for (const t_atom& a : atoms) {
    if (!out.empty()) out += ' ';
    char buf[64];
    switch (a.a_type) {
      case A_LONG:
        std::snprintf(buf, sizeof buf, "%d", a.a_w.w_long);
        out += buf;
        break;
      case A_FLOAT:
        out += format_number(a.a_w.w_float);
        break;
      case A_SYM:
        out += a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
        break;
      default:
        out += '?';
    }
  }
  return out;
}

Message parse_message(std::string_view text) {
  std::vector<t_atom> atoms = parse_atoms(text);
  if (atoms.empty()) return make_message("bang", {});
  // A leading symbol becomes the selector and leaves the arguments, whereas a leading number stays
  // among them: "gain 0.5" has one argument, "8 p" is a list of two.
  if (atoms[0].a_type == A_SYM) {
    Message m;
    m.selector = atoms[0].a_w.w_sym;
    m.args.assign(atoms.begin() + 1, atoms.end());
    return m;
  }
  if (atoms.size() == 1)
    return make_message(atoms[0].a_type == A_LONG ? "int" : "float", atoms);
  return make_message("list", atoms);
}

}  // namespace embedded
