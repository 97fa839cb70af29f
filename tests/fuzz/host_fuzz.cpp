// A fuzz target for the embedded host's own calls, as a careless or hostile
// caller makes them: box texts of any bytes (paths and names of other files
// among them), messages without a selector or with malformed atoms, any
// inlet and any help index, connections to absent inlets, block sizes and
// sample rates at their extremes (0, negative, huge, NaN), outlets read out
// of range, compiles repeated or skipped after a change, objects freed in any
// order and twice, console, listener and module calls with hostile
// arguments. Several objects of any class live at once, each maybe with its
// runtime.
//
// Besides what the sanitizers report, the target aborts on an exception that
// leaves the host, on host memory left behind once every object is freed,
// on an outlet read out of range that answers anything but 0, and on an
// inspection that reports loudspeakers, outlets or sources the object lacks.
#include "embedded/loader/loader.h"
#include "embedded/runtime/runtime.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "FINDING in the host: %s\n", what.c_str());
  std::abort();
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const char* const kClasses[] = {"orvel~", "halmo~", "octel~", "poly.halmo~", "poly.orvel~"};

// Names of things that are not classes, or files that are not modules.
const char* const kNames[] = {"",
                              "orvel",
                              "orvel~~",
                              "ORVEL~",
                              "../lib/libnorvahost",
                              "../modules/orvel~",
                              "./orvel~",
                              "/orvel~",
                              "modules/orvel~",
                              "..",
                              ".",
                              "/",
                              "//",
                              "/etc/passwd",
                              "/dev/zero",
                              "orvel~\x01",
                              "\xff\xfe",
                              "orvel~.so",
                              "list",
                              "int",
                              "nan",
                              "-",
                              "8"};

const char* const kSelectors[] = {"bang",   "int",      "float",      "list",     "set_nb_hp", "get_info",
                                  "dsp",    "dsp64",    "assist",     "signal",   "",          "anything",
                                  "mute_sig", "set_offset", "change_type", "a_setpos", "xy_setpos", "set_disc"};

const double kRates[] = {44100.0, 48000.0, 0.0, -0.0, -1.0, -44100.0, 1.0, 1e-300, 4.9e-324, 1e9, 2147483647.0,
                         2147483648.0, 1e15, 1e300, DBL_MAX, kInf, -kInf, kNaN, -kNaN, 100.0, 768000.0};
const int kBlocks[] = {64, 0, -1, -64, 1, 2, 3, 63, 65, 4096, 65536, 65537, 1 << 20, INT_MAX, INT_MIN};
const long kLongs[] = {0, 1, -1, 2, 3, 4, 7, 8, 63, 64, 65, 1000, INT_MAX, INT_MIN, LONG_MAX, LONG_MIN, -2};
const double kValues[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1.0, -1.0, 0.5, 1e38, -1e38, 3.5e38, 1e300, 4.9e-324, 90.0};

long hostile_long(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.PickValueInArray(kLongs) : in.ConsumeIntegral<long>();
}

int hostile_int(FuzzedDataProvider& in, int small) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange(-2, small + 2);
    case 1: return static_cast<int>(in.PickValueInArray(kLongs));
    case 2: return in.ConsumeIntegral<int>();
    default: return in.ConsumeIntegralInRange(0, small);
  }
}

std::string hostile_name(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.PickValueInArray(kClasses);
    case 1: return in.PickValueInArray(kNames);
    case 2: return std::string(in.PickValueInArray(kClasses)) + in.ConsumeRandomLengthString(6);
    default: return in.ConsumeRandomLengthString(24);
  }
}

// Atoms as a caller may build them by hand: of unknown types, symbols
// without a name, NaN and infinities.
t_atom hostile_atom(FuzzedDataProvider& in) {
  t_atom a{};
  switch (in.ConsumeIntegralInRange(0, 6)) {
    case 0: return embedded::make_long(static_cast<t_atom_long>(hostile_long(in)));
    case 1: return embedded::make_float(static_cast<t_atom_float>(in.PickValueInArray(kValues)));
    case 2: return embedded::make_float(in.ConsumeFloatingPoint<t_atom_float>());
    case 3: return embedded::make_symbol(hostile_name(in));
    case 4:
      a.a_type = A_SYM;
      a.a_w.w_sym = nullptr;
      return a;
    case 5:
      a.a_type = in.PickValueInArray<short>({A_NOTHING, A_GIMME, A_CANT, -1, 4, 99, SHRT_MAX, SHRT_MIN});
      a.a_w.w_long = in.ConsumeIntegral<t_atom_long>();
      return a;
    default: return embedded::make_long(in.ConsumeIntegralInRange<t_atom_long>(-3, 70));
  }
}

