// octel~: one source panned in three dimensions over eight loudspeakers at
// the corners of a cube centred on the listener.
#pragma once

#include "host/host.h"

#include <cstdint>

// The object record. The message thread writes the position, the offset, the
// targets and steps; the audio thread writes the current gains and the held
// values of connected inlets. Fields that both threads touch go through
// lire/ecrire (kernel/atomics.h, which says what a block sees of a change);
// x, y, z, teta, dist and phi belong to the message thread alone, and the
// layout and the block are fixed at creation.
typedef struct _octel_tilde {
  t_pxobject entete;
  int32_t type_repere;      // 0 polar, 1 cartesian, 2 spherical
  int32_t entrees_muettes;  // 1: position signals ignored
  float x, y, z;            // source position, kept current in every type
  float teta;               // azimuth, radians from +x towards +y
  float dist;               // distance, written by polar and spherical setters
  float phi;                // angle from +z, radians: 0 up, pi/2 level
  float val_entree1, val_entree2, val_entree3;  // held values of inlets 1 to 3
  float offset;             // spread offset, > 1e-6
  int32_t nb_ech_interp;    // glide length, samples, >= 1
  float gain_courant[8];
  float teta_hp[8];         // loudspeaker azimuths, radians
  float phi_hp[8];          // loudspeaker elevations, radians
  float pas_gain[8];
  float gain_cible[8];
  float* table_cos;         // 4096 cosines, inside the block
  float* cos_hp;            // start of the block, the pointer freed
  float* sin_hp;
  float* cos_phi_hp;
  float* sin_phi_hp;
  int32_t entree_connectee[4];  // signal connected to inlet 0 to 3
  // Published after each new set of targets and steps. The audio thread
  // notes the count (and loudspeakers) at which it found every gain on its
  // target, and while both stand it skips looking again.
  uint64_t cibles_publiees;
  uint64_t cibles_au_repos;  // audio thread only
  int32_t nb_hp_au_repos;    // audio thread only
} t_octel_tilde;

// Source position (position.cpp). Message thread. Each setter refuses a
// value that is not a finite float with an error line and changes nothing;
// otherwise it stores its coordinate, brings x, y and z up to date and sets
// new targets and steps.
void octel_tilde_recoit_x(t_octel_tilde* x, double v);  // x, or distance
void octel_tilde_recoit_y(t_octel_tilde* x, double v);  // y, or azimuth in degrees
void octel_tilde_recoit_z(t_octel_tilde* x, double v);  // z, or zenith angle in degrees
void octel_tilde_recoit_float(t_octel_tilde* x, double v);
void octel_tilde_recoit_liste(t_octel_tilde* x, t_symbol* s, long argc, t_atom* argv);
void octel_tilde_changer_offset(t_octel_tilde* x, double v);
void octel_tilde_changer_type_repere(t_octel_tilde* x, t_symbol* s);

// Audio (audio.cpp): the dsp methods, on the message thread, register the
// perform routines of kernel/dsp.h, which run on the audio thread.
void octel_tilde_dsp(t_octel_tilde* x, t_signal** sp, short* count);
void octel_tilde_dsp64(t_octel_tilde* x, t_object* dsp64, short* count, double samplerate,
                       long maxvectorsize, long flags);

// The signal path of one block of nech > 0 samples (signal.cpp), audio
// thread: the law for every sample's position read from the inlets
// (connecte[m] for inlet m, else its held value), source times gain into
// each of the eight outlets, which may share the inlets' memory. Nothing
// of the record changes.
void octel_tilde_chemin_signal(t_octel_tilde* x, const float* const* entrees, const bool* connecte,
                               float* const* sorties, int nech);
void octel_tilde_chemin_signal(t_octel_tilde* x, const double* const* entrees, const bool* connecte,
                               double* const* sorties, int nech);

// The object as numbers (inspection.cpp): the private "inspect" method of
// host.h. Message thread.
long octel_tilde_inspecter(t_octel_tilde* x, t_inspection* info);

// Console texts, as bytes in the family's character set (Mac Roman).
#define OCTEL_ERR_OFFSET "Pas d'offset negatif ou nul s'il vous plait."
#define OCTEL_ERR_OFFSET_NON_FINI "l'offset doit etre un nombre fini."
