// halmo~'s signal path as the machine runs it. Nothing here changes a
// result: each item only shapes the code the compilers make, and says why.
// Private to audio.cpp.
#pragma once

#include "kernel/lanes.h"
#include "kernel/optimisation.h"
#include "kernel/table.h"
#include "halmo~/loi.h"

#include <cstdint>

// gcc's AVX2 build converts the table indices with intrinsics: C++ leaves
// a conversion out of the int32_t range undefined, so the portable loop
// tests each product first, where AVX's truncation marks any product that
// does not fit with INT32_MIN.
#if defined(NOYAU_VERSIONS) && !defined(__clang__)
#include <immintrin.h>
#define HALMO_AVX2
#endif

namespace {

// halmo_positif in one instruction where the vectors are 256-bit
// registers: with a zero the compiler cannot see, it keeps g > 0 ? g : 0 as
// a maximum, whose operand order gives 0 for NaN and for -0 as the law
// does; a known zero it rewrites as a comparison and a mask.
template <class V>
NOYAU_EN_LIGNE V positif_large(V g) {
  halmo_scalaire<V> zero = 0;
  __asm__("" : "+x"(zero));
  const V z = noyau::diffuser<V>(zero);
  return g > z ? g : z;
}

// Keeps a vector's terms computed where they stand: the compiler would
// move their divisions and root down to where they are used, where they
// no longer overlap the previous vector's products.
template <class V>
NOYAU_EN_LIGNE void calculer_ici(halmo_termes<V>& e) {
  __asm__ volatile("" : "+x"(e.gx), "+x"(e.gy), "+x"(e.g0));
}

#ifdef HALMO_AVX2
// The cosine table's indices of a slice of angles in degrees (indices_table
// in audio.cpp) for 256-bit registers; true when a product does not fit an
// int32_t, which AVX marks with INT32_MIN.
__attribute__((target("avx2"))) bool indices_table_avx2(const double* degres, uint32_t* j, uint32_t* js) {
  const __m256d f = _mm256_set1_pd(double(noyau::TAILLE_TABLE)), i360 = _mm256_set1_pd(double(noyau::I360));
  const __m128i masque = _mm_set1_epi32(noyau::MASQUE_TABLE), quart = _mm_set1_epi32(noyau::TAILLE_TABLE / 4), min = _mm_set1_epi32(INT32_MIN);
  __m128i grand = _mm_setzero_si128();
  for (int s = 0; s < noyau::TRANCHE; s += 4) {
    const __m128i i = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(degres + s), f), i360));
    grand = _mm_or_si128(grand, _mm_cmpeq_epi32(i, min));
    const __m128i c = _mm_and_si128(i, masque);
    _mm_store_si128(reinterpret_cast<__m128i*>(j + s), c);
    _mm_store_si128(reinterpret_cast<__m128i*>(js + s), _mm_and_si128(_mm_sub_epi32(quart, c), masque));
  }
  return !_mm_testz_si128(grand, grand);
}
__attribute__((target("avx2"))) bool indices_table_avx2(const float* degres, uint32_t* j, uint32_t* js) {
  const __m256 f = _mm256_set1_ps(float(noyau::TAILLE_TABLE)), i360 = _mm256_set1_ps(noyau::I360);
  const __m256i masque = _mm256_set1_epi32(noyau::MASQUE_TABLE), quart = _mm256_set1_epi32(noyau::TAILLE_TABLE / 4),
                min = _mm256_set1_epi32(INT32_MIN);
  __m256i grand = _mm256_setzero_si256();
  for (int s = 0; s < noyau::TRANCHE; s += 8) {
    const __m256i i = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(degres + s), f), i360));
    grand = _mm256_or_si256(grand, _mm256_cmpeq_epi32(i, min));
    const __m256i c = _mm256_and_si256(i, masque);
    _mm256_store_si256(reinterpret_cast<__m256i*>(j + s), c);
    _mm256_store_si256(reinterpret_cast<__m256i*>(js + s), _mm256_and_si256(_mm256_sub_epi32(quart, c), masque));
  }
  return !_mm256_testz_si256(grand, grand);
}
#endif

}  // namespace
