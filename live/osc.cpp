#include "live/osc.h"

#include <lo/lo.h>

#include <algorithm>
#include <cstring>

namespace norvakit::live {
namespace {

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

struct Sink {
  std::vector<OscMessage>* out;
  std::size_t limit, beyond = 0;
};

// A message past the limit is only counted (its path checked, its
// arguments not read), so that a packet of thousands of messages costs
// little more than one of `limit`.
bool parse(const unsigned char* data, std::size_t size, uint64_t timetag, int depth, Sink* sink) {
  if (size < 4 || size % 4 != 0 || depth > 8) return false;
  if (size >= 8 && std::memcmp(data, "#bundle", 8) == 0) {
    if (size < 16) return false;
    const uint64_t tag = (uint64_t(be32(data + 8)) << 32) | be32(data + 12);
    for (std::size_t at = 16; at < size;) {
      if (size - at < 4) return false;
      const uint32_t n = be32(data + at);
      at += 4;
      if (n > size - at || !parse(data + at, n, tag, depth + 1, sink)) return false;
      at += n;
    }
    return true;
  }
  if (data[0] != '/') return false;
  const std::size_t path_len = strnlen(reinterpret_cast<const char*>(data), size);
  if (path_len == size) return false;
  if (sink->out->size() >= sink->limit) {
    ++sink->beyond;
    return true;
  }
  int result = 0;
  // liblo reads the buffer as its own; it does not write to it.
  lo_message m = lo_message_deserialise(const_cast<unsigned char*>(data), size, &result);
  if (!m) return false;
  OscMessage msg;
  msg.path.assign(reinterpret_cast<const char*>(data), path_len);
  msg.timetag = timetag;
  const char* types = lo_message_get_types(m);
  lo_arg** argv = lo_message_get_argv(m);
  const int argc = lo_message_get_argc(m);
  for (int i = 0; i < argc; ++i) {
    OscArg a;
    // liblo's arguments sit in the packet as it came, not always aligned
    // for their type: read them bytewise.
    const void* at = argv[i];
    switch (types[i]) {
      case 'i': {
        int32_t v;
        std::memcpy(&v, at, sizeof v);
        a.type = 'i', a.integer = v, a.number = v;
        break;
      }
      case 'h': {
        int64_t v;
        std::memcpy(&v, at, sizeof v);
        a.type = 'i', a.integer = v, a.number = double(v);
        break;
      }
      case 'f': {
        float v;
        std::memcpy(&v, at, sizeof v);
        a.type = 'f', a.number = v;
        break;
      }
      case 'd': {
        double v;
        std::memcpy(&v, at, sizeof v);
        a.type = 'f', a.number = v;
        break;
      }
      case 's':
      case 'S': a.type = 's', a.text = static_cast<const char*>(at); break;
      default: msg.wrong_type = true;
    }
    msg.args.push_back(std::move(a));
  }
  if (msg.wrong_type) msg.bad_types = types;
  lo_message_free(m);
  sink->out->push_back(std::move(msg));
  return true;
}

}  // namespace

bool parse_packet(const void* data, std::size_t size, std::vector<OscMessage>* out, std::size_t limit,
                  std::size_t* beyond) {
  Sink sink{out, out->size() + std::min(limit, std::size_t(-1) - out->size())};
  const bool ok = parse(static_cast<const unsigned char*>(data), size, 1, 0, &sink);
  if (beyond) *beyond = sink.beyond;
  return ok;
}

Due due(uint64_t timetag, uint64_t now, double untagged, double horizon, double* ahead) {
  const lo_timetag tag{uint32_t(timetag >> 32), uint32_t(timetag)}, clock{uint32_t(now >> 32), uint32_t(now)};
  *ahead = timetag == 1 ? untagged : lo_timetag_diff(tag, clock);
  if (!(*ahead > 0) || *ahead > 86400) return Due::Now;
  return *ahead > horizon ? Due::TooFar : Due::Later;
}

}  // namespace norvakit::live
