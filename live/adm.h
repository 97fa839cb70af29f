// ADM-OSC object positions and their mapping onto our coordinates. Pure
// functions, no host types.
//
// ADM-OSC: azimuth in degrees, 0 in front, positive to the left, -180..180;
// elevation -90..90; distance 0..1; x -1 left..1 right, y -1 back..1 front,
// z -1 down..1 up; 1 is the reference distance. Ours: angles from +x towards
// +y, the listener facing +y with +x to the right. So our angle is
// 90 + azimuth, our x, y, z are ADM's times the reference distance, and a
// box without height takes the position's projection on the horizontal plane.
#pragma once

namespace norvakit::live {

struct AdmPosition {
  double azim = 0, elev = 0, dist = 1;  // as ADM-OSC has them, clamped
  double x = 0, y = 1, z = 0;           // the same point, normalised
  double dmax = 1;  // the object's maximum distance: dist 0..dmax, x, y, z -dmax..dmax
};

// An object's reference and maximum distance (dref, dmax) are taken within
// these bounds, so that neither divides by 0 nor sends a source to infinity.
constexpr double kLeastDistance = 0.01, kMostDistance = 100;

// Each axis clamped to its ADM-OSC range; NaN is the caller's to refuse.
double clamp_azim(double v);
double clamp_elev(double v);
double clamp_dist(double v, double most = 1);
double clamp_unit(double v, double most = 1);  // x, y, z: -most..most
double clamp_scale(double v);  // dref, dmax: kLeastDistance..kMostDistance
double clamp_gain(double v);  // 0..1

// Sets the polar or the Cartesian form and derives the other. A cube's
// corner lies beyond the sphere: its polar form keeps the direction and
// says the distance dmax; the Cartesian form is kept as given. A point on
// the vertical axis (or the centre) keeps its previous azimuth (and
// elevation at the centre).
void set_polar(AdmPosition* p, double azim, double elev, double dist);
void set_cartesian(AdmPosition* p, double x, double y, double z);

// The coordinates that a box of this coordinate type takes for p:
// 'c' x y [z], 'p' distance angle [z] (distance on the horizontal plane),
// 's' distance angle zenith (0 up, 90 level). `height` asks for the third.
// Distances are scaled by `reference` (our distance for an ADM-OSC 1).
struct BoxCoordinates {
  double v[3];
  int n;
};
BoxCoordinates box_coordinates(const AdmPosition& p, char type, bool height, double reference);

}  // namespace norvakit::live
