// The panning engine of one source: its position, a ring of loudspeakers in
// the default layout, and per loudspeaker a current gain gliding towards a
// target. Each input sample becomes one output value per loudspeaker.
//
// Threads: the constructor, the destructor, the setters and getInfo run on
// the message thread; outputCTRL, accumulateCTRL and output on the audio
// thread. Values both threads touch are single words read and written whole
// (kernel/atomics.h, which says what a block sees of a change); no array moves or changes size after construction, so every
// index the audio thread forms stays inside its array whatever N is.
#pragma once

#include "host/host.h"
#include "kernel/atomics.h"
#include "kernel/table.h"

#include <cstdint>

class kt_halmo {
 public:
  static constexpr double EPSILON = 1e-6;                          // an offset must exceed it
  static constexpr double Phidefaut = static_cast<double>(1.5708f);  // initial angle, radians
  static constexpr double Pi = static_cast<double>(3.1415927f);
  static constexpr double I360 = static_cast<double>(noyau::I360);  // degrees to table index
  static constexpr double OFFSET = 0.3;
  static constexpr int Nmax = 64;
  static constexpr int Ndefaut = 4;
  static constexpr int Xdefaut = 0;
  static constexpr int Ydefaut = 1;
  static constexpr int Rdefaut = 1;
  static constexpr int T_COS = noyau::TAILLE_TABLE;
  static constexpr int MASQUE = noyau::MASQUE_TABLE;
  static constexpr int DTIME = 10;  // ms

  // A ready engine: count clamped to 2..64, type > 0 cartesian else polar,
  // |offset| (0.3 when 1e-6 or less, or not finite), T = time ms at
  // kt_MSP::max_sr truncated and saturated, at least 1; the source at
  // (0, 1) with its targets set and its current gains at 0. No message.
  // When an allocation fails the engine is left unready (isReady false):
  // it may only be destroyed.
  kt_halmo(int nbLoudSpeaker, int repereType, double offset, double interpTime);
  ~kt_halmo();
  kt_halmo(const kt_halmo&) = delete;
  kt_halmo& operator=(const kt_halmo&) = delete;

  bool isReady() const;

  // First coordinate: x in cartesian mode, the distance in polar mode.
  // Second: y, or the angle in degrees. Each retargets. A value that is
  // not a finite single-precision number is refused with a console error
  // and changes nothing.
  void setX(double v);
  void setY(double v);
  // setX then setY for the coordinates given, with the one retarget the
  // second would leave: the same errors and the same final state.
  void setXY(bool avec_x, double x, bool avec_y, double y);
  // Offset above 1e-6 and finite, else a console error and no change; an
  // accepted one re-applies the position.
  void setOffset(double v);
  // Active count 2..m_nbLoudSpeakerMax with the default ring, else a
  // console error; in both cases the position is re-applied, so a ramp
  // under way starts afresh from the current gains.
  void setNbLoudSpeaker(long count);
  // 1 cartesian; 0 polar, deriving distance and angle from x and y; other
  // values ignored. No retarget.
  void setRepereType(int type);
  void set_muteInSig(int mute);

  // One sample with the smoothed gains: each active gain glides one step,
  // frame[i] = gain[i] * input, zeros from N up. The frame holds
  // m_nbLoudSpeakerMax doubles and stays valid until the next call.
  const double* outputCTRL(double input);

  // outputCTRL for n samples at once, in the perform routines' arithmetic
  // (etatGlisse, the kernel, finirGlisse, poserTrame): frame
  // entry k of sample s is added to acc[s * stride + k] in the type A, as a
  // sum over sources adds it (A float: the entry rounded to single
  // precision first). Entries from N up are zero and left out: adding +0
  // to a sum begun at +0 changes no bit. Leaves the engine as n calls of
  // outputCTRL would. Instantiated for <float, float> and <double, double>.
  template <class S, class A>
  void accumulateCTRL(const S* input, int n, A* acc, int stride);

