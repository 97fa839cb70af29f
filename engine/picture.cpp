#include "engine/picture.h"

#include "engine/output.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace norvakit::engine {

namespace {

constexpr int WIDTH = 1200, TITLE = 70, TOP = 440, ROW = 380;

struct Colour {
  double r, g, b;
};

Colour outlet_colour(int k, int count) {
  static const Colour few[] = {{0.12, 0.47, 0.71}, {1.00, 0.50, 0.05}, {0.17, 0.63, 0.17}, {0.84, 0.15, 0.16},
                               {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50},
                               {0.74, 0.74, 0.13}, {0.09, 0.75, 0.81}};
  if (count <= 10) return few[k];
  // Hues around the circle, alternately darker, so that neighbours differ.
  const double h = 6.0 * static_cast<double>(k) / count, v = k % 2 ? 0.6 : 0.9;
  const double f = h - std::floor(h), p = 0, q = v * (1 - f), t = v * f;
  switch (static_cast<int>(h) % 6) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

void set(cairo_t* cr, Colour c, double alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

enum Align { Left, Centre, Right };
void text(cairo_t* cr, double x, double y, const std::string& s, double size, Align align = Left, bool bold = false) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  const double dx = align == Left ? 0 : align == Centre ? -e.width / 2 - e.x_bearing : -e.width - e.x_bearing;
  cairo_move_to(cr, x + dx, y);
  cairo_show_text(cr, s.c_str());
}

std::string tick(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%g", std::abs(v) < 1e-12 ? 0.0 : v);
  return t;
}

double nice_step(double span, int target) {
  const double raw = span / target, p = std::pow(10, std::floor(std::log10(raw))), f = raw / p;
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * p;
}

// A square view of the layout: hx/hy pick the horizontal and vertical
// coordinates (0 x, 1 y, 2 z).
// One view of the layout: a square of `size` at (left, top) showing
// coordinates hx and hy (0 x, 1 y, 2 z) up to `reach` from the centre.
struct View {
  double left, top, size, reach, cx, cy, scale;
  int hx, hy;
  double X(double v) const { return cx + v * scale; }
  double Y(double v) const { return cy - v * scale; }
  double h(const Point& p) const { return coord(p, hx); }
  double v(const Point& p) const { return coord(p, hy); }
  static double coord(const Point& p, int c) { return c == 0 ? p.x : c == 1 ? p.y : p.z; }
};

View layout_view(const Measurement& m, double left, double top, double size, int hx, int hy) {
  View w{left, top, size, 1, left + size / 2, top + size / 2, 0, hx, hy};
  for (const Speaker& s : m.speakers) w.reach = std::max({w.reach, std::abs(w.h(s.at)), std::abs(w.v(s.at))});
  for (double d : m.distances) w.reach = std::max(w.reach, d);
  for (const Point& p : m.sources) w.reach = std::max({w.reach, std::abs(p.x), std::abs(p.y)});
  w.reach *= 1.3;  // room for the numbers outside the outermost marks
  w.scale = size / 2 / w.reach;
  return w;
}

// The title, the grid with its numbers, the frame and the axis labels.
void draw_layout_frame(cairo_t* cr, const View& w, const std::string& title, const std::string& xlabel,
                       const std::string& ylabel) {
  const double left = w.left, top = w.top, size = w.size;
  cairo_set_source_rgb(cr, 0, 0, 0);
  text(cr, w.cx, top - 12, title, 15, Centre, true);
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
  cairo_rectangle(cr, left, top, size, size);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  const double step = nice_step(2 * w.reach, 6);
  for (double v = -std::floor(w.reach / step) * step; v <= w.reach + 1e-9; v += step) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, w.X(v), top);
    cairo_line_to(cr, w.X(v), top + size);
    cairo_move_to(cr, left, w.Y(v));
    cairo_line_to(cr, left + size, w.Y(v));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    text(cr, w.X(v), top + size + 15, tick(v), 11, Centre);
    text(cr, left - 5, w.Y(v) + 4, tick(v), 11, Right);
  }
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_rectangle(cr, left, top, size, size);
  cairo_stroke(cr);
  text(cr, w.cx, top + size + 33, xlabel, 12, Centre);
  cairo_save(cr);
  cairo_translate(cr, left - 38, w.cy);
  cairo_rotate(cr, -std::numbers::pi / 2);
  text(cr, 0, 0, ylabel, 12, Centre);
  cairo_restore(cr);
}

