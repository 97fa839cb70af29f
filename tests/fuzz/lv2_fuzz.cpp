// A fuzz target for the LV2 adapter, driven as a host drives it: any value
// on any control port (NaN, infinities, far out of range), CV signals of
// any samples connected and taken away, atoms of any type and bytes on the
// atom port (patch:Set among them, with any property, value and text),
// blocks of 1 to 8192 samples, the state saved and restored, the worker
// run at once or later. The sanitizers report what goes wrong.
#include "tests/lv2/lv2_host.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <lv2/patch/patch.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kUris[] = {"urn:norvakit:orvel-8", "urn:norvakit:halmo-5", "urn:norvakit:octel",
                             "urn:norvakit:poly.halmo-4x8", "urn:norvakit:poly.orvel-4x8"};

float any_value(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return in.ConsumeBool() ? INFINITY : -INFINITY;
    case 2: return in.ConsumeFloatingPointInRange(-1e6f, 1e6f);
    default: return in.ConsumeFloatingPointInRange(-20.0f, 20.0f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const char* uri = kUris[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kUris) - 1)];
  const double rate = in.ConsumeBool() ? 48000 : in.ConsumeFloatingPointInRange(1.0, 768000.0);
  auto host = std::make_unique<lv2test::Host>(NORVAKIT_LV2_BUNDLE, uri, rate, in.ConsumeBool());
  if (in.ConsumeBool()) host->defer_work();
  const auto& ports = host->layout().ports;
  std::vector<float> signal(8192);
  long samples = 0;
  for (int step = 0; step < 64 && in.remaining_bytes() > 0 && samples < 100000; ++step) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0: {
        const auto& p = ports[in.ConsumeIntegralInRange<std::size_t>(0, ports.size() - 1)];
        if (p.kind == norvakit::lv2::Port::Control) host->set(p.symbol, any_value(in));
        break;
      }
      case 1: {
        for (float& v : signal) v = in.remaining_bytes() ? any_value(in) : 0.0f;
        for (const auto& p : ports)
          if (p.kind == norvakit::lv2::Port::CvIn) host->connect(p.symbol, in.ConsumeBool() ? signal.data() : nullptr);
        break;
      }
      case 2:
        if (host->has("control")) {
          const char* property = in.ConsumeBool() ? "urn:norvakit:layout" : LV2_PATCH__value;
          if (in.ConsumeBool()) host->patch_set(property, LV2_ATOM__String, in.ConsumeRandomLengthString(600));
          else host->patch_set(property, LV2_ATOM__Int, std::to_string(in.ConsumeIntegral<int>()));
        }
        break;
      case 3:
        if (host->has("control")) {
          const LV2_URID type = in.ConsumeBool() ? host->urid(LV2_ATOM__Object) : in.ConsumeIntegral<LV2_URID>();
          host->raw_event(type, in.ConsumeRandomLengthString(512));
        }
        break;
      case 4: host->restore(host->save()); break;
      case 5: host->work_pending(); break;
      default: {
        const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(1, 8192);
        host->run(n);
        samples += n;
      }
    }
  }
  host->work_pending();
  return 0;
}
