// The plug-ins' and the Pd bridge's switches for code generation, in one
// place. None changes a result: each only decides how a loop is built.
#pragma once

// A vector helper is always inlined, even unoptimised, so that no vector
// crosses a call between code built for different widths.
#define NOYAU_EN_LIGNE inline __attribute__((always_inline))

// Hot loops come in an AVX2 build and an x86-64 baseline (SSE2) build,
// chosen when the module loads, since the processor is only known then.
// ThreadSanitizer cannot follow the loader's choice of clone.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define NOYAU_VERSIONS
#define NOYAU_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define NOYAU_CLONES
#endif

// For cloned functions a kernel may leave unused: clang refuses any unused
// attribute on a function with clones, gcc warns without one.
#if defined(__clang__)
#define NOYAU_PEUT_SERVIR
#else
#define NOYAU_PEUT_SERVIR [[maybe_unused]]
#endif

// The two builds of a routine, chosen when the module loads: AVX2 where the
// processor has it, the x86-64 baseline otherwise. gcc gets two versions of
// its own, since only the AVX2 one may hold a 256-bit vector in a register
// and the body may be shaped for each (Large); clang needs no such help and
// clones one body (Large false). The body, after SIGNATURE, may name Large.
#if defined(NOYAU_VERSIONS) && !defined(__clang__)
#define NOYAU_DEUX_VERSIONS(SIGNATURE, ...) \
  __attribute__((target("avx2"))) SIGNATURE {  \
    constexpr bool Large = true;               \
    __VA_ARGS__;                               \
  }                                            \
  __attribute__((target("default"))) SIGNATURE { \
    constexpr bool Large = false;              \
    __VA_ARGS__;                               \
  }
#else
#define NOYAU_DEUX_VERSIONS(SIGNATURE, ...) \
  NOYAU_CLONES SIGNATURE {                  \
    constexpr bool Large = false;           \
    __VA_ARGS__;                            \
  }
#endif

// Hides a vector's making from gcc, which would otherwise rebuild it lane
// by lane out of the shuffles that made it. Only where the vector fits a
// register (Large, gcc's AVX2 build); clang needs no such help.
namespace noyau {
template <bool Large, class V>
NOYAU_EN_LIGNE void opaque(V& v) {
#if !defined(__clang__)
  if constexpr (Large) asm("" : "+x"(v));
#else
  (void)v;
#endif
}
}  // namespace noyau
