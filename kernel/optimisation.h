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
