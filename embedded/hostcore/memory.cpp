// Host memory: every block the host hands out is counted, and an allocation
// can be made to fail on demand so that tests reach the failure paths.
#include "embedded/hostcore/hostcore.h"
#include "embedded/hostcore/hostcore_internal.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace embedded {
namespace {

std::mutex memory_mutex;
std::unordered_map<void*, std::size_t>& blocks() {
  static std::unordered_map<void*, std::size_t> all;
  return all;
}
MemoryStats stats;
long fail_countdown = -1;  // allocations left before the injected failure

}  // namespace

void* host_alloc(std::size_t size, bool zero) {
  std::lock_guard<std::mutex> lock(memory_mutex);
  if (fail_countdown == 0) {
    fail_countdown = -1;
    ++stats.failed;
    return nullptr;
  }
  if (fail_countdown > 0) --fail_countdown;
  void* p = zero ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
  if (!p) return nullptr;
  blocks()[p] = size;
  ++stats.allocations;
  ++stats.live_blocks;
  stats.live_bytes += static_cast<long long>(size);
  return p;
}

void host_free(void* block) {
  if (!block) return;
  std::lock_guard<std::mutex> lock(memory_mutex);
  auto it = blocks().find(block);
  if (it == blocks().end()) {
    ++stats.bad_frees;
    return;
  }
  --stats.live_blocks;
  stats.live_bytes -= static_cast<long long>(it->second);
  blocks().erase(it);
  std::free(block);
}

MemoryStats memory_stats() {
  std::lock_guard<std::mutex> lock(memory_mutex);
  return stats;
}

void memory_fail_after(long skip) {
  std::lock_guard<std::mutex> lock(memory_mutex);
  fail_countdown = skip < 0 ? -1 : skip;
}

}  // namespace embedded

extern "C" char* sysmem_newptr(long size) {
  if (size < 0) return nullptr;
  return static_cast<char*>(embedded::host_alloc(static_cast<std::size_t>(size), false));
}

extern "C" void sysmem_freeptr(void* block) { embedded::host_free(block); }
