/*
 * Records every write a build makes to the destination as rows (D for data, O for a number, P for
 * hex), keeps a map of non-overlapping stretches of placed data so later writes can name what they
 * land on, and renders the rows as an aligned text map. Each row is noted through keep_row; if
 * memory runs out, release_rows drops every row and name and sets OutOfMemory, after which further
 * notes are ignored. Names are interned once in the NameTable, with ids from 1 and 0 meaning none.
 * placement_map_text measures columns over all rows, then writes them, handing text to Write a
 * block at a time through map_drain. The totals and any tail shorter than a block stay in Pending
 * for map_flush.
 */
#include "placement/placement_records.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <vector>

#include "text/printable.h"

namespace hc {
namespace {

// Columns padded to their widest cell, two spaces apart, no trailing blanks.
void widen(std::vector<std::size_t>& widths, const MapCells& row) {
    // Widths are counted in bytes, not in shown columns; each column keeps its widest cell so far.
    // For example, the heading "line" (4) against a row's "12" keeps 4.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
}

void put_aligned(MapOutput& output, const std::vector<std::size_t>& widths, const MapCells& row) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
        line += row[i];
        // Pads each cell but the last to its column's width plus two spaces. For example, width 4
        // and cell "12" are followed by four spaces.
        if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Draining after each line keeps Pending near one block plus one line, however many rows there
    // are.
    output.Pending += line;
    output.Pending += '\n';
    map_drain(output);
}

std::string totals_text(const PlacementRecords& records) {
    std::string text = "\nTotals\n";
    // Only Label and Value appear here; Key is not used by the text.
    for (const MapTotal& total : map_totals(records)) text += std::string(total.Label) + ": " + total.Value + "\n";
    return text;
}

NameId intern(NameTable& table, const std::string& name) {
    // An empty name takes no slot and is always id 0.
    if (name.empty()) return 0;
    auto found = table.Ids.find(name);
    if (found != table.Ids.end()) return found->second;
    table.Names.push_back(name);
    // The id is the new count, so the first name gets 1; name_of reads Names[id - 1].
    const auto id = static_cast<NameId>(table.Names.size());
    try {
        // The key views the string stored in the deque, whose elements stay in place as it grows.
        // If emplace throws, the name is popped so Names and Ids stay in step.
        table.Ids.emplace(table.Names.back(), id);
    } catch (...) {
        table.Names.pop_back();
        throw;
    }
    return id;
}

// A row that finds no memory gives up the map, never the build: the rows
// kept so far go, so that the build finds the memory it needs.
template <typename Fill>
void keep_row(PlacementRecords& records, Fill fill) {
    // Once memory has failed, no row is kept again, so the map never shows a list with rows
    // missing from its middle.
    if (records.OutOfMemory) return;
    // Adding stays true while the row is built and pushed, and is cleared before release_rows
    // runs.
    records.Adding = true;
    try {
        PlacementRow row;
        fill(row);
        records.Rows.push_back(row);
    } catch (const std::bad_alloc&) {
        records.Adding = false;
        release_rows(records);
    }
    records.Adding = false;
}

// Without an over stretch, OverLine and OverName stay 0 and the row shows no over mark.
void note_over(PlacementRecords& records, PlacementRow& row, const PlacedStretch* over) {
    if (over == nullptr) return;
    row.OverLine = over->Line;
    row.OverName = intern(records.Names, over->Name);
}

std::string map_data_placed(const PlacementRecords& records) {
    const DataPlaced placed = data_placed(records);
    char ratio[32] = "";
    // No ratio when FileBytes is 0, which avoids dividing by zero. For example, 1000 file bytes
    // stored in 400 gives " (40.0%)".
    if (placed.FileBytes > 0)
        std::snprintf(ratio, sizeof ratio, " (%.1f%%)",
                      100.0 * static_cast<double>(placed.StoredBytes) / static_cast<double>(placed.FileBytes));
    return std::to_string(placed.Files) + (placed.Files == 1 ? " file of " : " files of ") +
           std::to_string(placed.FileBytes) + " bytes, stored in " + std::to_string(placed.StoredBytes) + " bytes" +
           ratio;
}

}  // namespace