// The source's paths seen from above, and the listener facing +y.
void draw_listener(cairo_t* cr, const Measurement& m, const View& w) {
  const double cx = w.cx, cy = w.cy;
  if (w.hx == 0 && w.hy == 1) {
    const double dashes[] = {4, 4};
    cairo_set_dash(cr, dashes, 2, 0);
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    for (double d : m.distances) {
      cairo_new_sub_path(cr);
      cairo_arc(cr, cx, cy, d * w.scale, 0, 2 * std::numbers::pi);
      cairo_stroke(cr);
    }
    cairo_set_dash(cr, nullptr, 0, 0);
  }
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, 6, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  if (w.hy == 1 || w.hx == 1) {
    const double fx = w.hx == 1 ? 1 : 0, fy = w.hy == 1 ? 1 : 0;
    cairo_move_to(cr, cx + fx * 14, cy - fy * 14);
    cairo_line_to(cr, cx + fx * 6 - fy * 5, cy - fy * 6 - fx * 5);
    cairo_line_to(cr, cx + fx * 6 + fy * 5, cy - fy * 6 + fx * 5);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
}

// Loudspeakers; those that one view puts on the same spot share a mark.
void draw_speakers(cairo_t* cr, const Measurement& m, const View& w) {
  std::vector<bool> done(m.speakers.size(), false);
  for (std::size_t i = 0; i < m.speakers.size(); ++i) {
    if (done[i]) continue;
    const double px = w.h(m.speakers[i].at), py = w.v(m.speakers[i].at);
    std::string label;
    std::vector<int> group;
    for (std::size_t j = i; j < m.speakers.size(); ++j)
      if (!done[j] && std::abs(w.h(m.speakers[j].at) - px) < 1e-3 && std::abs(w.v(m.speakers[j].at) - py) < 1e-3) {
        done[j] = true;
        group.push_back(m.speakers[j].outlet);
        label += (label.empty() ? "" : ",") + std::to_string(m.speakers[j].outlet + 1);
      }
    const double r = m.speakers.size() > 24 ? 6 : 11;
    for (std::size_t g = 0; g < group.size(); ++g) {
      set(cr, outlet_colour(group[g], m.outlets));
      const double a0 = 2 * std::numbers::pi * static_cast<double>(g) / static_cast<double>(group.size());
      const double a1 = 2 * std::numbers::pi * static_cast<double>(g + 1) / static_cast<double>(group.size());
      cairo_move_to(cr, w.X(px), w.Y(py));
      cairo_arc(cr, w.X(px), w.Y(py), r, a0, a1);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
    // The number outside the mark, away from the centre.
    const double len = std::hypot(px, py), ux = len > 0 ? px / len : 0, uy = len > 0 ? py / len : 1;
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, w.X(px) + ux * (r + 12), w.Y(py) - uy * (r + 12) + 5, label, m.speakers.size() > 24 ? 9 : 13, Centre,
         true);
  }
}

// poly.halmo~'s sources; those on the same spot share a label.
void draw_sources(cairo_t* cr, const Measurement& m, const View& w) {
  std::vector<bool> labelled(m.sources.size(), false);
  for (std::size_t j = 0; j < m.sources.size(); ++j) {
    if (labelled[j]) continue;
    const Point& p = m.sources[j];
    std::string label = "S";
    for (std::size_t i = j; i < m.sources.size(); ++i)
      if (!labelled[i] && std::abs(m.sources[i].x - p.x) < 1e-3 && std::abs(m.sources[i].y - p.y) < 1e-3) {
        labelled[i] = true;
        label += (label.size() > 1 ? "," : "") + std::to_string(i + 1);
      }
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_rectangle(cr, w.X(p.x) - 5, w.Y(p.y) - 5, 10, 10);
    cairo_fill(cr);
    text(cr, w.X(p.x) + 8, w.Y(p.y) - 7, label, 12, Left, true);
  }
}

void draw_layout(cairo_t* cr, const Measurement& m, double left, double top, double size, int hx, int hy,
                 const std::string& title, const std::string& xlabel, const std::string& ylabel) {
  const View w = layout_view(m, left, top, size, hx, hy);
  draw_layout_frame(cr, w, title, xlabel, ylabel);
  draw_listener(cr, m, w);
  draw_speakers(cr, m, w);
  draw_sources(cr, m, w);
}

void draw_legend(cairo_t* cr, const Measurement& m, double left, double top, double width) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  text(cr, left, top, "Outlets (loudspeaker numbers)", 14, Left, true);
  const int columns = m.outlets > 16 ? 8 : 4;
  const double cw = width / columns, rh = m.outlets > 32 ? 16 : 22;
  int k = 0;
  for (; k < m.outlets; ++k) {
    const double x = left + cw * (k % columns), y = top + 14 + rh * (k / columns);
    set(cr, outlet_colour(k, m.outlets));
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, x, y + rh / 2);
    cairo_line_to(cr, x + 22, y + rh / 2);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    text(cr, x + 27, y + rh / 2 + 4, "out " + std::to_string(k + 1), rh > 20 ? 12 : 10);
  }
  const double y = top + 14 + rh * ((m.outlets + columns - 1) / columns) + 10;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 2.5);
  const double dashes[] = {7, 4};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_move_to(cr, left, y + 8);
  cairo_line_to(cr, left + 22, y + 8);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  text(cr, left + 27, y + 12, "summed power (sum of gain\u00B2 over the outlets)", 12);

  double ty = y + 44;
  auto note = [&](const std::string& s) {
    text(cr, left, ty, s, 12);
    ty += 18;
  };
  note("Gains are read from the object's outlets with a constant 1 on its");
  note(std::string("source inlet") + (m.measured_source ? " (source " + std::to_string(m.measured_source) + ")" : "") +
       ", once the glide to each position has ended.");
  note("Angles in degrees from +x towards +y (90 = front);");
  note("distances in the objects' unit (the default loudspeakers");
  note("stand at distance 1).");
  if (!m.sources.empty()) note("Squares: the sources' positions after the messages given.");
  if (m.cube) {
    note("Around at height 0 an upper loudspeaker's curve hides");
    note("the lower one's; over the top, a left one's the right one's.");
  }
}

