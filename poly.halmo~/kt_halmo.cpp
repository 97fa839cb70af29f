#include "poly.halmo~/kt_halmo.h"

#include "kernel/atomics.h"
#include "poly.halmo~/kt_MSP.h"
#include "poly.halmo~/loi.h"
#include "poly.halmo~/optimisation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Console texts, UTF-8.
const char* const ERR_OFFSET = "Pas d'offset negatif ou nul s'il vous plait.";
const char* const ERR_OFFSET_NON_FINI = "l'offset doit etre un nombre fini.";
const char* const ERR_NB_HP =
    "Le nombre de haut-parleurs doit etre inferieur a %d, \n  et superieur à 2, ou egal.";
const char* const ERR_COORDONNEES = "les coordonnees doivent etre des nombres finis.";

// A value that stays finite once stored in single precision.
bool fini(double v) { return std::isfinite(static_cast<float>(v)); }

// T = time ms at the shared rate, truncated towards zero; huge and infinite
// times saturate, NaN and anything below one sample give 1.
int32_t echantillons(double ms) {
  const int32_t n = polyHalmo_tronquer(ms * kt_MSP::max_sr / 1000.0, 1);
  return n < 1 ? 1 : n;
}

}  // namespace

kt_halmo::kt_halmo(int nbLoudSpeaker, int repereType, double offset, double interpTime)
    : m_repereType(repereType > 0 ? 1 : 0),
      m_muteInSig(0),
      m_nbLoudSpeakerMax(std::clamp(nbLoudSpeaker, 2, Nmax)),
      m_nbLoudSpeaker(m_nbLoudSpeakerMax),
      m_x(static_cast<float>(Xdefaut)),
      m_y(static_cast<float>(Ydefaut)),
      m_phi(static_cast<float>(Phidefaut)),
      m_r(0.0f),
      m_xSig(0.0f),
      m_ySig(0.0f),
      m_offset(std::fabs(offset) > EPSILON && fini(offset) ? std::fabs(offset) : OFFSET),
      m_interpSamples(echantillons(interpTime)),
      m_gain(new (std::nothrow) float[Nmax]()),
      m_hpPhi(new (std::nothrow) float[Nmax]()),
      m_hpR(new (std::nothrow) float[Nmax]()),
      m_step(new (std::nothrow) float[Nmax]()),
      m_gainTarget(new (std::nothrow) float[Nmax]()),
      m_cosTable(nullptr),
      m_hpCos(new (std::nothrow) float[2 * m_nbLoudSpeakerMax + T_COS]()),
      m_hpSin(m_hpCos ? m_hpCos + m_nbLoudSpeakerMax : nullptr),
      m_output(new (std::nothrow) double[3 * m_nbLoudSpeakerMax]()),
      m_cosPhi(m_output ? m_output + m_nbLoudSpeakerMax : nullptr),
      m_sinPhi(m_output ? m_output + 2 * m_nbLoudSpeakerMax : nullptr),
      m_cibles(0) {
  if (!isReady()) return;
  m_cosTable = m_hpCos + 2 * m_nbLoudSpeakerMax;
  initialiserAnneau(m_nbLoudSpeakerMax);
  for (int k = 0; k < T_COS; ++k)
    m_cosTable[k] = static_cast<float>(std::cos(2.0 * k * Pi / static_cast<double>(T_COS)));
  setX(m_repereType == 1 ? Xdefaut : Rdefaut);
}

kt_halmo::~kt_halmo() {
  delete[] m_gain;
  delete[] m_hpPhi;
  delete[] m_hpR;
  delete[] m_step;
  delete[] m_gainTarget;
  delete[] m_hpCos;  // the block: cosines, sines, table
  delete[] m_output;  // the block: frame, cosines and sines of the angles
}

bool kt_halmo::isReady() const {
  return m_gain && m_hpPhi && m_hpR && m_step && m_gainTarget && m_hpCos && m_output;
}

void kt_halmo::initialiserAnneau(int n) {
  for (int i = 0; i < n; ++i) {
    const float q = static_cast<float>(1 - 2 * i) / static_cast<float>(n);
    const float phi = static_cast<float>(Pi * (0.5 + static_cast<double>(q)));
    placerHp(i, phi, 1.0f);
  }
}

void kt_halmo::placerHp(int k, float phi, float r) {
  m_hpPhi[k] = phi;
  m_cosPhi[k] = std::cos(static_cast<double>(phi));
  m_sinPhi[k] = std::sin(static_cast<double>(phi));
  ecrire(m_hpR[k], r);
  ecrire(m_hpCos[k], std::cos(phi));
  ecrire(m_hpSin[k], std::sin(phi));
}

