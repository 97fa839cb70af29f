// The loudspeaker ring: default layout, order by angle, pair matrices and
// central-disc gains, and the messages that move loudspeakers.
#include "kernel/atomics.h"
#include "kernel/registration.h"
#include "orvel~/loi.h"
#include "orvel~/orvel.h"

#include <cmath>

namespace {

const char* const ERR_ALIGNES =
    "deux haut-parleurs adjacents sont alignes, \n  la configuration actuelle n'est pas possible.";
const char* const ERR_NOMBRE =
    "Le nombre de haut-parleurs doit \x90" "tre inf\x8E" "rieur \x88 %d, \n  et sup\x8E" "rieur \x88 3, ou \x8E" "gal.";
const char* const ERR_MEMBRES = "les membres de la liste doivent etre des nombres.";
const char* const ERR_MEMBRES_ACCENT = "les membres de la liste doivent \x90" "tre des nombres.";
const char* const ERR_HP_NON_FINI = "les positions des haut-parleurs doivent etre des nombres finis.";

// An atom of another type than A_LONG is read through its float member, so the atom must already
// be known to hold a number.
float valeur(const t_atom& a) {
  return a.a_type == A_LONG ? static_cast<float>(a.a_w.w_long) : a.a_w.w_float;
}

// Degrees to radians after reduction into [0, 360), single precision.
float radians(float degres) { return orvel_tilde_modulo(degres) * ORVEL_PI / 180.0f; }

// Leaves dist_hp, the order and the matrices untouched, so orvel_tilde_init_hp_mat must follow
// once the last loudspeaker is placed. The angle goes through ecrire because the audio side reads
// teta_hp each block; it does not read x_hp or y_hp.
void placer(t_orvel_tilde* x, int k, float teta, float px, float py) {
  ecrire(x->teta_hp[k], teta);
  x->x_hp[k] = px;
  x->y_hp[k] = py;
}

}  // namespace

// Index 0 sits half a step left of the top and the indices run clockwise on the unit circle: with
// n = 4 the angles are 135, 45, 315 and 225 degrees.
void orvel_tilde_anneau_defaut(t_orvel_tilde* x, int n) {
  for (int i = 0; i < n; ++i) {
    const float q = static_cast<float>(1 - 2 * i) / static_cast<float>(n);
    float teta = static_cast<float>((static_cast<double>(q) + 0.5) * static_cast<double>(ORVEL_PI));
    // Stored angles lie in one turn from 0, as the sort and the pair search compare them directly.
    if (teta < 0.0f) teta += ORVEL_DEUX_PI;
    placer(x, i, teta, std::cos(teta), std::sin(teta));
  }
}

// Needs the angle and coordinates of the first nb_hp loudspeakers; distances, order, matrices and
// disc gains are all derived again from them.
void orvel_tilde_init_hp_mat(t_orvel_tilde* x) {
  const int n = x->nb_hp;
  float acc[ORVEL_MAX_HP] = {};
  static const float directions[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

  // Sorted in a local array so that x->ordre_hp receives final values only. Slots from n upwards
  // keep their own index.
  int32_t ordre[ORVEL_MAX_HP];
  for (int i = 0; i < ORVEL_MAX_HP; ++i) ordre[i] = i;
  // The strict comparison leaves loudspeakers at equal angles in index order.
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
    // Pair i joins the loudspeaker of rank i to the next by angle, and the last pair wraps round
    // to the first.
    const int a = ordre[i], b = ordre[(i + 1) % n];
    const float xa = a_direction(a) ? x->x_hp[a] / x->dist_hp[a] : 0.0f;
    const float ya = a_direction(a) ? x->y_hp[a] / x->dist_hp[a] : 0.0f;
    const float xb = a_direction(b) ? x->x_hp[b] / x->dist_hp[b] : 0.0f;
    const float yb = a_direction(b) ? x->y_hp[b] / x->dist_hp[b] : 0.0f;
    // For two unit vectors this is the sine of the angle from a to b, so it vanishes when they
    // coincide and also when they are opposite.
    const float det = xa * yb - ya * xb;
    float inv = 0.0f;
    if (std::fabs(static_cast<double>(det)) <= 1e-6)
      object_error(&x->entete.z_ob, ERR_ALIGNES);
    else
      inv = 1.0f / det;
    // Inverse of the matrix whose columns are the unit vectors of a and b: it turns a direction
    // into the two gains that rebuild it. With a at 0 and b at 90 degrees it is the identity. A
    // degenerate pair gets four zeros.
    ecrire(x->mat_hp[i][0], yb * inv);
    ecrire(x->mat_hp[i][1], -xb * inv);
    ecrire(x->mat_hp[i][2], -ya * inv);
    ecrire(x->mat_hp[i][3], xa * inv);
  }

  for (const auto& dir : directions) {
    const float dx = dir[0], dy = dir[1];
    const float r = std::sqrt(dx * dx + dy * dy);
    float teta = std::acos(dx / r);
    // The arc cosine covers only the upper half turn; a negative y mirrors it into the lower half.
    if (dy < 0.0f) teta = ORVEL_DEUX_PI - teta;
    const int i = orvel_paire(x->teta_hp, ordre, n, teta);
    const int a = ordre[i], b = ordre[(i + 1) % n];
    const float* m = x->mat_hp[i];
    const float g1 = dx * m[0] + dy * m[1];
    const float g2 = dx * m[2] + dy * m[3];
    const float s = g1 * g1 + g2 * g2;
    // Scales the pair so that the squares of its gains sum to one half. A degenerate pair gives s
    // = 0 and adds nothing.
    const float norme = static_cast<double>(s) <= 1e-6 ? 0.0f : 1.0f / std::sqrt(2.0f * s);
    if (a_direction(a)) acc[a] += g1 * norme * x->dist_hp[a] / r;
    if (a_direction(b)) acc[b] += g2 * norme * x->dist_hp[b] / r;
  }

  float somme = 0.0f;
  for (int k = 0; k < n; ++k)
    if (a_direction(k)) {
      // Takes out the distance put into acc above, so the normalisation depends on directions
      // alone while each gain stays proportional to its loudspeaker's distance.
      const float q = acc[k] / x->dist_hp[k];
      somme += q * q;
    }
  // For the default ring of 4, each acc is about 1, this total is 8, and each gain comes to about
  // 0.354 / rayon_disque.
  somme = 2.0f * somme;

  // A ring whose every cardinal direction falls in a degenerate pair has no
  // disc spread: the disc is silent rather than divided by zero.
  for (int k = 0; k < n; ++k) {
    float g = 0.0f;
    if (somme > 0.0f)
      g = static_cast<float>(static_cast<double>(acc[k]) /
                             (std::sqrt(static_cast<double>(somme)) * static_cast<double>(x->rayon_disque)));
    // A zero radius would give an infinity or a NaN here; zero is stored instead. The gains hold
    // the radius as it stood at this call.
    ecrire(x->gain_disque[k], std::isfinite(g) ? g : 0.0f);
  }
}