DataPlaced data_placed(const PlacementRecords& records) {
    DataPlaced placed;
    for (const PlacementRow& row : records.Rows) {
        // Only D rows count; O and P rows add nothing.
        if (row.Kind != 'D') continue;
        ++placed.Files;
        placed.FileBytes += row.FileSize;
        placed.StoredBytes += row.Size;
    }
    return placed;
}

bool map_past_end(const PlacementRecords& records, const PlacementRow& row) {
    // An unknown size before (-1) or an empty row never marks. For example, SizeBefore 0x1000 with
    // First 0xFF0 and Size 0x20 ends at 0x1010, so the row is past the end.
    return records.SizeBefore >= 0 && row.Size > 0 && row.First + row.Size > records.SizeBefore;
}

MapCells map_row_cells(const PlacementRecords& records, const PlacementRow& row) {
    const bool data = row.Kind == 'D';
    const bool number = row.Kind == 'O';
    // "last" is inclusive (First + Size - 1) and "-" when nothing was written; the entry cell
    // shows only for an O row with Entry >= 0.
    return {std::to_string(row.Line),
            std::string(1, row.Kind),
            map_position(row.First),
            row.Size > 0 ? map_position(row.First + row.Size - 1) : "-",
            std::to_string(row.Size),
            data ? std::to_string(row.FileSize) : "-",
            data ? map_mode(row.Mode) : "-",
            data ? map_position(row.NextFreeAfter) : "-",
            number && row.Entry >= 0 ? std::to_string(row.Entry) : "-",
            number ? map_value(row) : "-",
            map_marks(records, row),
            row.Name == 0 ? "-" : map_name(name_of(records, row.Name))};
}

std::vector<MapTotal> map_totals(const PlacementRecords& records) {
    const std::int64_t after = size_after(records);
    std::vector<MapTotal> totals;
    // SizeBefore -1 shows as "unknown".
    totals.push_back({"before", "destination before", records.SizeBefore >= 0 ? map_size(records.SizeBefore) : "unknown"});
    totals.push_back({"after", "destination after", map_size(after)});
    if (records.SourceSize >= 0) {
        totals.push_back({"source", "source", map_size(records.SourceSize)});
        // Clamped at 0. For example, after 0x5000 against source 0x4000 gives "4096 bytes".
        totals.push_back({"growth", "growth past the source's end",
                          std::to_string(std::max<std::int64_t>(0, after - records.SourceSize)) + " bytes"});
    } else {
        totals.push_back({"source", "source", "not copied (the older destination was changed in place)"});
    }
    totals.push_back({"data", "data placed", map_data_placed(records)});
    totals.push_back({"nextfree", "NextFree", map_position(records.NextFree)});
    return totals;
}