  // For the perform routines, which glide an engine through a block slice
  // by slice: copies the current gains, targets and steps (64 floats each)
  // and returns the active count N, reading the glide state once.
  int etatGlisse(float* g, float* cible, float* pas) const;
  // One slice of a glide held by the caller (etatGlisse): the kernel
  // accumulateCTRL runs, in this file so that each cloned routine is
  // resolved in one object file. Instantiated for float and double.
  template <class S>
  static void glisserTranche(S* acc, int stride, float* g, const float* cible, const float* pas, int nhp,
                             const S* input, int n);
  // After the block: the gains g it glided to written back. The frame is
  // left to poserTrame.
  void finirGlisse(const float* g, int nhp);
  // The number of retargets so far, published after the targets and steps
  // it covers: while it stays the same, an engine found settled stays so,
  // as only a retarget moves a settled gain.
  uint32_t cibles() const { return lire_publie(m_cibles); }
  // The frame a block leaves, formed from what it leaves: the nhp current
  // gains times the block's last input sample, zeros from nhp up, as the
  // block's last outputCTRL call would have left it. Audio thread, or
  // between blocks; returns m_output.
  const double* poserTrame(int nhp, double dernier) {
    for (int i = 0; i < nhp; ++i) m_output[i] = static_cast<double>(lire(m_gain[i])) * dernier;
    for (int i = nhp; i < m_nbLoudSpeakerMax; ++i) m_output[i] = 0.0;
    return m_output;
  }

  // One sample at a position given for it alone, in double precision,
  // without smoothing; the glide state is not touched. A non-finite
  // coordinate gives a silent frame and changes nothing.
  const double* output(double input, double first, double second);

  // Console report: type, offset, time, count, ring.
  void getInfo() const;

  // Loudspeaker k (below the active count) at angle phi, radians, and
  // distance r, which scales its gains; no retarget: reappliquer once the
  // ring is placed.
  void placerHp(int k, float phi, float r);
  // setX with the current first coordinate: the targets and steps for the
  // ring as it stands.
  void reappliquer();

  // Fields, in this order; see the constructor for their ranges.
  int32_t m_repereType;        // 1 cartesian, 0 polar
  int32_t m_muteInSig;         // 0 or 1; read by nothing
  int32_t m_nbLoudSpeakerMax;  // count at construction, 2..64: frame and ring table length
  int32_t m_nbLoudSpeaker;     // N, active loudspeakers, 2..m_nbLoudSpeakerMax
  float m_x, m_y;              // source position, current in both modes
  float m_phi;                 // source angle, radians; current in polar mode
  float m_r;                   // source distance; current in polar mode
  float m_xSig, m_ySig;        // coordinates last given to output; read by nothing
  double m_offset;             // > 1e-6
  int32_t m_interpSamples;     // glide length T, samples, >= 1
  float* m_gain;               // 64 current gains
  float* m_hpPhi;              // 64 loudspeaker angles, radians
  float* m_hpR;                // 64 loudspeaker distances, 1 on the default ring
  float* m_step;               // 64 per-sample steps
  float* m_gainTarget;         // 64 target gains
  float* m_cosTable;           // 4096 cosines, after m_hpCos and m_hpSin in one block
  float *m_hpCos, *m_hpSin;    // m_nbLoudSpeakerMax each; m_hpCos starts the block
  double* m_output;            // m_nbLoudSpeakerMax doubles: the latest frame (see poserTrame); starts the block
  double *m_cosPhi, *m_sinPhi; // m_nbLoudSpeakerMax each: cos and sin of m_hpPhi in double, for cibler
  uint32_t m_cibles;           // retargets so far, wrapping; see cibles()

 private:
  void initialiserAnneau(int n);       // default ring for n loudspeakers
  void cibler(double x, double y);     // targets and steps for (x, y)
  void cartesienDepuisPolaire();       // m_x, m_y from m_r and m_phi
  int nbActifs() const;                // N as the audio thread reads it
};
