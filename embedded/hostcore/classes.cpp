// Class table, objects and message dispatch.
#include "embedded/hostcore/hostcore.h"
#include "embedded/hostcore/hostcore_internal.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

// A class as class_new and class_addmethod build it. Methods keep the order in which they were
// added and are searched in that order; class_addmethod keeps names unique, so find has at most
// one match.
struct host_class {
  struct Method {
    std::string name;
    method routine = nullptr;
    std::vector<int> types;  // without the closing A_NOTHING
  };
  std::string name;
  method newm = nullptr;
  method freem = nullptr;
  long size = 0;
  bool dsp = false;
  std::vector<Method> methods;

  const Method* find(std::string_view selector) const {
    for (const Method& m : methods)
      if (m.name == selector) return &m;
    return nullptr;
  }
};

namespace embedded {
namespace {

using Fn0 = void (*)(void*);
using FnLong = void (*)(void*, t_atom_long);
using FnFloat = void (*)(void*, double);
using FnSym = void (*)(void*, t_symbol*);
using FnGimme = void (*)(void*, t_symbol*, long, t_atom*);
using FnNew = void* (*)(t_symbol*, long, t_atom*);
using FnAssist = void (*)(void*, void*, long, long, char*);

// Owns the classes until the process ends. Nothing is removed from classes, because the name
// spaces and the o_class of each object hold plain pointers into it; the unique_ptr keeps those
// addresses fixed while the vector grows.
struct Registry {
  std::vector<std::unique_ptr<host_class>> classes;
  std::map<std::string, std::map<std::string, host_class*>> name_spaces;
  std::vector<std::pair<std::string, std::string>> finder;
  // Objects made by object_alloc and not yet freed, and their records, so
  // that a free of a pointer freed already is refused rather than read.
  std::set<const void*> live;
  std::set<const Instance*> instances;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Initial-exec: a host that dlopens this library (an LV2 bundle) would
// otherwise reach the variable through __tls_get_addr, which allocates the
// first time each new thread, an audio thread among them, delivers a
// message.
thread_local long current_inlet __attribute__((tls_model("initial-exec"))) = 0;

// The address is looked up before anything behind it is read, so null, a freed object or a pointer
// from elsewhere gives nullptr.
Instance* instance_of(const void* x) {
  return x && registry().live.count(x) ? static_cast<Instance*>(static_cast<const t_object*>(x)->o_host) : nullptr;
}

// Saturating conversion of a float atom to an integer argument.
t_atom_long to_long(double v) {
  // NaN and values out of range are settled first because casting them is undefined. The final
  // cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<t_atom_long>(v);
}

bool is_number(const t_atom& a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }
double number_of(const t_atom& a) {
  return a.a_type == A_LONG ? a.a_w.w_long : static_cast<double>(a.a_w.w_float);
}

// True when a method's one typed argument (if any) can be taken from the
// message's first atom.
bool argument_fits(const host_class::Method& m, const Message& msg) {
  if (m.types.empty()) return true;
  // A missing argument fits, since call_typed then supplies 0, 0.0 or the empty symbol. Atoms
  // after the first are not looked at.
  const t_atom* a = msg.args.empty() ? nullptr : &msg.args[0];
  switch (m.types[0]) {
    case A_LONG:
    case A_FLOAT: return !a || is_number(*a);
    case A_SYM: return !a || a->a_type == A_SYM;
    case A_GIMME: return true;
  }
  // Ends here for types that messages cannot fill, such as A_CANT.
  return false;
}

// Calls a method with one typed argument or none, converting numbers as
// needed. False when an argument cannot be converted.
bool call_typed(Instance& inst, const host_class::Method& m, const Message& msg) {
  void* x = inst.object;
  if (!argument_fits(m, msg)) {
    report_error(inst, std::string("bad argument for message \"") + msg.selector->s_name + "\"");
    return false;
  }
  if (m.types.empty()) {
    reinterpret_cast<Fn0>(m.routine)(x);
    return true;
  }
  const t_atom* a = msg.args.empty() ? nullptr : &msg.args[0];
  switch (m.types[0]) {
    case A_LONG:
      reinterpret_cast<FnLong>(m.routine)(x, a ? (a->a_type == A_LONG ? a->a_w.w_long : to_long(number_of(*a))) : 0);
      break;
    case A_FLOAT:
      reinterpret_cast<FnFloat>(m.routine)(x, a ? number_of(*a) : 0.0);
      break;
    case A_SYM:
      reinterpret_cast<FnSym>(m.routine)(x, a ? a->a_w.w_sym : gensym(""));
      break;
    case A_GIMME: {
      // The method may write its atoms, so it gets a copy; a short list's
      // on the stack, so that delivering one allocates nothing.
      constexpr std::size_t kShort = 16;
      t_atom short_copy[kShort];
      std::vector<t_atom> long_copy;
      t_atom* args = short_copy;
      if (msg.args.size() > kShort) args = (long_copy = msg.args).data();
      else std::copy(msg.args.begin(), msg.args.end(), short_copy);
      reinterpret_cast<FnGimme>(m.routine)(x, msg.selector, static_cast<long>(msg.args.size()),
                                           msg.args.empty() ? nullptr : args);
      break;
    }
  }
  return true;
}

// The method that takes a message: its own, or for a number the other
// number method and then the list method, or for a list of one number a
// number method. `as_list` tells that the list method takes it as "list".
// nullptr when none does; `exact` tells whether the selector itself was
// found (a message method, not a host callback).
const host_class::Method* dispatch(const host_class* c, const Message& msg, bool* exact, bool* as_list) {
  const std::string_view sel = msg.selector->s_name;
  *as_list = false;
  const host_class::Method* m = c->find(sel);
  if (m && m->types.size() == 1 && m->types[0] == A_CANT) m = nullptr;  // not a message
  *exact = m != nullptr;
  if (m) return m;
  if (sel == "int" || sel == "float") {
    // An "int" goes to the float method when there is no int method, and to the list method only
    // when both are absent.
    if (const host_class::Method* other = c->find(sel == "int" ? "float" : "int")) return other;
    *as_list = true;
    return c->find("list");
  }
  // Reached only when the class has no usable "list" method. A list of the single integer 5 then
  // tries "int" first and "float" second.
  if (sel == "list" && msg.args.size() == 1 && is_number(msg.args[0])) {
    const host_class::Method* one = c->find(msg.args[0].a_type == A_LONG ? "int" : "float");
    return one ? one : c->find(msg.args[0].a_type == A_LONG ? "float" : "int");
  }
  return nullptr;
}

}  // namespace

const char* class_name_of(const t_class* c) { return c->name.c_str(); }

t_class* box_class(std::string_view name) {
  // The first lookup creates an empty "box" name space, so asking before anything is registered
  // simply finds nothing.
  auto& box = registry().name_spaces["box"];
  auto it = box.find(std::string(name));
  return it == box.end() ? nullptr : it->second;
}

std::vector<t_class*> all_classes() {
  std::vector<t_class*> out;
  for (const auto& c : registry().classes) out.push_back(c.get());
  return out;
}

void report_error(const Instance& inst, const std::string& text) {
  console_write(ConsoleLine::Error, inst.object, text);
}

bool class_exists(std::string_view name) { return box_class(name) != nullptr; }

std::vector<std::pair<std::string, std::string>> finder_entries() { return registry().finder; }

std::vector<std::string> class_selectors(std::string_view name) {
  std::vector<std::string> out;
  if (host_class* c = box_class(name))
    for (const auto& m : c->methods) out.push_back(m.name);
  return out;
}

bool well_formed(const std::vector<t_atom>& atoms, std::string* why) {
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const t_atom& a = atoms[i];
    if (a.a_type == A_LONG || a.a_type == A_FLOAT || (a.a_type == A_SYM && a.a_w.w_sym)) continue;
    if (why)
      *why = "atom " + std::to_string(i + 1) + (a.a_type == A_SYM ? " is a symbol without a name"
                                                                  : " has no type (" + std::to_string(a.a_type) + ")");
    return false;
  }
  return true;
}

Instance* construct(t_class* c, t_symbol* name, std::vector<t_atom> args) {
  if (!c || !c->newm) return nullptr;
  std::string why;
  // Checked before the call so that the creation routine does not meet a symbol atom with a null
  // pointer.
  if (!well_formed(args, &why)) {
    console_write(ConsoleLine::Error, nullptr, c->name + ": not created: " + why);
    return nullptr;
  }
  if (!name) name = gensym(c->name.c_str());
  void* x = reinterpret_cast<FnNew>(c->newm)(name, static_cast<long>(args.size()),
                                             args.empty() ? nullptr : args.data());
  // The record was made by object_alloc inside the creation routine. A null result, or a pointer
  // that object_alloc did not hand out, gives nullptr.
  return instance_of(x);
}

void destroy(Instance* inst) {
  if (!inst) return;
  // The record is read only once it is known to be live.
  if (!registry().instances.count(inst)) {
    console_write(ConsoleLine::Error, nullptr, "destroy: not a live object");
    return;
  }
  report_audio_faults(*inst);
  const long n = inst->wrong_positions.load(std::memory_order_relaxed);
  if (n > inst->wrong_positions_said)
    report_error(*inst, "perform routine returned a wrong position in " + std::to_string(n) + " blocks in all");
  object_free(inst->object);
}

// Also true for host callbacks registered with A_CANT, which send does not deliver by their own
// name; understands follows the rules of send.
bool responds_to(const Instance& inst, std::string_view selector) {
  return inst.object->o_class->find(selector) != nullptr;
}

// Uses the same dispatch and argument test as send but calls nothing. The selector must not be
// null, because dispatch reads its name.
bool understands(const Instance& inst, const Message& msg) {
  bool exact = false, as_list = false;
  const host_class::Method* m = dispatch(inst.object->o_class, msg, &exact, &as_list);
  return m && argument_fits(*m, msg);
}

bool send(Instance& inst, int inlet, const Message& msg) {
  if (inlet < 0 || inlet >= inst.inlets) {
    report_error(inst, "no inlet " + std::to_string(inlet));
    return false;
  }
  if (!msg.selector) {
    report_error(inst, "a message without a selector");
    return false;
  }
  std::string why;
  if (!well_formed(msg.args, &why)) {
    report_error(inst, std::string("message \"") + msg.selector->s_name + "\" not sent: " + why);
    return false;
  }
  long saved = current_inlet;
  current_inlet = inlet;
  bool exact = false, as_list = false;
  const host_class::Method* m = dispatch(inst.object->o_class, msg, &exact, &as_list);
  // Not one conditional expression: that would copy the message.
  const bool ok = m && (as_list ? call_typed(inst, *m, make_message("list", msg.args)) : call_typed(inst, *m, msg));
  if (!exact && !ok) report_error(inst, std::string("doesn't understand \"") + msg.selector->s_name + "\"");
  current_inlet = saved;
  return ok;
}

std::string assist(Instance& inst, long kind, long index) {
  const host_class::Method* m = inst.object->o_class->find("assist");
  if (!m) return {};
  std::vector<char> text(ASSIST_TEXT_MAX, '\0');
  reinterpret_cast<FnAssist>(m->routine)(inst.object, nullptr, kind, index, text.data());
  // The length search stops at the end of the buffer, even if the method filled it without a
  // terminator.
  return std::string(text.data(), strnlen(text.data(), text.size()));
}

// Only methods registered with A_CANT alone qualify. Callers cast the routine to a fixed host
// signature, which would not match an ordinary message method that happens to have the same name.
const host_class::Method* find_private(const Instance& inst, const char* selector) {
  const host_class::Method* m = inst.object->o_class->find(selector);
  return m && m->types.size() == 1 && m->types[0] == A_CANT ? m : nullptr;
}

method private_method(const Instance& inst, const char* selector) {
  const host_class::Method* m = find_private(inst, selector);
  return m ? m->routine : nullptr;
}

}  // namespace embedded

