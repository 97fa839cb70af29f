// A fuzz target that drives one class of the family as a hostile patch
// would, through the embedded host: creation from random box texts or
// arguments (some creations with a host allocation refused), then a random sequence of
// messages with hostile atoms on any inlet, connections with hostile
// position signals, compilations on both chains at random block sizes,
// layouts and sample rates, the disabled flag, blocks, help texts, and frees
// at any point.
//
// Built once per class: FUZZ_CLASS names it. Besides what the sanitizers
// report, the target aborts on
// - a non-finite outlet sample in a block whose source samples all lie in
//   [-1, 1] (a finite gain times such a sample cannot overflow),
// - any allocation made while the perform routines run,
// - host memory left behind by a freed object or a refused creation.
#include "embedded/loader/loader.h"
#include "embedded/runtime/runtime.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#ifndef FUZZ_CLASS
#error "FUZZ_CLASS must name the class under test"
#endif

namespace {

// ------------------------------------------------- allocations in perform

// Set on the thread running blocks while the perform routines run; the
// allocator hooks see every malloc, operator new included.
thread_local bool in_perform = false;
std::atomic<long> perform_allocations{0};

void on_malloc(const volatile void*, std::size_t) {
  if (in_perform) perform_allocations.fetch_add(1, std::memory_order_relaxed);
}
void on_free(const volatile void*) {}

// What the runs did, printed at exit when NORVAKIT_FUZZ_STATS is set, to
// see that the inputs reach the paths worth checking.
struct Stats {
  long creations = 0, refused = 0, messages = 0, compiles = 0, blocks = 0, checked = 0;
  ~Stats() {
    if (std::getenv("NORVAKIT_FUZZ_STATS"))
      std::fprintf(stderr, "%s: %ld creations (%ld refused), %ld messages, %ld compiles, %ld blocks (%ld checked)\n",
                   FUZZ_CLASS, creations, refused, messages, compiles, blocks, checked);
  }
} stats;

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "FINDING in %s: %s\n", FUZZ_CLASS, what.c_str());
  std::abort();
}

// ------------------------------------------------------- hostile values

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const double kHostile[] = {
    kNaN,     -kNaN,    kInf,     -kInf,    1e38,      -1e38,    FLT_MAX,  -FLT_MAX, 3.5e38,   DBL_MAX,
    -DBL_MAX, 1e300,    -0.0,     0.0,      4.9e-324,  1e-45,    FLT_MIN,  1e-30,    1.0,      -1.0,
    0.5,      0.3,      2.0,      90.0,     360.0,     -360.0,   720.5,    1e7,      2.2e9,    -2.2e9,
    1e20,     -1e20,    1e-6,     16777217, 4096.0,    -4096.0,  1e15,     65.0,     64.0,     3.0};

const t_atom_long kLongs[] = {0, 1, -1, 2, 3, 4, 5, 7, 8, 9, 16, 63, 64, 65, 100, 1000, 4095, 4096,
                              INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, 1 << 30, -(1 << 30)};

const char* const kSymbols[] = {"c", "p", "s", "", "x", "cartesian", "polar", "spherical", "nan",
                                "inf", "-inf", "1", "list", "float", "-", "signal", "C", "P", "\xff"};

// Box-argument tokens as a user may type them; numbers out of range and
// out of the 32-bit integer range included.
const char* const kTokens[] = {"0",     "1",     "-1",   "2",    "3",      "4",           "8",
                               "63",    "64",    "65",   "1000", "-5",     "2147483647",  "-2147483648",
                               "99999999999",    "1e38", "-1e38", "3.5e38", "1e999", "-1e999", "1e-45",
                               "-0",    "-0.",   "0.",   "0.3",  "10",     "0.000001",    "1e-300",
                               "p",     "c",     "s",    "x",    "nan",    "inf",         "cartesian",
                               "polar", "sig",   "1.5",  "100000", "-100000", "0.0001",   "5000"};

// Selectors that no class of the family answers, and host-private ones
// that a patch must not reach.
const char* const kForeign[] = {"bang", "int", "float", "list", "foo", "set", "", "dsp", "dsp64",
                                "assist", "dblclick", "anything", "get_info", "signal", "clear"};

