// The placement map as one HTML page that needs nothing but a browser: the
// destination drawn to scale (an SVG made here, so that it shows with
// scripts off), a legend, the totals, the overlaps, and a table of the same
// rows as the text map. Its style sheet and its little script (map_page.css,
// map_page.js) are built into the program and inlined; the script links
// the drawing and the table and sorts the table; nothing is loaded from
// anywhere.
#pragma once

#include <string>

#include "placement/placement_records.h"

namespace hc {

// Whether a map file's name asks for the page: it ends in ".html", in any case.
bool map_is_page(const std::string& name);

// The page, the same for a build and its dry run.
void placement_map_page(const PlacementRecords& records, MapOutput& output);

}  // namespace hc
