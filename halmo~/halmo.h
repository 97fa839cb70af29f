// halmo~: one source panned over a ring of 2 to 64 loudspeakers with a
// first-order, ambisonic-style law: an omnidirectional term and two
// directional terms that fall off with distance, projected on each
// loudspeaker's direction and clipped at zero.
#pragma once

#include "host/host.h"
#include "kernel/table.h"

#include <cstdint>

enum { HALMO_MAX_HP = 64, HALMO_TAILLE_TABLE = noyau::TAILLE_TABLE };

// The object record. The message thread writes the position, the ring, the
// offset, the targets and the flags; the audio thread writes the current
// gains and the held values of connected inlets. Fields that both threads
// touch go through lire/ecrire (kernel/atomics.h, which says what a block
// sees of a change); x, y, teta and dist belong to the message thread alone.
typedef struct _halmo_tilde {
  t_pxobject entete;
  int32_t type_repere;      // 1 cartesian, 0 polar
  int32_t entrees_muettes;  // 1: position signals ignored
  int32_t nb_sorties;       // outlets, 2..64, fixed at creation
  int32_t nb_hp;            // active loudspeakers, 2..nb_sorties
  float x, y;               // source position, always current
  float teta;               // source angle, radians (polar)
  float dist;               // source distance (polar)
  float val_entree1, val_entree2;  // held values of inlets 1 and 2
  float offset;             // offset of the law, > 1e-6
  int32_t nb_ech_interp;    // glide length, samples, >= 1
  float gain_courant[HALMO_MAX_HP];
  float teta_hp[HALMO_MAX_HP];  // radians, not wrapped
  float dist_hp[HALMO_MAX_HP];  // multiplies the loudspeaker's gain
  float pas_gain[HALMO_MAX_HP];
  float gain_cible[HALMO_MAX_HP];
  float* table_cos;  // 4096 cosines, in the block after cos_hp and sin_hp
  float* cos_hp;     // nb_sorties values, start of the owned block
  float* sin_hp;     // nb_sorties values
  int32_t entree_connectee[3];  // signal connected to inlet 0, 1, 2
  // Published after each new set of targets and steps. The audio thread
  // notes the count (and loudspeakers) at which it found every gain on its
  // target, and while both stand it skips looking again.
  uint64_t cibles_publiees;
  uint64_t cibles_au_repos;  // audio thread only
  int32_t nb_hp_au_repos;    // audio thread only
} t_halmo_tilde;

// Source position (position.cpp). Message thread.
void halmo_tilde_recoit_x(t_halmo_tilde* x, double v);
void halmo_tilde_recoit_y(t_halmo_tilde* x, double v);
void halmo_tilde_recoit_float(t_halmo_tilde* x, double v);
void halmo_tilde_recoit_liste(t_halmo_tilde* x, t_symbol* s, long argc, t_atom* argv);
void halmo_tilde_changer_type_repere(t_halmo_tilde* x, t_symbol* s);
void halmo_tilde_changer_offset(t_halmo_tilde* x, double v);
// The stored first coordinate (x, or the distance) through recoit_x again,
// so that a changed ring, count or offset moves the targets.
void halmo_tilde_reappliquer(t_halmo_tilde* x);

// Ring (anneau.cpp). Message thread.
void halmo_tilde_anneau_defaut(t_halmo_tilde* x, int n);
void halmo_tilde_initialiser_nb_hp(t_halmo_tilde* x, t_atom_long n);
void halmo_tilde_teta_positionner_hp(t_halmo_tilde* x, t_symbol* s, long argc, t_atom* argv);
void halmo_tilde_dist_teta_positionner_hp(t_halmo_tilde* x, t_symbol* s, long argc, t_atom* argv);
void halmo_tilde_xy_positionner_hp(t_halmo_tilde* x, t_symbol* s, long argc, t_atom* argv);

// Audio (audio.cpp). dsp methods, on the message thread; the perform
// routines they register (kernel/dsp.h) run on the audio thread.
void halmo_tilde_remplir_table_cos(float* table);
void halmo_tilde_dsp(t_halmo_tilde* x, t_signal** sp, short* count);
void halmo_tilde_dsp64(t_halmo_tilde* x, t_object* dsp64, short* count,
                       double samplerate, long maxvectorsize, long flags);

// The object as numbers (inspection.cpp): the private "inspect" method of
// host.h. Message thread.
long halmo_tilde_inspecter(t_halmo_tilde* x, t_inspection* info);

// Console texts shared by several files, as bytes in the family's character
// set (Mac Roman).
#define HALMO_ERR_OFFSET "Pas d'offset negatif ou nul s'il vous plait."
#define HALMO_ERR_OFFSET_NON_FINI "l'offset doit etre un nombre fini."