int kt_halmo::nbActifs() const { return std::clamp(lire(m_nbLoudSpeaker), 2, m_nbLoudSpeakerMax); }

void kt_halmo::cibler(double x, double y) {
  const int n = m_nbLoudSpeaker;
  const float k = polyHalmo_normalisation(n);
  const polyHalmo_termes<float> t = polyHalmo_encoder<float>(x, y, m_offset);
  const double duree = m_interpSamples;
  for (int i = n - 1; i >= 0; --i) {
    const float g = polyHalmo_gain<float>(m_cosPhi[i], m_sinPhi[i], m_hpR[i], t, k);
    ecrire(m_gainTarget[i], g);
    ecrire(m_step[i], static_cast<float>((static_cast<double>(g) - lire(m_gain[i])) / duree));
  }
  publier(m_cibles);
}

void kt_halmo::cartesienDepuisPolaire() {
  m_x = static_cast<float>(m_r * std::cos(static_cast<double>(m_phi)));
  m_y = static_cast<float>(m_r * std::sin(static_cast<double>(m_phi)));
}

void kt_halmo::reappliquer() { setX(m_repereType == 1 ? m_x : m_r); }

void kt_halmo::setX(double v) { setXY(true, v, false, 0.0); }

void kt_halmo::setY(double v) { setXY(false, 0.0, true, v); }

// Each coordinate as its own setter would take it, the retarget that the
// last of them would make made once: the one before it is overwritten
// before anything reads it. Cartesian: a coordinate given retargets with
// its own value, the other as stored.
void kt_halmo::setXY(bool avec_x, double vx, bool avec_y, double vy) {
  bool cible = false;
  double cx = 0.0, cy = 0.0;
  if (avec_x) {
    if (!fini(vx)) {
      object_error(kt_MSP::m_object, ERR_COORDONNEES);
    } else if (m_repereType == 1) {
      m_x = static_cast<float>(vx);
      cible = true, cx = vx, cy = m_y;
    } else {
      m_r = static_cast<float>(vx);
      cartesienDepuisPolaire();
      cible = true, cx = m_x, cy = m_y;
    }
  }
  if (avec_y) {
    if (!fini(vy)) {
      object_error(kt_MSP::m_object, ERR_COORDONNEES);
    } else if (m_repereType == 1) {
      m_y = static_cast<float>(vy);
      cible = true, cx = m_x, cy = vy;
    } else {
      m_phi = static_cast<float>(vy * Pi / 180.0);
      cartesienDepuisPolaire();
      cible = true, cx = m_x, cy = m_y;
    }
  }
  if (cible) cibler(cx, cy);
}

void kt_halmo::setOffset(double v) {
  if (!fini(v)) {
    object_error(kt_MSP::m_object, ERR_OFFSET_NON_FINI);
    return;
  }
  if (v <= EPSILON) {
    object_error(kt_MSP::m_object, ERR_OFFSET);
    return;
  }
  ecrire(m_offset, v);
  reappliquer();
}

void kt_halmo::setNbLoudSpeaker(long count) {
  if (count > m_nbLoudSpeakerMax || count < 2) {
    object_error(kt_MSP::m_object, ERR_NB_HP, static_cast<int>(m_nbLoudSpeakerMax));
  } else {
    const int n = static_cast<int>(count);
    initialiserAnneau(n);
    ecrire(m_nbLoudSpeaker, n);
  }
  reappliquer();
}

void kt_halmo::setRepereType(int type) {
  if (type == 1) {
    ecrire(m_repereType, 1);
  } else if (type == 0) {
    ecrire(m_repereType, 0);
    // A distance beyond single precision is held at the largest float, so
    // that re-applying the position never turns it into an infinity.
    const double r = std::sqrt(static_cast<double>(m_x) * m_x + static_cast<double>(m_y) * m_y);
    m_r = static_cast<float>(std::min(r, static_cast<double>(std::numeric_limits<float>::max())));
    if (m_r == 0.0f) {
      m_phi = 0.0f;
    } else {
      m_phi = std::acos(m_x / m_r);
      if (m_y < 0.0f) m_phi = -m_phi;
    }
  }
}

void kt_halmo::set_muteInSig(int mute) { m_muteInSig = mute != 0 ? 1 : 0; }

const double* kt_halmo::outputCTRL(double input) {
  const int n = nbActifs();
  for (int i = n - 1; i >= 0; --i) {
    const float g = polyHalmo_lisser(lire(m_gain[i]), lire(m_gainTarget[i]), lire(m_step[i]));
    ecrire(m_gain[i], g);
    m_output[i] = static_cast<double>(g) * input;
  }
  std::fill(m_output + n, m_output + m_nbLoudSpeakerMax, 0.0);
  return m_output;
}