std::string map_position(std::int64_t value) {
    char text[24];
    // Eight uppercase hex digits at least; wider values take more. For example, 0x20000 gives
    // "0x00020000".
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string map_size(std::int64_t size) {
    char text[48];
    // For example, 2048 gives "2048 bytes (0x800)".
    std::snprintf(text, sizeof text, "%lld bytes (0x%llX)", static_cast<long long>(size),
                  static_cast<unsigned long long>(size));
    return text;
}

std::string map_mode(int mode) {
    // Any other mode, 0 included, shows as raw.
    if (mode == 'Z' || mode == 'A') return std::string(1, static_cast<char>(mode));
    return "raw";
}

bool release_rows(PlacementRecords& records) {
    // Measured before clearing. OutOfMemory is set even when nothing was held.
    const bool held = !records.Rows.empty() || !records.Names.Names.empty();
    records.OutOfMemory = true;
    records.Rows.clear();
    records.Names.Ids.clear();
    records.Names.Names.clear();
    return held;
}

std::uint32_t written_of(const PlacementRow& row) {
    const auto value = static_cast<std::uint32_t>(row.Value);
    // Keeps the low Size bytes. For example, Value 0x1234 with Size 1 gives 0x34; Size 0 gives 0.
    return row.Size >= 4 ? value : value & ((1u << (8 * row.Size)) - 1);
}

const std::string& name_of(const PlacementRecords& records, NameId name) {
    static const std::string none;
    // Id 0 yields a static empty string.
    return name == 0 ? none : records.Names.Names[name - 1];
}

std::string map_value(const PlacementRow& row) {
    char text[16];
    // The digits number twice the bytes. For example, Size 2 and value 3 give "0x0003".
    std::snprintf(text, sizeof text, "0x%0*X", static_cast<int>(2 * row.Size), written_of(row));
    return text;
}

// What a row wrote over or did, as marks of one word each: over:LINE (data
// placed on that line), over-source, past-end (the destination grew), cut:VALUE.
std::string map_marks(const PlacementRecords& records, const PlacementRow& row) {
    std::vector<std::string> marks;
    if (row.OverLine != 0) marks.push_back("over:" + std::to_string(row.OverLine));
    if (row.OverSource) marks.push_back("over-source");
    if (map_past_end(records, row)) marks.push_back("past-end");
    if (row.Cut) marks.push_back("cut:" + signed_hex(row.Value));
    std::string text;
    // Marks are joined by commas in fixed order.
    for (const std::string& mark : marks) text += (text.empty() ? "" : ",") + mark;
    return text.empty() ? "-" : text;
}

// The first data under the bytes by position, whether a map is made or not,
// so that the warning and the map name the same data.
const PlacedStretch* placed_under(const PlacementRecords& records, std::int64_t start, std::int64_t end) {
    // An empty or reversed range lies over nothing.
    if (start >= end) return nullptr;
    auto it = records.Placed.upper_bound(start);
    // The stretch just before the first one starting after start may still reach past start. For
    // example, with [0x100,0x200) and [0x300,0x400), start 0x180 steps back to the 0x100 stretch.
    if (it != records.Placed.begin() && std::prev(it)->second.End > start) --it;
    // A stretch is returned only if it begins before end.
    return it != records.Placed.end() && it->first < end ? &it->second : nullptr;
}

void remember_placed(PlacementRecords& records, std::int64_t start, std::int64_t end, const std::string& name,
                     std::int32_t line) {
    // The stretches kept do not overlap: each part of the destination is
    // named by the data placed there first.
    if (start >= end) return;
    auto& placed = records.Placed;
    auto it = placed.upper_bound(start);
    if (it != placed.begin() && std::prev(it)->second.End > start) --it;
    std::int64_t uncovered = start;
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
    // Collects the parts of [start,end) that no earlier stretch covers. For example, an existing
    // [0x100,0x200) and new [0x80,0x280) give gaps [0x80,0x100) and [0x200,0x280).
    for (; it != placed.end() && it->first < end; ++it) {
        if (it->first > uncovered) gaps.emplace_back(uncovered, it->first);
        uncovered = std::max(uncovered, it->second.End);
    }
    if (uncovered < end) gaps.emplace_back(uncovered, end);
    // Gaps are gathered before inserting, so the walk sees only earlier stretches. Each gap starts
    // where no stretch starts, so emplace never collides.
    for (const auto& [from, to] : gaps) placed.emplace(from, PlacedStretch{to, name, line});
}

void note_data_row(PlacementRecords& records, const PlacementRow& data, const std::string& name,
                   const PlacedStretch* over) {
    keep_row(records, [&](PlacementRow& row) {
        row = data;
        row.Kind = 'D';
        row.Name = intern(records.Names, name);
        note_over(records, row, over);
        // With SourceSize -1 this is never true. For example, SourceSize 0x8000 and First 0x7000
        // with bytes written gives true.
        row.OverSource = records.SourceSize > row.First && row.Size > 0;
    });
}

void note_number_row(PlacementRecords& records, std::int32_t line, std::int32_t position, std::int32_t count,
                     std::int32_t value, bool cut, std::int32_t entry, const std::string& name) {
    keep_row(records, [&](PlacementRow& row) {
        row.Kind = 'O';
        row.Line = line;
        row.First = position;
        row.Size = count;
        row.Name = intern(records.Names, name);
        row.Entry = entry;
        row.Value = value;
        row.Cut = cut;
        // The end is computed in 64 bits so position + count cannot overflow 32 bits.
        note_over(records, row, placed_under(records, position, std::int64_t{position} + count));
    });
}

void note_hex_row(PlacementRecords& records, std::int32_t line, std::int32_t position, std::int64_t size) {
    keep_row(records, [&](PlacementRow& row) {
        row.Kind = 'P';
        row.Line = line;
        row.First = position;
        row.Size = size;
        // size is 64-bit, so the sum is computed in 64 bits.
        note_over(records, row, placed_under(records, position, position + size));
    });
}

std::string map_name(const std::string& name) {
    std::string doubled;
    // The reserve is only a guess; doubled backslashes may grow the string.
    doubled.reserve(name.size());
    for (char c : name) {
        doubled += c;
        if (c == '\\') doubled += c;
    }
    return printable(doubled);
}

std::int64_t size_after(const PlacementRecords& records) {
    // Starts from the size before, or 0 when unknown, and extends to the furthest row end. For
    // example, -1 with rows ending 0x400 and 0x300 gives 0x400.
    std::int64_t size = std::max<std::int64_t>(records.SizeBefore, 0);
    for (const PlacementRow& row : records.Rows)
        if (row.Size > 0) size = std::max(size, row.First + row.Size);
    return size;
}

std::string stop_text(const BuildStop& stop) {
    std::string where = stop.Line > 0 ? " at line " + std::to_string(stop.Line) + ", column " + std::to_string(stop.Column)
                                      : "";
    return "The build stopped" + where + ": " + map_name(stop.Message) + "; the commands after it did not run.";
}

void map_drain(MapOutput& output) {
    // Write is called only with at least a block, except by map_flush.
    if (output.Pending.size() >= MAP_BLOCK) map_flush(output);
}

bool map_flush(MapOutput& output) {
    // After one failure Write is never called again. Pending is still cleared so dropped text does
    // not pile up, and the result stays false.
    if (!output.Failed && !output.Pending.empty() && !output.Write(output.Context, output.Pending.data(), output.Pending.size()))
        output.Failed = true;
    output.Pending.clear();
    return !output.Failed;
}

void placement_map_text(const PlacementRecords& records, MapOutput& output) {
    // A dry run's map is the build's, to the byte.
    output.Pending += std::string("Placement map of \"") + map_name(records.DestinationName) + "\"\n";
    // The stop notice follows the title, before the heading.
    if (records.Stop.Stopped) output.Pending += stop_text(records.Stop) + "\n";
    output.Pending += "Positions in hexadecimal, sizes in bytes; first and last are the first and the last byte "
                      "written, both included.\n\n";
    const MapCells heading{"line", "kind", "first", "last", "bytes", "file", "mode", "nextfree", "entry", "value",
                           "marks", "name"};
    // Two passes over the rows, the cells made again in the second, rather
    // than every cell of every row held at once.
    std::vector<std::size_t> widths;
    widen(widths, heading);
    for (const PlacementRow& row : records.Rows) widen(widths, map_row_cells(records, row));
    put_aligned(output, widths, heading);
    // The cells are made again, so a row's text must come out the same both times for the columns
    // to align.
    for (const PlacementRow& row : records.Rows) put_aligned(output, widths, map_row_cells(records, row));
    // The totals are not drained here.
    output.Pending += totals_text(records);
}

}  // namespace hc
