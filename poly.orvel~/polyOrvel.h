// poly.orvel~: 1 to 64 sources panned at once over one ring by the pairwise
// law of orvel~, each source with its own position and glides, mixed onto
// the loudspeaker outlets.
#pragma once

#include "host/host.h"
#include "orvel~/loi.h"

#include <cstdint>

constexpr int POLYORVEL_MAX_SOURCES = 64;

// One source: its position and, per loudspeaker, the current gain gliding
// towards its target by its step. The message thread writes the position,
// the targets and the steps, then moves cibles on (publier); the audio
// thread writes the current gains. What a block sees of a ring or a
// position changed while it runs: kernel/atomics.h.
struct polyOrvel_source {
  float x, y;   // position
  float teta;   // angle, radians
  float dist;   // distance; negative in polar mode means opposite
  float gain_courant[ORVEL_MAX_HP];
  float gain_cible[ORVEL_MAX_HP];
  float pas_gain[ORVEL_MAX_HP];
  uint32_t cibles;  // retargets, published after each
};

// What the perform routines keep of a source between blocks, the audio
// thread's own: the loudspeakers it feeds (those whose current gain or
// target is not +0), in increasing order, with their glide state, read
// from the source at its retarget count cibles for nb_hp loudspeakers
// (nb_hp 0: not read yet). glisse: some fed gain is off its target.
struct polyOrvel_plan {
  uint32_t cibles;
  int32_t nb_hp;
  int32_t nb_nourris;
  bool glisse;
  int32_t nourris[ORVEL_MAX_HP];
  float courant[ORVEL_MAX_HP], cible[ORVEL_MAX_HP], pas[ORVEL_MAX_HP];
};

// The object record: the ring of t_orvel_tilde under the same names, and
// the sources. The dsp methods write entree_connectee and gain_mix, which
// the perform routines read.
typedef struct _polyOrvel {
  t_pxobject entete;
  int32_t type_repere;   // 1 cartesian, 0 polar, for every source
  int32_t nb_sources;    // S, 1..64
  int32_t nb_sorties;    // outlets, 3..64, fixed at creation
  int32_t nb_hp;         // active loudspeakers, 3..nb_sorties
  int32_t nb_ech_interp; // glide length, samples, >= 1
  float rayon_disque;    // central disc radius R, > 1e-6
  float teta_hp[ORVEL_MAX_HP];  // radians in [0, 2pi)
  float x_hp[ORVEL_MAX_HP], y_hp[ORVEL_MAX_HP];
  float dist_hp[ORVEL_MAX_HP];
  float gain_disque[ORVEL_MAX_HP];
  float mat_hp[ORVEL_MAX_HP][4];   // inverse matrix of pair i
  int32_t ordre_hp[ORVEL_MAX_HP];  // loudspeakers by increasing angle
  int32_t entree_connectee[POLYORVEL_MAX_SOURCES + 1];  // per signal inlet, at the last compilation
  double gain_mix;  // 1 / connected source inlets, 0 when none
  polyOrvel_source* sources;  // S, in source order, owned
  polyOrvel_plan* plans;      // S, beside the sources; audio thread only
} t_polyOrvel;

// Ring and sources (anneau.cpp). Message thread.
// Every source's first coordinate through the law again, after a change of
// the ring, the count or the disc.
void polyOrvel_reappliquer(t_polyOrvel* x);
void polyOrvel_cibler(t_polyOrvel* x, polyOrvel_source& p);

// Messages (messages.cpp). Message thread.
void polyOrvel_recoit_coords(t_polyOrvel* x, t_symbol* s, long argc, t_atom* argv);
void polyOrvel_initialiser_nb_hp(t_polyOrvel* x, t_atom_long n);
void polyOrvel_changer_rayon_disq_centrale(t_polyOrvel* x, double r);
void polyOrvel_muter_entrees_signal(t_polyOrvel* x, t_atom_long n);
void polyOrvel_changer_type_repere(t_polyOrvel* x, t_symbol* s);
void polyOrvel_teta_positionner_hp(t_polyOrvel* x, t_symbol* s, long argc, t_atom* argv);
void polyOrvel_xy_positionner_hp(t_polyOrvel* x, t_symbol* s, long argc, t_atom* argv);
void polyOrvel_dist_teta_positionner_hp(t_polyOrvel* x, t_symbol* s, long argc, t_atom* argv);
void polyOrvel_informations(t_polyOrvel* x);
void polyOrvel_assist(t_polyOrvel* x, void* box, long kind, long index, char* text);

// The object as numbers (inspection.cpp): the private "inspect" method of
// host.h. Message thread.
long polyOrvel_inspecter(t_polyOrvel* x, t_inspection* info);

// Audio (audio.cpp). dsp methods on the message thread, perform routines on
// the audio thread.
void polyOrvel_dsp(t_polyOrvel* x, t_signal** sp, short* count);
void polyOrvel_dsp64(t_polyOrvel* x, t_object* dsp64, short* count, double samplerate, long maxvectorsize,
                     long flags);