// The glide state is fetched once and written back once: a retarget that
// lands during the call takes effect at the next one. For A = float the
// product is formed in single precision, which equals the double product
// rounded to single precision (the product of two floats is exact in
// double), so no conversion is needed per entry.
template <class S, class A>
void kt_halmo::accumulateCTRL(const S* input, int n, A* acc, int stride) {
  if (n <= 0) return;
  float g[Nmax], cible[Nmax], pas[Nmax];
  const int nhp = etatGlisse(g, cible, pas);
  // Every gain on its target: the glide would change nothing.
  if (std::equal(g, g + nhp, cible))
    mixage::fixe_bloc(acc, stride, g, nhp, input, n);
  else
    mixage::glisser_bloc(acc, stride, g, cible, pas, nhp, input, n);
  finirGlisse(g, nhp);
  poserTrame(nhp, static_cast<double>(input[n - 1]));
}

int kt_halmo::etatGlisse(float* g, float* cible, float* pas) const {
  const int nhp = nbActifs();
  for (int i = 0; i < nhp; ++i) {
    g[i] = lire(m_gain[i]);
    cible[i] = lire(m_gainTarget[i]);
    pas[i] = lire(m_step[i]);
  }
  return nhp;
}

template <class S>
void kt_halmo::glisserTranche(S* acc, int stride, float* g, const float* cible, const float* pas, int nhp,
                              const S* input, int n) {
  mixage::glisser_bloc(acc, stride, g, cible, pas, nhp, input, n);
}

void kt_halmo::finirGlisse(const float* g, int nhp) {
  for (int i = 0; i < nhp; ++i) ecrire(m_gain[i], g[i]);
}

template void kt_halmo::accumulateCTRL<float, float>(const float*, int, float*, int);
template void kt_halmo::accumulateCTRL<double, double>(const double*, int, double*, int);
template void kt_halmo::glisserTranche<float>(float*, int, float*, const float*, const float*, int, const float*, int);
template void kt_halmo::glisserTranche<double>(double*, int, float*, const float*, const float*, int, const double*,
                                               int);

const double* kt_halmo::output(double input, double first, double second) {
  const int n = nbActifs();
  if (!fini(first) || !fini(second)) {
    std::fill(m_output, m_output + m_nbLoudSpeakerMax, 0.0);
    return m_output;
  }
  m_xSig = static_cast<float>(first);
  m_ySig = static_cast<float>(second);
  const double k = polyHalmo_normalisation_double(n);
  double x = first, y = second;
  if (lire(m_repereType) != 1) {
    const int32_t j = noyau::indice_table(second * T_COS * I360);
    const int32_t j2 = noyau::indice_sinus(j);
    x = static_cast<double>(m_cosTable[j]) * first;
    y = static_cast<double>(m_cosTable[j2]) * first;
  }
  const polyHalmo_termes<double> t = polyHalmo_encoder<double>(x, y, lire(m_offset));
  for (int i = n - 1; i >= 0; --i)
    m_output[i] = polyHalmo_gain<double>(lire(m_hpCos[i]), lire(m_hpSin[i]), lire(m_hpR[i]), t, k) * input;
  std::fill(m_output + n, m_output + m_nbLoudSpeakerMax, 0.0);
  return m_output;
}

void kt_halmo::getInfo() const {
  object_post(kt_MSP::m_object, "Info Halmo~ : ");
  post(m_repereType == 1 ? "   coordonnees cartesiennes," : "   coordonnees polaires,");
  post("   offset = %f,", m_offset);
  // T * 1000 / sr in single precision, truncated; saturated rather than
  // overflowing when the rate is tiny or zero.
  const float ms = static_cast<float>(static_cast<int64_t>(m_interpSamples) * 1000) / sys_getsr();
  post("   temps d'interpolation (pour le controle)  = %d ms,",
       static_cast<int>(polyHalmo_tronquer(static_cast<double>(ms), 0)));
  const int n = m_nbLoudSpeaker;
  post("   nombre de haut-parleurs = %d,", n);
  post("   position des haut-parleurs:");
  for (int i = 0; i < n; ++i) {
    const double phi = m_hpPhi[i], r = m_hpR[i];
    post(i + 1 < n ? "      hp n°%d: %f.x + %f.y," : "      hp n°%d: %f.x + %f.y.", i + 1, r * std::cos(phi),
         r * std::sin(phi));
  }
  post("      ***");
}