// One curve over the turn's angles, through `point` (angle, value -> x, y).
template <class ToPoint>
void curve(cairo_t* cr, const Measurement& m, ToPoint point, const std::vector<double>& values, Colour c,
           bool dashed) {
  set(cr, c);
  cairo_set_line_width(cr, dashed ? 2.5 : 1.8);
  const double dashes[] = {7, 4};
  if (dashed) cairo_set_dash(cr, dashes, 2, 0);
  for (std::size_t a = 0; a < values.size(); ++a) {
    const auto [x, y] = point(m.angles[a], values[a]);
    if (a == 0) cairo_move_to(cr, x, y);
    else cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

// What a chart of one turn plots: each outlet's gain and the sum of their
// squares (dashed), up to ymax in steps of ystep.
struct ChartValues {
  std::vector<std::vector<double>> gains;  // per outlet, per angle
  std::vector<double> power;
  double ymax = 0, ystep = 0;
};

ChartValues chart_values(const Measurement& m, const Measurement::Turn& turn) {
  const auto& rows = turn.gains;
  ChartValues c;
  c.power.assign(rows.size(), 0.0);
  double peak = 0;
  for (std::size_t a = 0; a < rows.size(); ++a) {
    for (double g : rows[a]) c.power[a] += g * g, peak = std::max(peak, std::abs(g));
    peak = std::max(peak, c.power[a]);
  }
  c.ymax = std::max(0.1, std::ceil(peak * 1.05 / nice_step(peak * 1.05, 5)) * nice_step(peak * 1.05, 5));
  c.ystep = nice_step(c.ymax, 5);
  for (int k = 0; k < m.outlets; ++k) {
    std::vector<double> g(rows.size());
    for (std::size_t a = 0; a < rows.size(); ++a) g[a] = rows[a][static_cast<std::size_t>(k)];
    c.gains.push_back(std::move(g));
  }
  return c;
}

// Gains against the angle, with the loudspeakers' directions marked.
void draw_cartesian(cairo_t* cr, const Measurement& m, const Measurement::Turn& turn, const ChartValues& c,
                    double left, double top, double width, double height) {
  const double ymax = c.ymax, ystep = c.ystep;
  const double pl = left + 70, pw = width - 90, pt = top + 5, ph = height - 60;
  auto X = [&](double deg) { return pl + deg / 360 * pw; };
  auto Y = [&](double g) { return pt + ph - g / ymax * ph; };
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
  cairo_rectangle(cr, pl, pt, pw, ph);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1);
  for (int deg = 0; deg <= 360; deg += 45) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, X(deg), pt);
    cairo_line_to(cr, X(deg), pt + ph);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    text(cr, X(deg), pt + ph + 16, std::to_string(deg) + "\u00B0", 11, Centre);
  }
  for (double g = 0; g <= ymax + 1e-9; g += ystep) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, pl, Y(g));
    cairo_line_to(cr, pl + pw, Y(g));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    text(cr, pl - 6, Y(g) + 4, tick(g), 11, Right);
  }
  // Where each loudspeaker stands, as seen from the listener.
  for (const Speaker& s : m.speakers) {
    const double h = turn.vertical ? s.at.y : s.at.x, v = turn.vertical ? s.at.z : s.at.y;
    if (std::hypot(h, v) < 1e-9) continue;
    double deg = std::atan2(v, h) * 180 / std::numbers::pi;
    if (deg < 0) deg += 360;
    set(cr, outlet_colour(s.outlet, m.outlets), 0.8);
    cairo_move_to(cr, X(deg), pt);
    cairo_line_to(cr, X(deg) - 5, pt - 8);
    cairo_line_to(cr, X(deg) + 5, pt - 8);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  const auto to_xy = [&](double deg, double v) { return std::pair{X(deg), Y(v)}; };
  for (int k = 0; k < m.outlets; ++k)
    curve(cr, m, to_xy, c.gains[static_cast<std::size_t>(k)], outlet_colour(k, m.outlets), false);
  curve(cr, m, to_xy, c.power, Colour{0, 0, 0}, true);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, pl, pt, pw, ph);
  cairo_stroke(cr);
  text(cr, pl + pw / 2, pt + ph + 36,
       turn.vertical ? "source angle (degrees from the front (+y) towards up (+z); 90\u00B0 = overhead, 180\u00B0 = behind); "
                       "triangles: loudspeaker directions"
                     : "source angle (degrees from +x towards +y; 90\u00B0 = front); triangles: loudspeaker directions",
       12, Centre);
  cairo_save(cr);
  cairo_translate(cr, left + 22, pt + ph / 2);
  cairo_rotate(cr, -std::numbers::pi / 2);
  text(cr, 0, 0, "gain (linear, 1 = unity)", 12, Centre);
  cairo_restore(cr);
}

