// The picture of a measurement: the layout seen from above (and a cube's
// from the side), a legend, and one chart of the outlets' gains per turn of
// the source, drawn with cairo as PNG or SVG.
#pragma once

#include "engine/measurement.h"

#include <string>

namespace norvakit::engine {

enum class Chart { Cartesian, Polar };

// The picture's size in pixels (PNG) or points (SVG) for a measurement.
void picture_size(const Measurement& m, int* width, int* height);

// Writes FILE.png or FILE.svg (by its extension) through a temporary file
// beside it, renamed when complete. False with a reason otherwise.
bool draw(const Measurement& m, Chart chart, const std::string& option, const std::string& output,
          std::string* error);

}  // namespace norvakit::engine