double hostile_double(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeFloatingPoint<double>();
    case 1: return static_cast<double>(in.ConsumeFloatingPoint<float>());
    default: return in.PickValueInArray(kHostile);
  }
}

t_atom hostile_atom(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return embedded::make_long(in.PickValueInArray(kLongs));
    case 1: return embedded::make_long(in.ConsumeIntegral<t_atom_long>());
    case 2: return embedded::make_float(static_cast<t_atom_float>(hostile_double(in)));
    case 3: return embedded::make_float(in.ConsumeFloatingPointInRange<float>(-10.0f, 10.0f));
    case 4: return embedded::make_symbol(in.PickValueInArray(kSymbols));
    default: return embedded::make_symbol(in.ConsumeRandomLengthString(12));
  }
}

std::vector<t_atom> hostile_list(FuzzedDataProvider& in) {
  // Mostly short lists, sometimes a very long one.
  const int n = in.ConsumeProbability<float>() < 0.9f ? in.ConsumeIntegralInRange(0, 9)
                                                      : in.ConsumeIntegralInRange(10, 1200);
  std::vector<t_atom> atoms;
  atoms.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) atoms.push_back(hostile_atom(in));
  return atoms;
}

// ------------------------------------------------------------- signals

// A source signal within [-1, 1], or (hostile) any signal at all.
embedded::Source source_signal(FuzzedDataProvider& in, bool hostile) {
  std::vector<double> values;
  const int kind = in.ConsumeIntegralInRange(0, 3);
  if (kind == 0) {
    const double a = hostile ? hostile_double(in) : in.ConsumeFloatingPointInRange<double>(-1.0, 1.0);
    return embedded::constant(a);
  }
  if (kind == 1) {
    const double amp = hostile ? hostile_double(in) : in.ConsumeProbability<double>();
    const double w = in.ConsumeFloatingPointInRange<double>(0.0, 3.2);
    return [amp, w](double* out, long at, int n) {
      for (int i = 0; i < n; ++i) out[i] = amp * std::sin(w * static_cast<double>(at + i));
    };
  }
  if (kind == 2) {  // a ramp, of positions it sweeps angles and distances
    const double a = hostile ? hostile_double(in) : in.ConsumeFloatingPointInRange<double>(-1.0, 1.0);
    const double b = hostile ? hostile_double(in) : 0.0;
    return [a, b](double* out, long at, int n) {
      for (int i = 0; i < n; ++i) out[i] = a + b * static_cast<double>((at + i) % 100000);
    };
  }
  const int k = in.ConsumeIntegralInRange(1, 16);
  for (int i = 0; i < k; ++i)
    values.push_back(hostile ? hostile_double(in) : in.ConsumeFloatingPointInRange<double>(-1.0, 1.0));
  return [v = std::move(values)](double* out, long at, int n) {
    for (int i = 0; i < n; ++i) out[i] = v[static_cast<std::size_t>(at + i) % v.size()];
  };
}

const double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0, 22050.0, 8000.0, 1000.0, 100.0, 1.0, 768000.0};
const int kBlocks[] = {64, 1, 2, 3, 7, 16, 31, 32, 33, 128, 256, 512, 1024};

// --------------------------------------------------------------- a patch

struct Patch {
  embedded::Instance* box = nullptr;
  std::unique_ptr<embedded::Runtime> rt;
  std::vector<bool> hostile;  // per inlet: a connected signal not bounded to [-1, 1]
  bool disabled = false;
  bool compiled = false;
  long baseline_blocks = 0;  // host blocks live before creation
  long baseline_bad_frees = 0;
  bool poly = false;

  bool is_source(int inlet) const { return poly ? inlet >= 1 : inlet == 0; }
};

std::string box_text(FuzzedDataProvider& in) {
  std::string text = FUZZ_CLASS;
  const int n = in.ConsumeIntegralInRange(0, 7);
  for (int i = 0; i < n; ++i) {
    text += ' ';
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: text += std::to_string(in.ConsumeIntegralInRange<int64_t>(-100000, 100000)); break;
      case 1: text += std::to_string(in.ConsumeFloatingPointInRange<double>(-100.0, 100.0)); break;
      default: text += in.PickValueInArray(kTokens); break;
    }
  }
  return text;
}

