// Runs plug-ins of the bundle as an audio thread would, for the real-time
// interposer (tests/live/rt_interposer.c): every control port moved before
// every block (types switched, values out of range and non-finite among
// them; a new interpolation time makes the object again on the worker, and
// run() swaps it in), CV on the position inlets, layouts by patch:Set
// (applied by the worker, outside) and state restores between blocks,
// blocks of 1 to 8192
// samples, and each run() marked as the
// section in which no allocation, lock or system call may happen.
//   lv2_rt_run BUNDLE URI...
#include "tests/lv2/lv2_host.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

extern "C" void norvakit_rt_section(int on) __attribute__((weak));

namespace {

void section(int on) {
  if (norvakit_rt_section) norvakit_rt_section(on);
}

// The values a port goes through: inside, at and past its range, NaN.
float value_at(const norvakit::lv2::Port& p, int step) {
  const float span = p.maximum - p.minimum;
  switch (step % 6) {
    case 0: return p.minimum + span * 0.25f;
    case 1: return p.maximum + span;
    case 2: return std::numeric_limits<float>::quiet_NaN();
    case 3: return p.minimum - span;
    case 4: return p.minimum + span * 0.75f;
    default: return p.value;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lv2_rt_run BUNDLE URI...\n");
    return 2;
  }
  const uint32_t blocks[] = {1, 64, 8192, 7, 300, 2048, 33};
  std::vector<float> silence(8192, 0.25f);
  for (int a = 2; a < argc; ++a) {
    lv2test::Host host(argv[1], argv[a], 48000, true);
    host.defer_work();
    bool layouts = false;
    for (const auto& p : host.layout().ports) layouts = layouts || p.kind == norvakit::lv2::Port::AtomIn;
    for (const auto& p : host.layout().ports)
      if (p.kind == norvakit::lv2::Port::AudioIn || p.kind == norvakit::lv2::Port::CvIn)
        host.connect(p.symbol, silence.data());
    for (int b = 0; b < 200; ++b) {
      for (std::size_t i = 0; i < host.layout().ports.size(); ++i) {
        const auto& p = host.layout().ports[i];
        if (p.kind == norvakit::lv2::Port::Control) host.set(p.symbol, value_at(p, b + int(i)));
      }
      if (layouts && b % 10 == 3) host.patch_set("urn:norvakit:layout", LV2_ATOM__String, b % 20 == 3 ? "a_setpos 10 100 190 280" : "xy_setpos 1 1 -1 1 -1 -1 1 -1");
      if (layouts && b % 50 == 9) host.restore(host.save());
      section(1);
      host.run(blocks[std::size_t(b) % (sizeof blocks / sizeof blocks[0])]);
      section(0);
      host.work_pending();
    }
  }
  return 0;
}
