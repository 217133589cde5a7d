#include "placement/placement_records.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "platform/printable.h"

namespace hc {
namespace {

// Columns padded to their widest cell, two spaces apart, no trailing blanks.
std::string aligned(const std::vector<MapCells>& rows) {
    std::vector<std::size_t> widths;
    for (const MapCells& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const MapCells& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

std::string totals_text(const PlacementRecords& records) {
    std::string text = "\nTotals\n";
    for (const MapTotal& total : map_totals(records)) text += std::string(total.Label) + ": " + total.Value + "\n";
    return text;
}

void note_over(PlacementRow& row, const PlacedStretch* over) {
    if (over == nullptr) return;
    row.OverLine = over->Line;
    row.OverName = over->Name;
}

std::string map_data_placed(const PlacementRecords& records) {
    const DataPlaced placed = data_placed(records);
    char ratio[32] = "";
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
        if (row.Kind != 'D') continue;
        ++placed.Files;
        placed.FileBytes += row.FileSize;
        placed.StoredBytes += row.Size;
    }
    return placed;
}

bool map_past_end(const PlacementRecords& records, const PlacementRow& row) {
    return records.SizeBefore >= 0 && row.Size > 0 && row.First + row.Size > records.SizeBefore;
}

MapCells map_row_cells(const PlacementRecords& records, const PlacementRow& row) {
    const bool data = row.Kind == 'D';
    const bool number = row.Kind == 'O';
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
            row.Name.empty() ? "-" : map_name(row.Name)};
}

std::vector<MapTotal> map_totals(const PlacementRecords& records) {
    const std::int64_t after = size_after(records);
    std::vector<MapTotal> totals;
    totals.push_back({"before", "destination before", records.SizeBefore >= 0 ? map_size(records.SizeBefore) : "unknown"});
    totals.push_back({"after", "destination after", map_size(after)});
    if (records.SourceSize >= 0) {
        totals.push_back({"source", "source", map_size(records.SourceSize)});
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
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

std::string map_size(std::int64_t size) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld bytes (0x%llX)", static_cast<long long>(size),
                  static_cast<unsigned long long>(size));
    return text;
}

std::string map_mode(int mode) {
    if (mode == 'Z' || mode == 'A') return std::string(1, static_cast<char>(mode));
    return "raw";
}

std::string map_value(const PlacementRow& row) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", static_cast<int>(2 * row.Size), row.Written);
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
    for (const std::string& mark : marks) text += (text.empty() ? "" : ",") + mark;
    return text.empty() ? "-" : text;
}

// The first data under the bytes by position, whether a map is made or not,
// so that the warning and the map name the same data.
const PlacedStretch* placed_under(const PlacementRecords& records, std::int64_t start, std::int64_t end) {
    if (start >= end) return nullptr;
    auto it = records.Placed.upper_bound(start);
    if (it != records.Placed.begin() && std::prev(it)->second.End > start) --it;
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
    for (; it != placed.end() && it->first < end; ++it) {
        if (it->first > uncovered) gaps.emplace_back(uncovered, it->first);
        uncovered = std::max(uncovered, it->second.End);
    }
    if (uncovered < end) gaps.emplace_back(uncovered, end);
    for (const auto& [from, to] : gaps) placed.emplace(from, PlacedStretch{to, name, line});
}

void note_data_row(PlacementRecords& records, const PlacementRow& data, const PlacedStretch* over) {
    PlacementRow row = data;
    row.Kind = 'D';
    note_over(row, over);
    row.OverSource = records.SourceSize > row.First && row.Size > 0;
    records.Rows.push_back(std::move(row));
}

void note_number_row(PlacementRecords& records, std::int32_t line, std::int32_t position, std::int32_t count,
                     std::int32_t value, bool cut, std::int32_t entry, const std::string& name) {
    PlacementRow row;
    row.Kind = 'O';
    row.Line = line;
    row.First = position;
    row.Size = count;
    row.Name = name;
    row.Entry = entry;
    row.Value = value;
    row.Written = count >= 4 ? static_cast<std::uint32_t>(value)
                             : static_cast<std::uint32_t>(value) & ((1u << (8 * count)) - 1);
    row.Cut = cut;
    note_over(row, placed_under(records, position, std::int64_t{position} + count));
    records.Rows.push_back(std::move(row));
}

void note_hex_row(PlacementRecords& records, std::int32_t line, std::int32_t position, std::int64_t size) {
    PlacementRow row;
    row.Kind = 'P';
    row.Line = line;
    row.First = position;
    row.Size = size;
    note_over(row, placed_under(records, position, position + size));
    records.Rows.push_back(std::move(row));
}

std::string map_name(const std::string& name) {
    std::string doubled;
    doubled.reserve(name.size());
    for (char c : name) {
        doubled += c;
        if (c == '\\') doubled += c;
    }
    return printable(doubled);
}

std::string signed_hex(std::int64_t value) {
    char text[24];
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::snprintf(text, sizeof text, "%s0x%llX", value < 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
    return text;
}

std::int64_t size_after(const PlacementRecords& records) {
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

std::string placement_map_text(const PlacementRecords& records) {
    // A dry run's map is the build's, to the byte.
    std::string text = std::string("Placement map of \"") + map_name(records.DestinationName) + "\"\n";
    if (records.Stop.Stopped) text += stop_text(records.Stop) + "\n";
    text += "Positions in hexadecimal, sizes in bytes; first and last are the first and the last byte written, both "
            "included.\n\n";
    std::vector<MapCells> rows{{"line", "kind", "first", "last", "bytes", "file", "mode", "nextfree", "entry", "value", "marks",
                           "name"}};
    for (const PlacementRow& row : records.Rows) rows.push_back(map_row_cells(records, row));
    return text + aligned(rows) + totals_text(records);
}

}  // namespace hc