void check_memory(const Patch& p, const char* when) {
  const embedded::MemoryStats m = embedded::memory_stats();
  if (m.live_blocks != p.baseline_blocks)
    finding(std::string(when) + ": " + std::to_string(m.live_blocks - p.baseline_blocks) + " host blocks left");
  if (m.bad_frees != p.baseline_bad_frees) finding(std::string(when) + ": a free of an unknown host block");
}

void destroy(Patch& p) {
  if (!p.box) return;
  p.rt.reset();
  embedded::destroy(p.box);
  p.box = nullptr;
  check_memory(p, "free");
}

// Creates a new object, maybe with one of its host allocations refused; a
// refused creation must leave nothing behind.
void create(Patch& p, FuzzedDataProvider& in) {
  destroy(p);
  const std::string text = box_text(in);
  // Exhausted input reads as zeros: refusing on a high value keeps short
  // inputs from refusing every creation.
  const bool refuse = in.ConsumeIntegralInRange(0, 9) == 9;
  const long skip = refuse ? in.ConsumeIntegralInRange(0, 3) : -1;
  const embedded::MemoryStats m = embedded::memory_stats();
  p.baseline_blocks = m.live_blocks;
  p.baseline_bad_frees = m.bad_frees;
  embedded::set_sample_rate(in.PickValueInArray(kRates));
  embedded::memory_fail_after(skip);
  std::string why;
  if (in.ConsumeBool()) {
    p.box = embedded::create(text, &why);
  } else {
    // As a patch script creates one, with computed values: any atoms,
    // NaN included, which no box text can hold.
    std::vector<t_atom> args;
    const int n = in.ConsumeIntegralInRange(0, 7);
    for (int i = 0; i < n; ++i) args.push_back(hostile_atom(in));
    p.box = embedded::construct(embedded::box_class(FUZZ_CLASS), gensym(FUZZ_CLASS), args);
  }
  ++stats.creations;
  const bool refused_one = embedded::memory_stats().failed != m.failed;
  embedded::memory_fail_after(-1);
  if (!p.box) {
    ++stats.refused;
    if (!refused_one) finding("a creation refused without a failed allocation: " + why);
    check_memory(p, "refused creation");
    return;
  }
  p.rt = std::make_unique<embedded::Runtime>(*p.box);
  p.hostile.assign(static_cast<std::size_t>(p.box->inlets), false);
  p.disabled = false;
  p.compiled = false;
  p.poly = p.box->class_name.rfind("poly.", 0) == 0;
}

void compile(Patch& p, FuzzedDataProvider& in) {
  p.rt->set_chain(in.ConsumeBool() ? embedded::Chain::Bits64 : embedded::Chain::Bits32);
  p.rt->set_block_size(in.PickValueInArray(kBlocks));
  p.rt->set_in_place(in.ConsumeBool() ? embedded::InPlace::OutletsOnInlets : embedded::InPlace::Separate);
  embedded::set_sample_rate(in.PickValueInArray(kRates));
  p.compiled = p.rt->compile();
  ++stats.compiles;
  if (!p.compiled) finding("compile refused");
}

void run_blocks(Patch& p, int blocks) {
  if (!p.compiled) return;
  bool bounded = true;
  for (int i = 0; i < p.box->inlets; ++i)
    if (p.is_source(i) && p.hostile[static_cast<std::size_t>(i)]) bounded = false;
  for (int b = 0; b < blocks; ++b) {
    const long before = perform_allocations.load(std::memory_order_relaxed);
    in_perform = true;
    p.rt->run_block();
    in_perform = false;
    if (perform_allocations.load(std::memory_order_relaxed) != before) finding("allocation during a block");
    ++stats.blocks;
    // A disabled object writes nothing: its outlets hold whatever the host
    // left there, its inlets' samples when they share memory.
    if (!bounded || p.disabled) continue;
    ++stats.checked;
    for (int k = 0; k < p.box->outlets; ++k)
      for (int s = 0; s < p.rt->block_size(); ++s)
        if (!std::isfinite(p.rt->outlet(k, s)))
          finding("outlet " + std::to_string(k) + " sample " + std::to_string(s) + " is " +
                  std::to_string(p.rt->outlet(k, s)) + " at block " + std::to_string(p.rt->position()));
  }
}

