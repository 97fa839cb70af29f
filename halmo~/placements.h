// The placement messages of a ring under the halmo law, for every class
// that holds one: the lists they read and the place each gives a
// loudspeaker, handed to placer(k, angle in radians, distance). Each module
// compiles its own copy. Message thread.
#pragma once

#include "halmo~/loi.h"
#include "host/host.h"
#include "kernel/registration.h"

#include <cmath>

// The texts of a class, in its character set.
struct halmo_textes_placements {
  const char* membres;         // a symbol in an a_setpos list
  const char* membres_accent;  // a symbol in an xy_setpos or ra_setpos list
};

inline const char* const HALMO_ERR_HP_NON_FINI = "les positions des haut-parleurs doivent etre des nombres finis.";

namespace halmo_detail {

inline double valeur(const t_atom& a) {
  return a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long) : static_cast<double>(a.a_w.w_float);
}

inline float radians(double degres) { return static_cast<float>(degres * static_cast<double>(HALMO_PI) / 180.0); }

}  // namespace halmo_detail

// "a_setpos" a1 a2 ...: loudspeaker k of the first n at angle ak degrees,
// distance 1. True when the list was read whole (the caller retargets);
// one cut short keeps the places it gave.
template <class Placer>
bool halmo_teta_placements(t_object* ob, long argc, const t_atom* argv, long n, const halmo_textes_placements& t,
                           Placer placer) {
  return noyau::parcourir_placements(ob, argc, argv, n, 1, {t.membres, t.membres}, HALMO_ERR_HP_NON_FINI,
                                     [&](int k, const t_atom* a, int) {
                                       placer(k, halmo_detail::radians(halmo_detail::valeur(a[0])), 1.0f);
                                     });
}

// "ra_setpos" r1 a1 r2 a2 ...: read number by number, a distance placed
// before its angle is read; teta(k) and dist(k) give a loudspeaker's
// current angle and distance.
template <class Placer, class Teta, class Dist>
bool halmo_dist_teta_placements(t_object* ob, long argc, const t_atom* argv, long n, const halmo_textes_placements& t,
                                Placer placer, Teta teta, Dist dist) {
  return noyau::parcourir_placements(ob, argc, argv, 2L * n, 1, {t.membres_accent, t.membres_accent},
                                     HALMO_ERR_HP_NON_FINI, [&](int i, const t_atom* a, int) {
                                       const int k = i / 2;
                                       if (i % 2 == 0)
                                         placer(k, teta(k), static_cast<float>(halmo_detail::valeur(a[0])));
                                       else
                                         placer(k, halmo_detail::radians(halmo_detail::valeur(a[0])), dist(k));
                                     });
}

// "xy_setpos" x1 y1 x2 y2 ...: cartesian places; a missing ordinate
// repeats the previous pair's.
template <class Placer>
bool halmo_xy_placements(t_object* ob, long argc, const t_atom* argv, long n, const halmo_textes_placements& t,
                         Placer placer) {
  float py = 0.0f;
  return noyau::parcourir_placements(
      ob, argc, argv, n, 2, {t.membres_accent, t.membres_accent}, HALMO_ERR_HP_NON_FINI,
      [&](int k, const t_atom* a, int m) {
        const float px = static_cast<float>(halmo_detail::valeur(a[0]));
        if (m > 1) py = static_cast<float>(halmo_detail::valeur(a[1]));
        const float d = std::sqrt(px * px + py * py);
        const float teta =
            static_cast<float>(halmo_angle(static_cast<double>(px), static_cast<double>(py), static_cast<double>(d)));
        placer(k, teta, d);
      });
}