using embedded::Instance;

// Returns one symbol per text, so equal names can be compared by pointer. Null counts as the empty
// text. s_name points at the table's own key, which stays in place when an unordered_map rehashes,
// and no entry is erased.
extern "C" t_symbol* gensym(const char* text) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::unique_ptr<t_symbol>> table;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = table[text ? text : ""];
  if (!slot) {
    slot = std::make_unique<t_symbol>();
    slot->s_name = table.find(text ? text : "")->first.c_str();
  }
  return slot.get();
}

extern "C" t_class* class_new(const char* name, method newm, method freem, long size,
                              method menu, short type, ...) {
  (void)type;
  // The size must cover a t_object because object_alloc writes o_class and o_host into the block.
  // A class with a menu routine is refused.
  if (!name || !*name || !newm || menu || size < static_cast<long>(sizeof(t_object))) return nullptr;
  auto c = std::make_unique<host_class>();
  c->name = name;
  c->newm = newm;
  c->freem = freem;
  c->size = size;
  embedded::registry().classes.push_back(std::move(c));
  return embedded::registry().classes.back().get();
}

extern "C" void class_addmethod(t_class* c, method m, const char* name, ...) {
  if (!c || !m || !name) return;
  host_class::Method entry;
  entry.name = name;
  entry.routine = m;
  va_list ap;
  va_start(ap, name);
  // A_NOTHING is the only thing that ends this loop, so each call must close its type list with
  // it.
  for (int t; (t = va_arg(ap, int)) != A_NOTHING;) entry.types.push_back(t);
  va_end(ap);
  if (entry.types.size() > 1) {
    embedded::console_write(embedded::ConsoleLine::Error, nullptr,
                            c->name + ": method \"" + name + "\" has more than one argument type");
    return;
  }
  for (auto& old : c->methods)
    if (old.name == entry.name) {
      // Replaced in place, so the method keeps its position in class_selectors.
      old = entry;
      return;
    }
  c->methods.push_back(std::move(entry));
}