// Gains as the radius at the source's angle.
void draw_polar(cairo_t* cr, const Measurement& m, const Measurement::Turn& turn, const ChartValues& c, double left,
                double top, double width, double height) {
  const double ymax = c.ymax, ystep = c.ystep;
  const double radius = (height - 50) / 2, cx = left + width / 2, cy = top + 10 + radius;
  auto P = [&](double deg, double g) {
    const double a = deg * std::numbers::pi / 180;
    return std::pair{cx + g / ymax * radius * std::cos(a), cy - g / ymax * radius * std::sin(a)};
  };
  cairo_set_line_width(cr, 1);
  for (double g = ystep; g <= ymax + 1e-9; g += ystep) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, g / ymax * radius, 0, 2 * std::numbers::pi);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    // Along 60 degrees, clear of the angle labels.
    text(cr, cx + g / ymax * radius * 0.5 + 2, cy - g / ymax * radius * 0.866 - 2, tick(g), 10);
  }
  for (int deg = 0; deg < 360; deg += 45) {
    const auto [x, y] = P(deg, ymax);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_move_to(cr, cx, cy);
    cairo_line_to(cr, x, y);
    cairo_stroke(cr);
    const auto [lx, ly] = P(deg, ymax * 1.1);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    text(cr, lx, ly + 4, std::to_string(deg) + "\u00B0", 11, Centre);
  }
  for (int k = 0; k < m.outlets; ++k)
    curve(cr, m, P, c.gains[static_cast<std::size_t>(k)], outlet_colour(k, m.outlets), false);
  curve(cr, m, P, c.power, Colour{0, 0, 0}, true);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  text(cr, left + 10, top + 30, "radius: gain (linear, 1 = unity)", 12);
  text(cr, left + 10, top + 48, turn.vertical ? "angle: the source's, from front (+y) towards up (+z)"
                                              : "angle: the source's, from +x towards +y", 12);
  text(cr, left + 10, top + 66, turn.vertical ? "(90\u00B0 = overhead)" : "(90\u00B0 = front)", 12);
}