// Sends the stored first coordinate back through its inlet method, x for cartesian and distance
// for polar, once the ring has been rebuilt.
void orvel_tilde_reappliquer(t_orvel_tilde* x) {
  orvel_tilde_recoit_x(x, x->type_repere == 1 ? x->x : x->dist);
}

// A refused count leaves the ring as it was; an accepted one replaces any moved positions with the
// default layout.
void orvel_tilde_initialiser_nb_hp(t_orvel_tilde* x, t_atom_long n) {
  if (n > x->nb_sorties || n < 3) {
    object_error(&x->entete.z_ob, ERR_NOMBRE, x->nb_sorties);
  } else {
    ecrire(x->nb_hp, n);
    orvel_tilde_anneau_defaut(x, static_cast<int>(n));
    orvel_tilde_init_hp_mat(x);
  }
  orvel_tilde_reappliquer(x);
}

void orvel_tilde_teta_positionner_hp(t_orvel_tilde* x, t_symbol*, long argc, t_atom* argv) {
  const bool lue = noyau::parcourir_placements(&x->entete.z_ob, argc, argv, x->nb_hp, 1, {ERR_MEMBRES, ERR_MEMBRES},
                                          ERR_HP_NON_FINI, [x](int k, const t_atom* a, int) {
                                            // Only the angle is given, so the loudspeaker returns
                                            // to distance 1 whatever its former distance.
                                            const float teta = radians(valeur(a[0]));
                                            placer(x, k, teta, std::cos(teta), std::sin(teta));
                                          });
  if (!lue) return;
  orvel_tilde_init_hp_mat(x);
  orvel_tilde_reappliquer(x);
}

void orvel_tilde_xy_positionner_hp(t_orvel_tilde* x, t_symbol*, long argc, t_atom* argv) {
  const bool lue = noyau::parcourir_placements(
      &x->entete.z_ob, argc, argv, x->nb_hp, 2, {ERR_MEMBRES_ACCENT, ERR_MEMBRES}, ERR_HP_NON_FINI,
      [x](int k, const t_atom* a, int n) {
        const float px = valeur(a[0]);
        // A lone trailing value moves x and keeps the present y.
        const float py = n > 1 ? valeur(a[1]) : x->y_hp[k];
        // Squares are taken in double because a coordinate such as 1e30 would overflow when
        // squared in float.
        const float d = static_cast<float>(std::sqrt(static_cast<double>(px) * px + static_cast<double>(py) * py));
        float teta = 0.0f;
        // At the centre the angle stays 0, which avoids dividing 0 by 0.
        if (d != 0.0f) {
          teta = std::acos(px / d);
          if (py < 0.0f) teta = ORVEL_DEUX_PI - teta;
        }
        placer(x, k, teta, px, py);
      });
  if (!lue) return;
  orvel_tilde_init_hp_mat(x);
  orvel_tilde_reappliquer(x);
}

void orvel_tilde_dist_teta_positionner_hp(t_orvel_tilde* x, t_symbol*, long argc, t_atom* argv) {
  const bool lue = noyau::parcourir_placements(
      &x->entete.z_ob, argc, argv, x->nb_hp, 2, {ERR_MEMBRES, ERR_MEMBRES}, ERR_HP_NON_FINI,
      [x](int k, const t_atom* a, int n) {
        const double r = valeur(a[0]);
        // Without a second value the loudspeaker keeps its angle and only its distance changes.
        const float teta = n > 1 ? radians(valeur(a[1])) : x->teta_hp[k];
        placer(x, k, teta, static_cast<float>(r * std::cos(static_cast<double>(teta))),
               static_cast<float>(r * std::sin(static_cast<double>(teta))));
      });
  if (!lue) return;
  orvel_tilde_init_hp_mat(x);
  orvel_tilde_reappliquer(x);
}