extern "C" void class_dspinit(t_class* c) {
  if (c) c->dsp = true;
}

extern "C" long class_register(t_symbol* name_space, t_class* c) {
  if (!name_space || !c) return 1;
  // A later class of the same name takes over the entry. The earlier one stays in classes, so its
  // existing objects keep working.
  embedded::registry().name_spaces[name_space->s_name][c->name] = c;
  return 0;
}

extern "C" void finder_addclass(const char* category, const char* classname) {
  embedded::registry().finder.emplace_back(category ? category : "", classname ? classname : "");
}

extern "C" void* object_alloc(t_class* c) {
  if (!c) return nullptr;
  void* x = embedded::host_alloc(static_cast<std::size_t>(c->size), true);
  if (!x) return nullptr;
  auto* inst = new Instance;
  inst->class_name = c->name;
  auto* ob = static_cast<t_object*>(x);
  ob->o_class = c;
  ob->o_host = inst;
  inst->object = ob;
  // From here on instance_of knows the object, so z_dsp_setup and outlet_new can find its record
  // while the creation routine is still running.
  embedded::registry().live.insert(x);
  embedded::registry().instances.insert(inst);
  return x;
}

extern "C" void object_free(void* x) {
  Instance* inst = embedded::instance_of(x);
  if (!inst) return;
  t_class* c = inst->object->o_class;
  // Runs while the object is still registered, so that a z_dsp_free inside it finds the record.
  // Only afterwards are the entries, the record and the block released.
  if (c->freem) reinterpret_cast<embedded::Fn0>(c->freem)(x);
  embedded::registry().live.erase(x);
  embedded::registry().instances.erase(inst);
  delete inst;
  embedded::host_free(x);
}

extern "C" void z_dsp_setup(t_pxobject* x, long count) {
  Instance* inst = embedded::instance_of(x);
  if (!inst) return;
  // A count below 1 still leaves one inlet, so messages to inlet 0 are accepted.
  inst->inlets = count < 1 ? 1 : static_cast<int>(count);
  inst->dsp_setup = true;
}

extern "C" void z_dsp_free(t_pxobject* x) {
  if (Instance* inst = embedded::instance_of(x)) inst->in_chain = false;
}

extern "C" void* outlet_new(void* x, const char* type) {
  Instance* inst = embedded::instance_of(x);
  // Only signal outlets are counted; for other types the caller gets nullptr and outlets stays as
  // it was.
  if (!inst || !type || std::strcmp(type, "signal") != 0) return nullptr;
  ++inst->outlets;
  // An outlet handle is only compared, never read: its address in the record.
  return static_cast<char*>(x) + inst->outlets;
}

extern "C" long proxy_getinlet(t_object* x) {
  (void)x;
  return embedded::current_inlet;
}