void send_message(Patch& p, FuzzedDataProvider& in) {
  static const std::vector<std::string> selectors = embedded::class_selectors(FUZZ_CLASS);
  std::string selector;
  if (in.ConsumeProbability<float>() < 0.8f && !selectors.empty())
    selector = selectors[in.ConsumeIntegralInRange<std::size_t>(0, selectors.size() - 1)];
  else
    selector = in.PickValueInArray(kForeign);
  // Mostly the left inlet, where the messages go; sometimes any inlet, or
  // one the object does not have.
  int inlet = 0;
  if (in.ConsumeBool()) inlet = in.ConsumeIntegralInRange(-2, p.box->inlets + 1);
  embedded::send(*p.box, inlet, embedded::make_message(selector, hostile_list(in)));
  ++stats.messages;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  embedded::add_module_path(NORVAKIT_MODULE_DIR);
  std::string why;
  embedded::Instance* warm = embedded::create(FUZZ_CLASS, &why);  // loads the module once
  if (!warm) {
    std::fprintf(stderr, "cannot create %s: %s\n", FUZZ_CLASS, why.c_str());
    std::abort();
  }
  embedded::destroy(warm);
  embedded::console_clear();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Patch p;
  create(p, in);
  for (int op = 0; op < 400 && in.remaining_bytes() > 0; ++op) {
    if (!p.box) {
      create(p, in);
      continue;
    }
    switch (in.ConsumeIntegralInRange(0, 11)) {
      case 0:
      case 1:
      case 2: send_message(p, in); break;
      case 3: {  // a number on any inlet, e.g. a held position
        const int inlet = in.ConsumeIntegralInRange(-1, p.box->inlets);
        std::vector<t_atom> one{hostile_atom(in)};
        const bool as_float = one[0].a_type == A_FLOAT;
        embedded::send(*p.box, inlet, embedded::make_message(as_float ? "float" : "int", one));
        break;
      }
      case 4: {
        const int inlet = in.ConsumeIntegralInRange(-1, p.box->inlets);
        const bool hostile = p.is_source(inlet) ? in.ConsumeIntegralInRange(0, 9) == 9 : true;
        const short count = static_cast<short>(in.ConsumeIntegralInRange(0, 3));
        p.rt->connect(inlet, source_signal(in, hostile), count);
        if (inlet >= 0 && inlet < p.box->inlets) p.hostile[static_cast<std::size_t>(inlet)] = hostile;
        break;
      }
      case 5: {
        const int inlet = in.ConsumeIntegralInRange(-1, p.box->inlets);
        p.rt->disconnect(inlet);
        if (inlet >= 0 && inlet < p.box->inlets) p.hostile[static_cast<std::size_t>(inlet)] = false;
        break;
      }
      case 6: compile(p, in); break;
      case 7:
        p.disabled = in.ConsumeBool();
        p.rt->set_disabled(p.disabled);
        break;
      case 8:
      case 9: run_blocks(p, in.ConsumeIntegralInRange(1, 6)); break;
      case 10: {
        const long kind = in.ConsumeIntegralInRange<long>(0, 3);
        const long index = in.ConsumeBool() ? in.ConsumeIntegralInRange<long>(-2, p.box->outlets + 2)
                                            : in.ConsumeIntegral<long>();
        const std::string text = embedded::assist(*p.box, kind, index);
        if (text.size() >= ASSIST_TEXT_MAX) finding("help text overran its buffer");
        break;
      }
      default:
        if (in.ConsumeProbability<float>() < 0.3f) create(p, in);  // freed at any point, then a new one
        else run_blocks(p, 1);
        break;
    }
  }
  destroy(p);
  embedded::console_clear();
  return 0;
}
