// The loudspeaker ring of the pairwise law, for every record that holds
// one: default layout, order by angle, pair matrices and central-disc
// gains, and the messages that move loudspeakers. A ring record has the
// fields entete, nb_sorties, nb_hp, rayon_disque, teta_hp, x_hp, y_hp,
// dist_hp, gain_disque, mat_hp and ordre_hp of t_orvel_tilde. Each module
// compiles its own copy. Message thread.
#pragma once

#include "host/host.h"
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "orvel~/loi.h"

#include <cmath>
#include <cstdint>

// The texts of a class, in its character set.
struct orvel_textes_anneau {
  const char* nombre;          // set_nb_hp out of range, with %d
  const char* membres;         // a symbol in a list of placements
  const char* membres_accent;  // a symbol as the first member of an xy_setpos pair
};

inline const char* const ORVEL_ERR_ALIGNES =
    "deux haut-parleurs adjacents sont alignes, \n  la configuration actuelle n'est pas possible.";
inline const char* const ORVEL_ERR_HP_NON_FINI = "les positions des haut-parleurs doivent etre des nombres finis.";

// The ring as the law reads it.
template <class Anneau>
orvel_anneau_vue orvel_vue(const Anneau* x) {
  return {x->teta_hp, x->ordre_hp, x->mat_hp, x->dist_hp, x->gain_disque, x->nb_hp, x->rayon_disque};
}

namespace orvel_detail {

inline float valeur(const t_atom& a) {
  return a.a_type == A_LONG ? static_cast<float>(a.a_w.w_long) : a.a_w.w_float;
}

// Degrees to radians after reduction into [0, 360), single precision.
inline float radians(float degres) { return orvel_tilde_modulo(degres) * ORVEL_PI / 180.0f; }

template <class Anneau>
void placer(Anneau* x, int k, float teta, float px, float py) {
  ecrire(x->teta_hp[k], teta);
  x->x_hp[k] = px;
  x->y_hp[k] = py;
}

}  // namespace orvel_detail

// The default ring of n loudspeakers: loudspeaker 1 at 90 + 180/n degrees,
// the others at equal steps of decreasing angle, all at distance 1.
template <class Anneau>
void orvel_anneau_defaut(Anneau* x, int n) {
  for (int i = 0; i < n; ++i) {
    const float q = static_cast<float>(1 - 2 * i) / static_cast<float>(n);
    float teta = static_cast<float>((static_cast<double>(q) + 0.5) * static_cast<double>(ORVEL_PI));
    if (teta < 0.0f) teta += ORVEL_DEUX_PI;
    orvel_detail::placer(x, i, teta, std::cos(teta), std::sin(teta));
  }
}

