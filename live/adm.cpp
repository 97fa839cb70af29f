#include "live/adm.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace norvakit::live {
namespace {

constexpr double kRad = std::numbers::pi / 180;

// Degrees exactly where the angle is a multiple of 90, so that the axes map
// onto the axes without a rounding residue.
double cos_deg(double a) {
  // fmod keeps the sign of a, so each axis is tested under both signs: -270 and 90 are the same
  // direction.
  const double r = std::fmod(a, 360.0);
  if (r == 0) return 1;
  if (r == 90 || r == -270) return 0;
  if (r == 180 || r == -180) return -1;
  if (r == 270 || r == -90) return 0;
  return std::cos(a * kRad);
}
double sin_deg(double a) { return cos_deg(a - 90); }

}  // namespace

double clamp_azim(double v) { return std::clamp(v, -180.0, 180.0); }
double clamp_elev(double v) { return std::clamp(v, -90.0, 90.0); }
double clamp_dist(double v, double most) { return std::clamp(v, 0.0, most); }
double clamp_unit(double v, double most) { return std::clamp(v, -most, most); }
double clamp_scale(double v) { return std::clamp(v, kLeastDistance, kMostDistance); }
double clamp_gain(double v) { return std::clamp(v, 0.0, 1.0); }

void set_polar(AdmPosition* p, double azim, double elev, double dist) {
  p->azim = clamp_azim(azim);
  p->elev = clamp_elev(elev);
  p->dist = clamp_dist(dist, p->dmax);
  const double angle = 90 + p->azim, flat = p->dist * cos_deg(p->elev);
  p->x = flat * cos_deg(angle);
  p->y = flat * sin_deg(angle);
  p->z = p->dist * sin_deg(p->elev);
}

void set_cartesian(AdmPosition* p, double x, double y, double z) {
  p->x = clamp_unit(x, p->dmax);
  p->y = clamp_unit(y, p->dmax);
  p->z = clamp_unit(z, p->dmax);
  const double flat = std::hypot(p->x, p->y);
  // A corner of the cube lies beyond dmax: the polar form says dmax.
  p->dist = clamp_dist(std::hypot(flat, p->z), p->dmax);
  if (flat > 0) {
    double a = std::atan2(p->y, p->x) / kRad - 90;
    if (a < -180) a += 360;
    p->azim = a;
  }
  if (flat > 0 || p->z != 0) p->elev = std::atan2(p->z, flat) / kRad;
}

BoxCoordinates box_coordinates(const AdmPosition& p, char type, bool height, double reference) {
  BoxCoordinates out{{0, 0, 0}, height ? 3 : 2};
  if (type == 'c') {
    out.v[0] = p.x * reference, out.v[1] = p.y * reference, out.v[2] = p.z * reference;
    return out;
  }
  const double angle = 90 + p.azim;
  if (type == 's') {
    out.v[0] = p.dist * reference, out.v[1] = angle, out.v[2] = 90 - p.elev;
    return out;
  }
  // Takes x and y rather than dist, which stops at 1: x = y = 1 gives 1.41 times the reference.
  out.v[0] = std::hypot(p.x, p.y) * reference, out.v[1] = angle, out.v[2] = p.z * reference;
  return out;
}

}  // namespace norvakit::live
