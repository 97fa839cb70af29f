// poly.halmo~: 1 to 64 sources panned at once over one ring with the Halmo
// law, one kt_halmo engine per source, mixed onto the loudspeaker outlets.
#pragma once

#include "host/host.h"
#include "poly.halmo~/kt_halmo.h"

#include <cstdint>

enum { POLYHALMO_MAX_SOURCES = 64 };

// What the perform routines keep of each source's engine between blocks, on
// one chain: when the engine was found settled, its gains widened to the
// sample type S, its count, and the retarget count it was found settled at.
// repos: at the last block, no engine that was not muted was gliding, and
// the object's retarget count stood at cibles_repos; while it stands there,
// every count nhp[j] that is not 0 still holds and no engine is read.
// The last block's plan: each source's state (muted, gliding, settled) and
// the runs of sources mixed together, first and last, made after the
// compilation numbered compilation. Audio thread only; nhp 0 until an
// engine is found settled.
template <class S>
struct polyHalmo_fixes {
  S gains[POLYHALMO_MAX_SOURCES][kt_halmo::Nmax + 8];  // rows of mixage::LIGNE
  int32_t nhp[POLYHALMO_MAX_SOURCES];
  uint32_t cibles[POLYHALMO_MAX_SOURCES];
  uint64_t cibles_repos;
  bool repos;
  uint32_t compilation;
  char etat[POLYHALMO_MAX_SOURCES];
  int8_t suite_debut[POLYHALMO_MAX_SOURCES], suite_fin[POLYHALMO_MAX_SOURCES];
  int32_t nb_suites;
};

// The glide state of each source's engine as last read out of it, at its
// retarget count cibles, and glided on by the blocks since, which write
// the gains back: while that count stands, it is the engine's. Both chains
// share it. Audio thread only; nhp 0 until an engine is read.
struct polyHalmo_glisse {
  float g[POLYHALMO_MAX_SOURCES][kt_halmo::Nmax];
  float cible[POLYHALMO_MAX_SOURCES][kt_halmo::Nmax];
  float pas[POLYHALMO_MAX_SOURCES][kt_halmo::Nmax];
  int32_t nhp[POLYHALMO_MAX_SOURCES];
  uint32_t cibles[POLYHALMO_MAX_SOURCES];
};

// The object record. The message thread reaches the engines through
// `sources` (fixed at creation); the dsp methods write entree_connectee and
// gain_mix, which the perform routines read through lire/ecrire.
typedef struct _polyHalmo {
  t_pxobject entete;
  kt_halmo** sources;      // S engines in source order, owned
  int32_t nb_sources;      // S, 1..64
  int32_t nb_sorties;      // outlets: the first engine's count, 2..64, fixed
  int32_t entree_connectee[POLYHALMO_MAX_SOURCES + 1];  // per signal inlet: connection count at the last compilation
  double gain_mix;         // 1 / connected source inlets, 0 when none
  uint64_t cibles_publiees;  // retargets of any engine, published after the engines' own
  uint32_t compilations;     // compilations of the chain, published after what each sets
  // Per source, what the latest block that ran its engine leaves for its
  // frame (polyHalmo_trame): the last input sample and the count; 0 before
  // the first. Audio thread.
  double derniers[POLYHALMO_MAX_SOURCES];
  int32_t nhp_derniers[POLYHALMO_MAX_SOURCES];
  polyHalmo_fixes<double> fixes64;  // the perform routines' own, one per chain
  polyHalmo_fixes<float> fixes32;
  polyHalmo_glisse glisse;
} t_polyHalmo;

template <class S>
polyHalmo_fixes<S>& polyHalmo_fixes_de(t_polyHalmo* x);
template <>
inline polyHalmo_fixes<double>& polyHalmo_fixes_de<double>(t_polyHalmo* x) {
  return x->fixes64;
}
template <>
inline polyHalmo_fixes<float>& polyHalmo_fixes_de<float>(t_polyHalmo* x) {
  return x->fixes32;
}

// Source j's latest frame, as the latest block that ran its engine would
// have left it sample by sample: formed here, when something reads it, not
// by every block. Between blocks; returns the engine's m_output.
inline const double* polyHalmo_trame(t_polyHalmo* x, int j) {
  kt_halmo& e = *x->sources[j];
  return x->nhp_derniers[j] != 0 ? e.poserTrame(x->nhp_derniers[j], x->derniers[j]) : e.m_output;
}

// Messages (messages.cpp). Message thread.
void polyHalmo_recoit_coords(t_polyHalmo* x, t_symbol* s, long argc, t_atom* argv);
void polyHalmo_initialiser_nb_hp(t_polyHalmo* x, t_atom_long n);
void polyHalmo_changer_offset(t_polyHalmo* x, double v);
void polyHalmo_muter_entrees_signal(t_polyHalmo* x, t_atom_long n);
void polyHalmo_changer_type_repere(t_polyHalmo* x, t_symbol* s);
void polyHalmo_informations(t_polyHalmo* x);
void polyHalmo_assist(t_polyHalmo* x, void* box, long kind, long index, char* text);
void polyHalmo_dblclick(t_polyHalmo* x);
void polyHalmo_teta_positionner_hp(t_polyHalmo* x, t_symbol* s, long argc, t_atom* argv);
void polyHalmo_xy_positionner_hp(t_polyHalmo* x, t_symbol* s, long argc, t_atom* argv);
void polyHalmo_dist_teta_positionner_hp(t_polyHalmo* x, t_symbol* s, long argc, t_atom* argv);

// The object as numbers (inspection.cpp): the private "inspect" method of
// host.h. Message thread.
long polyHalmo_inspecter(t_polyHalmo* x, t_inspection* info);

// Audio (audio.cpp). dsp methods on the message thread, perform routines on
// the audio thread.
void polyHalmo_dsp(t_polyHalmo* x, t_signal** sp, short* count);
void polyHalmo_dsp64(t_polyHalmo* x, t_object* dsp64, short* count, double samplerate,
                     long maxvectorsize, long flags);
t_int* polyHalmo_perform32(t_int* w);
void polyHalmo_perform64(t_polyHalmo* x, t_object* dsp64, double** ins, long numins, double** outs,
                         long numouts, long sampleframes, long flags, void* userparam);
