// Atoms and messages built in code.
#include "embedded/hostcore/hostcore.h"

#include <string>

namespace embedded {

t_atom make_long(t_atom_long v) {
  t_atom a{};
  a.a_type = A_LONG;
  a.a_w.w_long = v;
  return a;
}

t_atom make_float(t_atom_float v) {
  t_atom a{};
  a.a_type = A_FLOAT;
  a.a_w.w_float = v;
  return a;
}

// gensym reads up to a terminating zero, which a string_view need not have, hence the temporary
// string.
t_atom make_symbol(std::string_view text) {
  t_atom a{};
  a.a_type = A_SYM;
  a.a_w.w_sym = gensym(std::string(text).c_str());
  return a;
}

// args is taken by value and moved on, so a caller can give up its vector without a copy.
Message make_message(std::string_view selector, std::vector<t_atom> args) {
  Message m;
  m.selector = gensym(std::string(selector).c_str());
  m.args = std::move(args);
  return m;
}

}  // namespace embedded
