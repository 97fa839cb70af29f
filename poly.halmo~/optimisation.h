// The builds of the mix's loops (mixage.h) and the entries that choose
// them: each loop is cloned for AVX2 and the x86-64 baseline, chosen when
// the module loads, since the processor is only known then; the *_bloc
// overloads pick a chain's clone. Nothing here changes a result. Message
// thread and audio thread alike; no allocation, lock or system call.
#pragma once

#include "kernel/optimisation.h"
#include "poly.halmo~/mixage.h"

namespace mixage {

// Gains reach this loop already in the accumulator's type, in rows of LIGNE entries: float here,
// double in the 64-bit twin. The loops for one engine further down differ, since they take float
// gains on both chains.
NOYAU_PEUT_SERVIR NOYAU_CLONES static void fixes32(float* acc, int stride, const float (*ga)[LIGNE], int ne, int nhp,
                                 const float* const* input, int n, bool vierge) {
  fixes(acc, stride, ga, ne, nhp, input, n, vierge);
}
NOYAU_PEUT_SERVIR NOYAU_CLONES static void fixes64(double* acc, int stride, const double (*ga)[LIGNE], int ne, int nhp,
                                 const double* const* input, int n, bool vierge) {
  fixes(acc, stride, ga, ne, nhp, input, n, vierge);
}
// The type of acc picks the overload, so a caller templated on the sample type writes one name for
// both chains. Pointers of mixed types, such as a float accumulator with double gains, match
// neither overload and do not compile.
NOYAU_EN_LIGNE void fixes_bloc(float* acc, int stride, const float (*ga)[LIGNE], int ne, int nhp, const float* const* input,
                               int n, bool vierge) {
  fixes32(acc, stride, ga, ne, nhp, input, n, vierge);
}
NOYAU_EN_LIGNE void fixes_bloc(double* acc, int stride, const double (*ga)[LIGNE], int ne, int nhp,
                               const double* const* input, int n, bool vierge) {
  fixes64(acc, stride, ga, ne, nhp, input, n, vierge);
}

// The accumulator is read and the outlets are written in the same sample type, but mix stays
// double on the 32-bit chain too, so these wrappers do not round it.
NOYAU_PEUT_SERVIR NOYAU_CLONES static void sortir32(const float* acc, int stride, int m, float* const* sorties, int debut,
                                  int n, double mix) {
  sortir(acc, stride, m, sorties, debut, n, mix);
}
NOYAU_PEUT_SERVIR NOYAU_CLONES static void sortir64(const double* acc, int stride, int m, double* const* sorties,
                                  int debut, int n, double mix) {
  sortir(acc, stride, m, sorties, debut, n, mix);
}
NOYAU_EN_LIGNE void sortir_bloc(const float* acc, int stride, int m, float* const* sorties, int debut, int n,
                                double mix) {
  sortir32(acc, stride, m, sorties, debut, n, mix);
}
NOYAU_EN_LIGNE void sortir_bloc(const double* acc, int stride, int m, double* const* sorties, int debut, int n,
                                double mix) {
  sortir64(acc, stride, m, sorties, debut, n, mix);
}

NOYAU_PEUT_SERVIR NOYAU_CLONES static void fixe32(float* acc, int stride, const float* g, int nhp, const float* input, int n) {
  fixe(acc, stride, g, nhp, input, n);
}
// The gains stay float although acc and input are double, so one table of float gains can serve
// both chains.
NOYAU_PEUT_SERVIR NOYAU_CLONES static void fixe64(double* acc, int stride, const float* g, int nhp, const double* input, int n) {
  fixe(acc, stride, g, nhp, input, n);
}
// Here g is not const, unlike cible and pas: the gains are both the start of the glide and its
// result. The caller must keep the array from one block to the next, or the glide would start
// again from old values.
NOYAU_PEUT_SERVIR NOYAU_CLONES static void glisser32(float* acc, int stride, float* g, const float* cible, const float* pas, int nhp,
                                   const float* input, int n) {
  glisser(acc, stride, g, cible, pas, nhp, input, n);
}
NOYAU_PEUT_SERVIR NOYAU_CLONES static void glisser64(double* acc, int stride, float* g, const float* cible, const float* pas, int nhp,
                                   const double* input, int n) {
  glisser(acc, stride, g, cible, pas, nhp, input, n);
}

NOYAU_EN_LIGNE void fixe_bloc(float* acc, int stride, const float* g, int nhp, const float* input, int n) {
  fixe32(acc, stride, g, nhp, input, n);
}
NOYAU_EN_LIGNE void fixe_bloc(double* acc, int stride, const float* g, int nhp, const double* input, int n) {
  fixe64(acc, stride, g, nhp, input, n);
}
// The gains have the same type in both overloads, so acc and input alone decide between them, and
// a glide begun on one chain can go on with the other from the same array.
NOYAU_EN_LIGNE void glisser_bloc(float* acc, int stride, float* g, const float* cible, const float* pas, int nhp,
                                 const float* input, int n) {
  glisser32(acc, stride, g, cible, pas, nhp, input, n);
}
NOYAU_EN_LIGNE void glisser_bloc(double* acc, int stride, float* g, const float* cible, const float* pas, int nhp,
                                 const double* input, int n) {
  glisser64(acc, stride, g, cible, pas, nhp, input, n);
}

}  // namespace mixage
