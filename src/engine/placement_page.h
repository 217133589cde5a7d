// The placement map as one HTML page that needs nothing but a browser: the
// destination drawn to scale (an SVG made here, so that it shows with
// scripts off), a legend, the totals, the overlaps, and a table of the same
// rows as the text map. A little inline script links the drawing and the
// table and sorts the table; nothing is loaded from anywhere.
#pragma once

#include <string>

#include "engine/hack_build.h"

namespace hc {

// Whether a map file's name asks for the page: it ends in ".html", in any case.
bool map_is_page(const std::string& name);

// The page, the same for a build and its dry run.
std::string placement_map_page(const HackBuild& build);

}  // namespace hc
