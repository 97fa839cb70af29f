// The audio side: dsp methods and the two perform routines.
#include "kernel/dsp.h"
#include "kernel/glide.h"
#include "octel~/loi.h"
#include "octel~/octel.h"

namespace {

// One block of either chain, S the sample type and the signal path's
// arithmetic: the eight outlets always active.
template <class S>
void traiter_bloc(t_octel_tilde* x, const S* const* entrees, S* const* sorties, int nech) {
  noyau::bloc_source<3>(x, entrees, sorties, nech, OCTEL_NB_HP, [] { return int(OCTEL_NB_HP); },
                        [](t_octel_tilde* o, int, auto... a) { octel_tilde_chemin_signal(o, a...); });
}

}  // namespace

// What the host calls: the dsp methods and the perform routines they
// register.
using routines = noyau::routines_signal<t_octel_tilde, 4, OCTEL_NB_HP, traiter_bloc<float>, traiter_bloc<double>>;

void octel_tilde_dsp(t_octel_tilde* x, t_signal** sp, short* count) { routines::dsp(x, sp, count); }

void octel_tilde_dsp64(t_octel_tilde* x, t_object* dsp64, short* count, double, long, long) {
  routines::dsp64(x, dsp64, count);
}

// gcc reports its note on the vector calling convention for the glide
// kernel's functions here, at the end of the file, where it compiles them;
// every one is inlined, so no vector crosses a call. Keep this last.
#pragma GCC diagnostic ignored "-Wpsabi"
