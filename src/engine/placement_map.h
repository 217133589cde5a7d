// The placement map: every write the build made to the destination, in
// script order, what it wrote over, and totals; as a text table, or as an
// HTML page for a name ending in ".html". The rows are noted as the build
// goes, only when a map was asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/hack_build.h"

namespace hc {

bool map_wanted(const HackBuild& build);

// The data placed earlier by this script that the bytes from start to end
// (exclusive) lie over: the first placed of them, or null for none.
const PlacedStretch* placed_under(const HackBuild& build, std::int64_t start, std::int64_t end);

// Remembers the data just placed (build.DataName), for later overlaps.
void remember_placed(HackBuild& build, std::int64_t start, std::int64_t end);

// The rows: a D, an O, a P; each after it wrote.
void note_data_row(HackBuild& build, int mode, std::int32_t position, std::int64_t file_size, std::int64_t inserted,
                   const PlacedStretch* over);
void note_number_row(HackBuild& build, std::int32_t position, std::int32_t count, std::int32_t value, bool cut,
                     std::int32_t entry, const std::string& name);
void note_hex_row(HackBuild& build, std::int32_t position, std::int64_t size);

// The destination's size after the build: its size before, grown by every
// write past its end.
std::int64_t size_after(const HackBuild& build);

// The words of the map's cells, the same in its text and its page:
// "0x00020000", "2048 bytes (0x800)", "Z"/"A"/"raw", an O's bytes as a
// number, and the marks of a row ("over:3,past-end"; "-" for none).
std::string map_position(std::int64_t value);
std::string map_size(std::int64_t size);
std::string map_mode(int mode);
std::string map_value(const MapRow& row);
std::string map_marks(const HackBuild& build, const MapRow& row);

// A row's cells, in the text map's order: line, kind, first, last, bytes,
// file, mode, nextfree, entry, value, marks, name (made printable).
using MapCells = std::vector<std::string>;
MapCells map_row_cells(const HackBuild& build, const MapRow& row);

// The totals, in order: a key for the page, the label, the value.
struct MapTotal {
    const char* Key;
    const char* Label;
    std::string Value;
};
std::vector<MapTotal> map_totals(const HackBuild& build);

std::string placement_map_text(const HackBuild& build);

// Writes the map to the file the options name ("-": standard output); a
// failure is told on standard error and gives false.
bool write_placement_map(const HackBuild& build);

}  // namespace hc