// Order, distances, pair matrices and disc gains from the first nb_hp
// loudspeakers' places and the disc radius; a pair of aligned neighbours
// gets a zero matrix and the alignment line.
template <class Anneau>
void orvel_init_hp_mat(Anneau* x) {
  const int n = x->nb_hp;
  float acc[ORVEL_MAX_HP] = {};
  static const float directions[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

  int32_t ordre[ORVEL_MAX_HP];
  for (int i = 0; i < ORVEL_MAX_HP; ++i) ordre[i] = i;
  for (int passe = 0; passe < n; ++passe)
    for (int i = 0; i < n - 1; ++i)
      if (x->teta_hp[ordre[i]] > x->teta_hp[ordre[i + 1]]) {
        const int32_t t = ordre[i];
        ordre[i] = ordre[i + 1];
        ordre[i + 1] = t;
      }
  for (int i = 0; i < ORVEL_MAX_HP; ++i) ecrire(x->ordre_hp[i], ordre[i]);

  for (int k = 0; k < n; ++k)
    ecrire(x->dist_hp[k], std::sqrt(x->x_hp[k] * x->x_hp[k] + x->y_hp[k] * x->y_hp[k]));

  // A loudspeaker at the centre (or beyond float range) has no direction:
  // every pair it belongs to is degenerate and it only sounds through the
  // disc, where its share is zero too.
  auto a_direction = [x](int k) { return x->dist_hp[k] > 0.0f && std::isfinite(x->dist_hp[k]); };
  for (int i = 0; i < n; ++i) {
    const int a = ordre[i], b = ordre[(i + 1) % n];
    const float xa = a_direction(a) ? x->x_hp[a] / x->dist_hp[a] : 0.0f;
    const float ya = a_direction(a) ? x->y_hp[a] / x->dist_hp[a] : 0.0f;
    const float xb = a_direction(b) ? x->x_hp[b] / x->dist_hp[b] : 0.0f;
    const float yb = a_direction(b) ? x->y_hp[b] / x->dist_hp[b] : 0.0f;
    const float det = xa * yb - ya * xb;
    float inv = 0.0f;
    if (std::fabs(static_cast<double>(det)) <= 1e-6)
      object_error(&x->entete.z_ob, ORVEL_ERR_ALIGNES);
    else
      inv = 1.0f / det;
    ecrire(x->mat_hp[i][0], yb * inv);
    ecrire(x->mat_hp[i][1], -xb * inv);
    ecrire(x->mat_hp[i][2], -ya * inv);
    ecrire(x->mat_hp[i][3], xa * inv);
  }

  for (const auto& dir : directions) {
    const float dx = dir[0], dy = dir[1];
    const float r = std::sqrt(dx * dx + dy * dy);
    float teta = std::acos(dx / r);
    if (dy < 0.0f) teta = ORVEL_DEUX_PI - teta;
    const int i = orvel_paire(x->teta_hp, ordre, n, teta);
    const int a = ordre[i], b = ordre[(i + 1) % n];
    const float* m = x->mat_hp[i];
    const float g1 = dx * m[0] + dy * m[1];
    const float g2 = dx * m[2] + dy * m[3];
    const float s = g1 * g1 + g2 * g2;
    const float norme = static_cast<double>(s) <= 1e-6 ? 0.0f : 1.0f / std::sqrt(2.0f * s);
    if (a_direction(a)) acc[a] += g1 * norme * x->dist_hp[a] / r;
    if (a_direction(b)) acc[b] += g2 * norme * x->dist_hp[b] / r;
  }

  float somme = 0.0f;
  for (int k = 0; k < n; ++k)
    if (a_direction(k)) {
      const float q = acc[k] / x->dist_hp[k];
      somme += q * q;
    }
  somme = 2.0f * somme;

  // A ring whose every cardinal direction falls in a degenerate pair has no
  // disc spread: the disc is silent rather than divided by zero.
  for (int k = 0; k < n; ++k) {
    float g = 0.0f;
    if (somme > 0.0f)
      g = static_cast<float>(static_cast<double>(acc[k]) /
                             (std::sqrt(static_cast<double>(somme)) * static_cast<double>(x->rayon_disque)));
    ecrire(x->gain_disque[k], std::isfinite(g) ? g : 0.0f);
  }
}

// "set_nb_hp" n: n active loudspeakers on the default ring, or the count
// line when n is outside 3..nb_sorties; reappliquer(x) retargets either
// way.
template <class Anneau, class Reappliquer>
void orvel_initialiser_nb_hp(Anneau* x, t_atom_long n, const orvel_textes_anneau& textes, Reappliquer reappliquer) {
  if (n > x->nb_sorties || n < 3) {
    object_error(&x->entete.z_ob, textes.nombre, x->nb_sorties);
  } else {
    ecrire(x->nb_hp, n);
    orvel_anneau_defaut(x, static_cast<int>(n));
    orvel_init_hp_mat(x);
  }
  reappliquer(x);
}

// "a_setpos" a1 a2 ...: loudspeaker k at angle ak degrees, distance 1.
// A list read whole recomputes the ring and retargets (reappliquer); one
// cut short by a symbol keeps the places it set and recomputes nothing.
template <class Anneau, class Reappliquer>
void orvel_teta_positionner_hp(Anneau* x, long argc, t_atom* argv, const orvel_textes_anneau& textes,
                               Reappliquer reappliquer) {
  const bool lue = noyau::parcourir_placements(&x->entete.z_ob, argc, argv, x->nb_hp, 1, {textes.membres, textes.membres},
                                               ORVEL_ERR_HP_NON_FINI, [x](int k, const t_atom* a, int) {
                                                 const float teta = orvel_detail::radians(orvel_detail::valeur(a[0]));
                                                 orvel_detail::placer(x, k, teta, std::cos(teta), std::sin(teta));
                                               });
  if (!lue) return;
  orvel_init_hp_mat(x);
  reappliquer(x);
}

// "xy_setpos" x1 y1 x2 y2 ...: cartesian places; a missing last y keeps
// the loudspeaker's.
template <class Anneau, class Reappliquer>
void orvel_xy_positionner_hp(Anneau* x, long argc, t_atom* argv, const orvel_textes_anneau& textes,
                             Reappliquer reappliquer) {
  const bool lue = noyau::parcourir_placements(
      &x->entete.z_ob, argc, argv, x->nb_hp, 2, {textes.membres_accent, textes.membres}, ORVEL_ERR_HP_NON_FINI,
      [x](int k, const t_atom* a, int n) {
        const float px = orvel_detail::valeur(a[0]);
        const float py = n > 1 ? orvel_detail::valeur(a[1]) : x->y_hp[k];
        const float d = static_cast<float>(std::sqrt(static_cast<double>(px) * px + static_cast<double>(py) * py));
        float teta = 0.0f;
        if (d != 0.0f) {
          teta = std::acos(px / d);
          if (py < 0.0f) teta = ORVEL_DEUX_PI - teta;
        }
        orvel_detail::placer(x, k, teta, px, py);
      });
  if (!lue) return;
  orvel_init_hp_mat(x);
  reappliquer(x);
}

// "ra_setpos" r1 a1 r2 a2 ...: polar places; a missing last angle keeps
// the loudspeaker's.
template <class Anneau, class Reappliquer>
void orvel_dist_teta_positionner_hp(Anneau* x, long argc, t_atom* argv, const orvel_textes_anneau& textes,
                                    Reappliquer reappliquer) {
  const bool lue = noyau::parcourir_placements(
      &x->entete.z_ob, argc, argv, x->nb_hp, 2, {textes.membres, textes.membres}, ORVEL_ERR_HP_NON_FINI,
      [x](int k, const t_atom* a, int n) {
        const double r = orvel_detail::valeur(a[0]);
        const float teta = n > 1 ? orvel_detail::radians(orvel_detail::valeur(a[1])) : x->teta_hp[k];
        orvel_detail::placer(x, k, teta, static_cast<float>(r * std::cos(static_cast<double>(teta))),
                             static_cast<float>(r * std::sin(static_cast<double>(teta))));
      });
  if (!lue) return;
  orvel_init_hp_mat(x);
  reappliquer(x);
}
