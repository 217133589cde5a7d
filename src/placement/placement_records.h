// The placement records: every write a build made to the destination, in
// script order, what it wrote over, and the sizes around the build; and
// the forms a modder reads them in (the text map here, the page in
// map_page.h). The build notes them as it goes; rows are kept only when a
// map was asked for, the stretches of placed data always (warnings name
// the data a write lands on).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace hc {

// One command that wrote to the destination.
struct PlacementRow {
    char Kind = 'D';                 // D, O or P
    std::int32_t Line = 0;           // the command's line in the script
    std::int64_t First = 0;          // the first byte written
    std::int64_t Size = 0;           // the bytes written; 0: none
    std::string Name;                // D: the data's name; O: the data its value names, if any
    int Mode = 0;                    // D: Z, A, or another character for raw
    std::int64_t FileSize = 0;       // D: the data file's size
    std::int32_t NextFreeAfter = 0;  // D
    std::int32_t Entry = -1;         // O: the archive table's entry written, or -1
    std::int64_t Value = 0;          // O: the value of its expression
    std::uint32_t Written = 0;       // O: what of it was written, in Size bytes
    bool Cut = false;                // O: the value did not fit its bytes
    std::int32_t OverLine = 0;       // the line of the data placed earlier that this writes over, or 0
    std::string OverName;            // the name of that data
    bool OverSource = false;         // D: lies, at least partly, over the source's own bytes
};

// A stretch of the destination that data of this script was placed in.
struct PlacedStretch {
    std::int64_t End = 0;
    std::string Name;
    std::int32_t Line = 0;  // of its D command
};

// Where and why a build stopped before the end of its script.
struct BuildStop {
    bool Stopped = false;
    std::string Message;
    std::int32_t Line = 0;     // 0: no place in the script (conf.txt itself could not be read)
    std::int64_t Column = 0;
};

struct PlacementRecords {
    bool RowsWanted = false;         // a map was asked for
    std::vector<PlacementRow> Rows;
    std::map<std::int64_t, PlacedStretch> Placed;  // by start, not overlapping
    std::string DestinationName;
    std::int64_t SourceSize = -1;    // the source's size when it was copied (or would be); -1: none copied
    std::int64_t SizeBefore = -1;    // the destination's size when the commands start; -1: unknown
    bool Incomplete = false;         // something the map needs could not be learnt: it is not written
    std::int32_t NextFree = 0;       // at the end of the build
    std::int32_t DataPlaced = 0;     // D commands that placed their data
    BuildStop Stop;
};

// The data placed earlier by this script that the bytes from start to end
// (exclusive) lie over: the first of them by position, or null for none.
const PlacedStretch* placed_under(const PlacementRecords& records, std::int64_t start, std::int64_t end);

// Remembers data just placed, for later overlaps.
void remember_placed(PlacementRecords& records, std::int64_t start, std::int64_t end, const std::string& name,
                     std::int32_t line);

// The rows: a D, an O, a P; each after it wrote.
void note_data_row(PlacementRecords& records, const PlacementRow& row, const PlacedStretch* over);
void note_number_row(PlacementRecords& records, std::int32_t line, std::int32_t position, std::int32_t count,
                     std::int32_t value, bool cut, std::int32_t entry, const std::string& name);
void note_hex_row(PlacementRecords& records, std::int32_t line, std::int32_t position, std::int64_t size);

// The destination's size after the build: its size before, grown by every
// write past its end.
std::int64_t size_after(const PlacementRecords& records);

// The data files placed: how many, their bytes, and what they took in the
// destination.
struct DataPlaced {
    std::int64_t Files = 0;
    std::int64_t FileBytes = 0;
    std::int64_t StoredBytes = 0;
};
DataPlaced data_placed(const PlacementRecords& records);

// Whether a row wrote past the destination's size before the build.
bool map_past_end(const PlacementRecords& records, const PlacementRow& row);

// The words of the map's cells, the same in its text and its page:
// "0x00020000", "2048 bytes (0x800)", "Z"/"A"/"raw", an O's bytes as a
// number, and the marks of a row ("over:3,past-end"; "-" for none).
std::string map_position(std::int64_t value);
std::string map_size(std::int64_t size);
std::string map_mode(int mode);
std::string map_value(const PlacementRow& row);
std::string map_marks(const PlacementRecords& records, const PlacementRow& row);

// A name from the script as the map shows it in all its forms: printable,
// and a backslash doubled, so that a name holding the four characters \x01
// and one holding the byte 0x01 read apart.
std::string map_name(const std::string& name);

// "0x20000", "-0x10": a signed value in hex.
std::string signed_hex(std::int64_t value);

// A row's cells, in the text map's order: line, kind, first, last, bytes,
// file, mode, nextfree, entry, value, marks, name (made printable).
using MapCells = std::vector<std::string>;
MapCells map_row_cells(const PlacementRecords& records, const PlacementRow& row);

// The totals, in order: a key for the page, the label, the value.
struct MapTotal {
    const char* Key;
    const char* Label;
    std::string Value;
};
std::vector<MapTotal> map_totals(const PlacementRecords& records);

// "The build stopped at line 5, column 3: Can't open "x.bin"; the commands
// after it did not run": the map of a stopped build says so first.
std::string stop_text(const BuildStop& stop);

std::string placement_map_text(const PlacementRecords& records);

}  // namespace hc
