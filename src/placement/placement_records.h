// The placement records: every write a build made to the destination, in
// script order, what it wrote over, and the sizes around the build; and
// the forms a modder reads them in (the text map here, the page in
// map_page.h). The build notes them as it goes; rows are kept only when a
// map was asked for, the stretches of placed data always (warnings name
// the data a write lands on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hc {

// A name kept once however many rows name it; 0 for none.
using NameId = std::uint32_t;

// The names the rows hold, each once.
struct NameTable {
    std::deque<std::string> Names;  // by id - 1; a deque, so that the views below stay valid
    std::unordered_map<std::string_view, NameId> Ids;
};

// One command that wrote to the destination, kept small (56 bytes): a map
// of millions of writes must fit beside the build, in the 32-bit program
// too. What can be derived (what an O wrote of its value) is not kept.
struct PlacementRow {
    std::int64_t First = 0;          // the first byte written
    std::int64_t Size = 0;           // the bytes written; 0: none
    std::int64_t FileSize = 0;       // D: the data file's size
    std::int32_t Line = 0;           // the command's line in the script
    NameId Name = 0;                 // D: the data's name; O: the data its value names, if any
    std::int32_t NextFreeAfter = 0;  // D
    std::int32_t Entry = -1;         // O: the archive table's entry written, or -1
    std::int32_t Value = 0;          // O: the value of its expression
    std::int32_t OverLine = 0;       // the line of the data placed earlier that this writes over, or 0
    NameId OverName = 0;             // the name of that data
    char Kind = 'D';                 // D, O or P
    char Mode = 0;                   // D: Z, A, or another character for raw
    bool Cut = false;                // O: the value did not fit its bytes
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
    bool OutOfMemory = false;        // the rows found no memory: the map cannot be made, the build goes on
    bool Adding = false;             // a row is being kept: its memory cannot be given back now
    std::deque<PlacementRow> Rows;   // a deque: growing never needs the old rows and the new at once
    NameTable Names;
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

// A row's name (or its over name) as text; empty for none.
const std::string& name_of(const PlacementRecords& records, NameId name);

// Gives back what the rows hold, for the build that needs it more: the map
// is then not made (OutOfMemory). Allocates nothing, so that it may run when
// nothing more can be had; false when there was nothing to give.
bool release_rows(PlacementRecords& records);

// What an O wrote of its value, in its Size bytes.
std::uint32_t written_of(const PlacementRow& row);

// The rows: a D, an O, a P; each after it wrote. A row that finds no memory
// is not kept, and neither are the others (OutOfMemory): the map's failure
// is its own, and never stops the build.
void note_data_row(PlacementRecords& records, const PlacementRow& row, const std::string& name,
                   const PlacedStretch* over);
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

// Where a form of the map goes: its text is gathered in Pending and handed
// to Write a block at a time, so that a map of millions of rows is never
// held whole.
struct MapOutput {
    std::string Pending;
    bool (*Write)(void* context, const char* data, std::size_t size) = nullptr;
    void* Context = nullptr;
    bool Failed = false;  // Write failed: what follows is dropped
};
inline constexpr std::size_t MAP_BLOCK = 1 << 16;

// Hands Pending to Write once it holds a block; map_flush hands all of it.
void map_drain(MapOutput& output);
bool map_flush(MapOutput& output);

void placement_map_text(const PlacementRecords& records, MapOutput& output);

}  // namespace hc
