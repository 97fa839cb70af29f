// orvel~: one source panned over a ring of 3 to 64 loudspeakers by pairwise
// amplitude panning, with a 1/distance law outside a central disc and a
// spread over every loudspeaker inside it.
#pragma once

#include "host/host.h"
#include "orvel~/loi.h"

#include <cstdint>

// The object record. The message thread writes the position, the ring and the
// targets; the audio thread writes the current gains and the held values of
// connected inlets. Fields that both threads touch go through lire/ecrire
// (kernel/atomics.h, which says what a block sees of a change); x_hp, y_hp,
// x, y, teta and dist belong to the message thread alone.
typedef struct _orvel_tilde {
  t_pxobject entete;
  int32_t type_repere;      // 1 cartesian, 0 polar
  int32_t entrees_muettes;  // 1: position signals ignored
  int32_t nb_sorties;       // outlets, 3..64, fixed at creation
  int32_t nb_hp;            // active loudspeakers, 3..nb_sorties
  float x, y;               // source position
  float teta;               // source angle, radians
  float dist;               // source distance; negative in polar mode means opposite
  float val_entree1, val_entree2;  // held values of inlets 1 and 2
  int32_t nb_ech_interp;    // glide length, samples, >= 1
  float rayon_disque;       // central disc radius R, > 1e-6
  float gain_courant[ORVEL_MAX_HP];
  float teta_hp[ORVEL_MAX_HP];  // radians in [0, 2pi)
  float x_hp[ORVEL_MAX_HP], y_hp[ORVEL_MAX_HP];
  float dist_hp[ORVEL_MAX_HP];
  float pas_gain[ORVEL_MAX_HP];
  float gain_cible[ORVEL_MAX_HP];
  float gain_disque[ORVEL_MAX_HP];
  float mat_hp[ORVEL_MAX_HP][4];  // inverse matrix of pair i
  int32_t ordre_hp[ORVEL_MAX_HP]; // loudspeakers by increasing angle
  float* table_cos;               // 4096 cosines, owned
  int32_t entree_connectee[3];    // signal connected to inlet 0, 1, 2
  // Published after each new set of targets and steps. The audio thread
  // notes the count (and loudspeakers) at which it found every gain on its
  // target, and while both stand it skips looking again.
  uint64_t cibles_publiees;
  uint64_t cibles_au_repos;  // audio thread only
  int32_t nb_hp_au_repos;    // audio thread only
} t_orvel_tilde;

// Ring (anneau.cpp). Message thread.
void orvel_tilde_anneau_defaut(t_orvel_tilde* x, int n);
void orvel_tilde_init_hp_mat(t_orvel_tilde* x);
// The stored first coordinate (x, or the distance) through recoit_x again,
// so that a changed ring, count or disc moves the targets.
void orvel_tilde_reappliquer(t_orvel_tilde* x);
void orvel_tilde_initialiser_nb_hp(t_orvel_tilde* x, t_atom_long n);
void orvel_tilde_teta_positionner_hp(t_orvel_tilde* x, t_symbol* s, long argc, t_atom* argv);
void orvel_tilde_xy_positionner_hp(t_orvel_tilde* x, t_symbol* s, long argc, t_atom* argv);
void orvel_tilde_dist_teta_positionner_hp(t_orvel_tilde* x, t_symbol* s, long argc, t_atom* argv);

// Source position (position.cpp). Message thread.
void orvel_tilde_recoit_x(t_orvel_tilde* x, double v);
void orvel_tilde_recoit_y(t_orvel_tilde* x, double v);
void orvel_tilde_recoit_float(t_orvel_tilde* x, double v);
void orvel_tilde_recoit_liste(t_orvel_tilde* x, t_symbol* s, long argc, t_atom* argv);
void orvel_tilde_changer_type_repere(t_orvel_tilde* x, t_symbol* s);
void orvel_tilde_changer_rayon_disq_centrale(t_orvel_tilde* x, double r);

// Audio (audio.cpp). dsp methods, on the message thread; the perform
// routines they register (kernel/dsp.h) run on the audio thread.
void orvel_tilde_remplir_table_cos(float* table);
void orvel_tilde_dsp(t_orvel_tilde* x, t_signal** sp, short* count);
void orvel_tilde_dsp64(t_orvel_tilde* x, t_object* dsp64, short* count,
                       double samplerate, long maxvectorsize, long flags);

// The object as numbers (inspection.cpp): the private "inspect" method of
// host.h. Message thread.
long orvel_tilde_inspecter(t_orvel_tilde* x, t_inspection* info);

// Console texts, as bytes in the family's character set (Mac Roman).