std::vector<t_atom> hostile_atoms(FuzzedDataProvider& in) {
  std::vector<t_atom> atoms(in.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (t_atom& a : atoms) a = hostile_atom(in);
  return atoms;
}

embedded::Message hostile_message(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return embedded::parse_message(in.ConsumeRandomLengthString(40));
    case 1: {
      embedded::Message m;  // no selector
      m.args = hostile_atoms(in);
      return m;
    }
    default: return embedded::make_message(in.PickValueInArray(kSelectors), hostile_atoms(in));
  }
}

std::string hostile_box(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange(0, 4) == 0) return in.ConsumeRandomLengthString(40);
  std::string text = hostile_name(in);
  for (int n = in.ConsumeIntegralInRange(0, 5); n > 0; --n) text += " " + in.ConsumeRandomLengthString(8);
  return text;
}

// ------------------------------------------------------------- the patch

struct Object {
  embedded::Instance* instance = nullptr;
  std::unique_ptr<embedded::Runtime> runtime;
};

struct Patch {
  std::vector<Object> objects;
  std::vector<embedded::Instance*> freed;  // destroyed, for a second destroy
  long baseline_blocks = 0;
};

Object* pick(Patch& p, FuzzedDataProvider& in) {
  if (p.objects.empty()) return nullptr;
  return &p.objects[in.ConsumeIntegralInRange<std::size_t>(0, p.objects.size() - 1)];
}

void create(Patch& p, FuzzedDataProvider& in) {
  if (p.objects.size() >= 4) return;
  embedded::Instance* made = nullptr;
  std::string why;
  if (in.ConsumeBool()) {
    made = embedded::create(hostile_box(in), &why);
  } else {
    const std::string name = hostile_name(in);
    made = embedded::construct(embedded::box_class(name), gensym(name.c_str()), hostile_atoms(in));
  }
  if (made) p.objects.push_back(Object{made, nullptr});
}

void destroy(Patch& p, FuzzedDataProvider& in) {
  if (p.objects.empty()) return;
  const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, p.objects.size() - 1);
  Object o = std::move(p.objects[i]);
  p.objects.erase(p.objects.begin() + static_cast<long>(i));
  // Either order: the runtime first, or the object with its runtime left
  // to be destroyed after it, untouched.
  if (in.ConsumeBool()) o.runtime.reset();
  embedded::destroy(o.instance);
  o.runtime.reset();
  p.freed.push_back(o.instance);
}

void use_runtime(Object& o, FuzzedDataProvider& in) {
  if (!o.runtime) {
    o.runtime = std::make_unique<embedded::Runtime>(*o.instance);
    return;
  }
  embedded::Runtime& rt = *o.runtime;
  const int inlets = o.instance->inlets, outlets = o.instance->outlets;
  switch (in.ConsumeIntegralInRange(0, 13)) {
    case 0: {
      const double level = in.PickValueInArray(kValues);
      rt.connect(hostile_int(in, inlets), embedded::constant(std::isfinite(level) ? level : 0.5),
                 static_cast<short>(hostile_int(in, 3)));
      break;
    }
    case 1: rt.disconnect(hostile_int(in, inlets)); break;
    case 2: rt.set_block_size(in.PickValueInArray(kBlocks)); break;
    case 3: rt.set_chain(in.ConsumeBool() ? embedded::Chain::Bits64 : embedded::Chain::Bits32); break;
    case 4: rt.set_in_place(in.ConsumeBool() ? embedded::InPlace::OutletsOnInlets : embedded::InPlace::Separate); break;
    case 5: rt.set_disabled(in.ConsumeBool()); break;
    case 6:
    case 7: {
      std::string why;
      rt.compile(&why);
      break;
    }
    case 8: rt.schedule(hostile_long(in), hostile_int(in, inlets), hostile_message(in)); break;
    case 9: rt.schedule_disabled(hostile_long(in), in.ConsumeBool()); break;
    case 10:
      // Large blocks cost time, not coverage: a few at most.
      for (int b = in.ConsumeIntegralInRange(1, 3); b > 0 && rt.block_size() <= 65536; --b) rt.run_block();
      break;
    case 11:
      if (rt.block_size() <= 65536) rt.perform();
      break;
    default: {
      const int k = hostile_int(in, outlets), i = hostile_int(in, rt.block_size());
      const double v = rt.outlet(k, i);
      const bool inside = rt.compiled() && k >= 0 && k < outlets && i >= 0 && i < rt.block_size();
      if (!inside && v != 0.0) finding("outlet(" + std::to_string(k) + ", " + std::to_string(i) + ") out of range is " +
                                       std::to_string(v));
      (void)rt.outlet_memory(hostile_int(in, outlets));
      (void)rt.inlet_memory(hostile_int(in, inlets));
      break;
    }
  }
}