void draw_chart(cairo_t* cr, const Measurement& m, const Measurement::Turn& turn, Chart chart, double left, double top,
                double width, double height) {
  const std::string title = std::string(turn.vertical ? "Gains with the source going once over the top (front, up, back, down)"
                                                         : "Gains with the source going once around") +
                            " at distance " + tick(turn.distance);
  cairo_set_source_rgb(cr, 0, 0, 0);
  text(cr, left + width / 2, top - 10, title, 15, Centre, true);
  const ChartValues values = chart_values(m, turn);
  if (chart == Chart::Cartesian) draw_cartesian(cr, m, turn, values, left, top, width, height);
  else draw_polar(cr, m, turn, values, left, top, width, height);
}

// Cairo writes the picture through this, so that a device, a pipe and
// standard output take it as a file does.
struct Sink {
  int fd = -1;
  int failure = 0;  // errno of the first failed write
};

cairo_status_t to_sink(void* closure, const unsigned char* data, unsigned int length) {
  Sink* sink = static_cast<Sink*>(closure);
  while (length > 0 && sink->failure == 0) {
    const ssize_t n = ::write(sink->fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->failure = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return sink->failure == 0 ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace


void picture_size(const Measurement& m, int* width, int* height) {
  *width = WIDTH;
  *height = TITLE + TOP + ROW * static_cast<int>(m.turns.size());
}

bool draw(const Measurement& m, Chart chart, const std::string& option, const std::string& output,
          std::string* error) {
  const std::string ext = output.size() > 4 ? output.substr(output.size() - 4) : "";
  const bool svg = ext == ".svg" || ext == ".SVG";
  if (!svg && ext != ".png" && ext != ".PNG") {
    *error = option + " " + output + ": the picture is written as .png or .svg";
    return false;
  }
  // Where the picture goes is settled as for a render: a link's target,
  // a device or pipe in place, standard output for "-".
  OutputTarget target;
  if (!resolve_output(option, output, &target, error)) return false;
  std::string temporary, why;
  Sink sink{open_target(target, &temporary, &why)};
  if (sink.fd < 0) {
    *error = "cannot write " + output + ": " + why;
    return false;
  }
  int width = 0, height = 0;
  picture_size(m, &width, &height);
  cairo_surface_t* surface = svg ? cairo_svg_surface_create_for_stream(to_sink, &sink, width, height)
                                 : cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  cairo_set_source_rgb(cr, 0, 0, 0);
  text(cr, 30, 34, m.box, 22, Left, true);
  text(cr, 30, 56,
       "loudspeaker layout and outlet gains, measured from the plug-in through the embedded host", 13);
  const double size = m.cube ? 290 : 340, top = TITLE + 40;
  draw_layout(cr, m, 70, top, size, 0, 1, "Seen from above", "x (+x = right)", "y (+y = front)");
  double legend_left = 70 + size + 70;
  if (m.cube) {
    draw_layout(cr, m, legend_left, top, size, 1, 2, "Seen from the right side", "y (+y = front)", "z (+z = up)");
    legend_left += size + 50;
  }
  draw_legend(cr, m, legend_left, top, WIDTH - legend_left - 20);
  for (std::size_t t = 0; t < m.turns.size(); ++t)
    draw_chart(cr, m, m.turns[t], chart, 30, TITLE + TOP + ROW * static_cast<double>(t) + 30, WIDTH - 60, ROW - 40);

  cairo_destroy(cr);
  cairo_status_t status = cairo_surface_status(surface);
  if (status == CAIRO_STATUS_SUCCESS && !svg) status = cairo_surface_write_to_png_stream(surface, to_sink, &sink);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  // Font caches are kept for the process otherwise; nothing else here
  // draws, so they go with the picture.
  cairo_debug_reset_static_data();
  FcFini();
  if (status != CAIRO_STATUS_SUCCESS) {
    why = sink.failure ? std::strerror(sink.failure) : cairo_status_to_string(status);
    if (sink.fd != STDOUT_FILENO) close(sink.fd);
    if (!temporary.empty()) std::remove(temporary.c_str());
  } else if (close_target(target, sink.fd, &temporary, &why)) {
    return true;
  }
  *error = "cannot write " + output + ": " + why;
  return false;
}

}  // namespace norvakit::engine
