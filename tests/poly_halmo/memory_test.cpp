// poly.halmo~ and the general allocator. This program replaces the global
// operators new and delete (exported, so that the loaded module's calls
// reach them too): it counts every allocation and can refuse the k-th
// `new (std::nothrow)`, the form the plug-in builds its engines with.
#include "tests/support/patch.h"

#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};     // every operator new
std::atomic<long> nothrow_made{0};    // nothrow forms that succeeded
std::atomic<long> nothrow_live{0};    // of those, not yet deleted
std::atomic<long> nothrow_refuse{-1}; // nothrow allocations to let through before one fails

// Each block carries a header saying which form made it, so that every
// delete knows what to count.
constexpr std::size_t kHeader = 16;
constexpr unsigned kPlain = 0x504c4e00u, kNothrow = 0x4e4f5448u;

void* allocate(std::size_t size, unsigned kind) {
  void* p = std::malloc(size + kHeader);
  if (!p) return nullptr;
  *static_cast<unsigned*>(p) = kind;
  allocations.fetch_add(1);
  return static_cast<char*>(p) + kHeader;
}

void* allocate_or_throw(std::size_t size) {
  void* p = allocate(size, kPlain);
  if (!p) throw std::bad_alloc();
  return p;
}

void* allocate_nothrow(std::size_t size) noexcept {
  long left = nothrow_refuse.load();
  while (left >= 0 && !nothrow_refuse.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) return nullptr;
  void* p = allocate(size, kNothrow);
  if (p) nothrow_made.fetch_add(1), nothrow_live.fetch_add(1);
  return p;
}

void release(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  if (*reinterpret_cast<unsigned*>(block) == kNothrow) nothrow_live.fetch_sub(1);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate_nothrow(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

using patch::Box;
using patch::Chain;
using testing::ElementsAre;

TEST(PolyHalmoMemory, EachFailedEngineAllocationIsReportedAndLeaksNothing) {
  patch::use_build_modules();
  const long made = nothrow_made.load();
  { Box warm("poly.halmo~ 3 8"); }
  const long per_object = nothrow_made.load() - made;
  ASSERT_GT(per_object, 3);  // at least one per engine, and their arrays
  for (long k = 0; k < per_object; ++k) {
    SCOPED_TRACE(k);
    const long live = nothrow_live.load();
    const auto host = embedded::memory_stats();
    patch::clear_console();
    nothrow_refuse.store(k);
    EXPECT_EQ(patch::try_create("poly.halmo~ 3 8"), nullptr);
    nothrow_refuse.store(-1);
    EXPECT_THAT(patch::error_texts(), ElementsAre("memoire insuffisante, l'objet poly.halmo~ n'est pas cree."));
    EXPECT_EQ(nothrow_live.load(), live);
    EXPECT_EQ(embedded::memory_stats().live_blocks, host.live_blocks);
  }
  Box still("poly.halmo~ 3 8");
  EXPECT_EQ(still.outlets(), 8);
}

TEST(PolyHalmoMemory, FreeReleasesEveryEngine) {
  patch::use_build_modules();
  { Box warm("poly.halmo~"); }
  const long live = nothrow_live.load();
  {
    Box box("poly.halmo~ 64 64");
    box.send("set_nb_hp 5").send("list 7 1 1").connect(1, 1.0).run(64);
    EXPECT_GT(nothrow_live.load(), live);
  }
  EXPECT_EQ(nothrow_live.load(), live);
}

class PolyHalmoPerform : public testing::TestWithParam<Chain> {};

TEST_P(PolyHalmoPerform, AllocatesNothing) {
  Box box("poly.halmo~ 64 64");
  box.chain(GetParam());
  for (int j = 1; j <= 64; ++j) box.connect(j, 0.5).send("list " + std::to_string(j) + " 0.3 -0.4");
  box.run(64);  // compiled, engines gliding
  const long before = allocations.load();
  const long host_before = embedded::memory_stats().allocations;
  for (int i = 0; i < 200; ++i) box.runtime().perform();  // through the end of the glides
  EXPECT_EQ(allocations.load(), before);
  EXPECT_EQ(embedded::memory_stats().allocations, host_before);
}

INSTANTIATE_TEST_SUITE_P(Chains, PolyHalmoPerform, testing::Values(Chain::Bits64, Chain::Bits32),
                         [](const auto& info) { return info.param == Chain::Bits64 ? "64" : "32"; });

}  // namespace
