// The placement map as JSON, for scripts, editors and modders' own tools:
// the same records as the text map and the page, every row kept. The
// schema is versioned; docs/map-json.md describes it.
#pragma once

#include <string>

#include "placement/placement_records.h"

namespace hc {

inline constexpr int MAP_JSON_VERSION = 1;

// Whether a map file's name asks for JSON: it ends in ".json", in any case.
bool map_is_json(const std::string& name);

void placement_map_json(const PlacementRecords& records, MapOutput& output);

}  // namespace hc
