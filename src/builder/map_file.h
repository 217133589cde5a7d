// The placement map written to its file: the text, or the page for a name
// ending in ".html", made only once it may be written, and written as every
// file the programs write (whole_file.h).
#pragma once

#include <string>

#include "builder/destination.h"
#include "placement/placement_records.h"

namespace hc {

// Writes the map to name ("-": standard output); a failure is told on
// standard error after the program's name and gives false.
bool write_placement_map(const PlacementRecords& records, const Destination& destination, const std::string& name,
                         const char* program);

}  // namespace hc