void use_object(Patch& p, FuzzedDataProvider& in) {
  Object* o = pick(p, in);
  if (!o) return;
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
    case 1: embedded::send(*o->instance, hostile_int(in, o->instance->inlets), hostile_message(in)); break;
    case 5:
      // Whatever the messages did, the object's numbers describe the object.
      if (const auto info = embedded::inspect(*o->instance)) {
        if (static_cast<int>(info->speakers.size()) > o->instance->outlets || info->outlets != o->instance->outlets)
          finding("inspection: loudspeakers or outlets that the object does not have");
        if (info->sources.empty() || static_cast<int>(info->sources.size()) > std::max(1, o->instance->inlets - 1))
          finding("inspection: sources that the object does not have");
      }
      break;
    case 2: {
      const long kind = in.ConsumeBool() ? in.ConsumeIntegralInRange<long>(0, 3) : hostile_long(in);
      const std::string text = embedded::assist(*o->instance, kind, hostile_long(in));
      if (text.size() >= ASSIST_TEXT_MAX) finding("help text overran its buffer");
      break;
    }
    case 3: (void)embedded::responds_to(*o->instance, in.PickValueInArray(kSelectors)); break;
    default: embedded::report_error(*o->instance, in.ConsumeRandomLengthString(20)); break;
  }
}

// Calls that take no object.
void use_host(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: embedded::set_sample_rate(in.PickValueInArray(kRates)); break;
    case 1: {
      std::string why;
      embedded::load_module(std::string(NORVAKIT_MODULE_DIR) + "/" + hostile_name(in) + ".so", &why);
      break;
    }
    case 2: (void)embedded::load_lines(hostile_name(in)); break;
    case 3: (void)embedded::class_selectors(hostile_name(in)); break;
    case 4: (void)embedded::format_atoms(hostile_atoms(in)); break;
    case 5: (void)embedded::parse_atoms(in.ConsumeRandomLengthString(40)); break;
    case 6: (void)embedded::console_lines(); break;
    case 7:
      if (in.ConsumeBool()) {
        embedded::console_clear();
      } else if (in.ConsumeBool()) {
        // A listener that reads and clears the console from inside a line.
        embedded::console_set_listener([](const embedded::ConsoleLine&) {
          if (embedded::console_lines().size() > 100) embedded::console_clear();
        });
      } else {
        embedded::console_set_listener(nullptr);
      }
      break;
    case 8: {
      const std::string text = in.ConsumeRandomLengthString(30);
      if (in.ConsumeBool()) post("%s", text.c_str());
      else object_error(nullptr, "%s", text.c_str());
      break;
    }
    default: embedded::memory_fail_after(in.ConsumeBool() ? -1 : in.ConsumeIntegralInRange(0, 3)); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  embedded::add_module_path(NORVAKIT_MODULE_DIR);
  // Every class loaded once, so that the memory they keep for good is not
  // counted against an input.
  for (const char* c : kClasses) {
    std::string why;
    embedded::Instance* warm = embedded::create(c, &why);
    if (!warm) {
      std::fprintf(stderr, "cannot create %s: %s\n", c, why.c_str());
      std::abort();
    }
    embedded::destroy(warm);
  }
  embedded::console_clear();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Patch p;
  p.baseline_blocks = embedded::memory_stats().live_blocks;
  embedded::set_sample_rate(44100.0);
  try {
    for (int op = 0; op < 300 && in.remaining_bytes() > 0; ++op) {
      switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0:
        case 1: create(p, in); break;
        case 2: destroy(p, in); break;
        case 3:
        case 4: use_object(p, in); break;
        case 5:
        case 6:
        case 7:
          if (Object* o = pick(p, in)) use_runtime(*o, in);
          break;
        case 8: use_host(in); break;
        default:
          // A second destroy of a freed object, or of one never made.
          if (!p.freed.empty() && in.ConsumeBool()) {
            // Unless its address now holds a live object.
            embedded::Instance* again = p.freed.back();
            bool live = false;
            for (const Object& o : p.objects) live = live || o.instance == again;
            if (!live) embedded::destroy(again);
          }
          else if (in.ConsumeBool()) embedded::destroy(nullptr);
          break;
      }
    }
    while (!p.objects.empty()) destroy(p, in);
  } catch (const std::exception& e) {
    finding(std::string("exception from the host: ") + e.what());
  }
  embedded::memory_fail_after(-1);
  const long left = embedded::memory_stats().live_blocks - p.baseline_blocks;
  if (left != 0) finding(std::to_string(left) + " host blocks left after every object was freed");
  embedded::set_sample_rate(44100.0);
  embedded::console_set_listener(nullptr);
  embedded::console_clear();
  return 0;
}
