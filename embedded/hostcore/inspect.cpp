// The typed form of a plug-in's "inspect" method.
#include "embedded/hostcore/hostcore.h"
#include "embedded/hostcore/hostcore_internal.h"

#include <algorithm>
#include <memory>

namespace embedded {
namespace {

using FnInspect = long (*)(void*, t_inspection*);

// The counts in the record come from the plug-in's method; clamping them keeps the loops below
// within the record's limits, so a negative count reads as 0.
int within(int32_t n, int most) { return std::clamp<int32_t>(n, 0, most); }

}  // namespace

// Answers -1 when the class has no such method, otherwise the method's own result. inspect() takes
// anything but 0 as no inspection, so its caller sees both cases alike.
long inspect_into(Instance& inst, t_inspection* record) {
  method m = private_method(inst, "inspect");
  if (!m) return -1;
  return reinterpret_cast<FnInspect>(m)(inst.object, record);
}

std::optional<Inspection> inspect(Instance& inst) {
  // About 35 kB: kept off the caller's stack.
  auto raw = std::make_unique<t_inspection>();
  raw->size = sizeof(t_inspection);
  if (inspect_into(inst, raw.get()) != 0) return std::nullopt;

  Inspection out;
  out.coordinates = raw->coordinates;
  out.outlets = raw->outlets;
  out.interpolation = raw->interpolation;
  out.muted = raw->muted != 0;
  out.disc_radius = raw->disc_radius;
  out.offset = raw->offset;
  out.mix = raw->mix;
  out.numbered_sources = raw->numbered_sources != 0;
  out.height = raw->height != 0;
  out.hp_argument = raw->hp_argument;
  out.sources_argument = raw->sources_argument;
  const int speakers = within(raw->loudspeakers, INSPECT_MAX_HP);
  const int sources = within(raw->sources, INSPECT_MAX_SOURCES);
  for (int k = 0; k < speakers; ++k)
    out.speakers.push_back({raw->speaker[k][0], raw->speaker[k][1], raw->speaker[k][2]});
  for (int s = 0; s < sources; ++s) {
    out.sources.push_back({raw->source[s][0], raw->source[s][1], raw->source[s][2]});
    out.target.emplace_back(raw->target[s], raw->target[s] + speakers);
    out.current.emplace_back(raw->current[s], raw->current[s] + speakers);
  }
  return out;
}

}  // namespace embedded
