/*
 * Records each write the build makes to the destination as a MapRow and renders those rows,
 * together with totals, as an aligned text table. The note_* functions add one row after each D, O
 * or P command, and the text table and the page both build their cells from map_row_cells,
 * map_marks and map_totals. Alongside the rows, build.Placed maps each start position to a
 * non-overlapping stretch of placed data. remember_placed fills it in and placed_under searches
 * it, so overlap warnings and the map's over:LINE marks name the same data. write_placement_map is
 * called at the end of the build, writes the finished map to a file or to standard output, and
 * reports any failure.
 */
#include "engine/placement_map.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "engine/diagnostics.h"
#include "engine/placement_page.h"
#include "engine/whole_file.h"
#include "platform/printable.h"

namespace hc {
namespace {

std::int32_t line_of(HackBuild& build) { return locate(build.Script, build.CommandMark).Line; }

// Columns padded to their widest cell, two spaces apart, no trailing blanks.
std::string aligned(const std::vector<MapCells>& rows) {
    // Each column's width is the longest cell in it, and the header row counts too. Rows may have
    // different lengths, so the vector grows to fit the longest.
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
            // The last cell gets no padding. With widths 4 and 4, the cell "12" is followed by
            // 4-2+2 = 4 spaces before the next cell.
            if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

std::string totals_text(const HackBuild& build) {
    std::string text = "\nTotals\n";
    // The labels and values come from map_totals, so the page and the text show the same totals.
    for (const MapTotal& total : map_totals(build)) text += std::string(total.Label) + ": " + total.Value + "\n";
    return text;
}

void note_over(MapRow& row, const PlacedStretch* over) {
    // A null over means nothing was written over; OverLine then stays 0, and map_marks reads 0 as
    // "no over mark".
    if (over == nullptr) return;
    row.OverLine = over->Line;
    row.OverName = over->Name;
}

std::string map_data_placed(const HackBuild& build) {
    std::int64_t stored = 0;
    std::int64_t file_sizes = 0;
    std::int64_t files = 0;
    for (const MapRow& row : build.MapRows) {
        // Only D rows count as files. Their inserted sizes are summed as stored and their file
        // sizes as file_sizes.
        if (row.Kind != 'D') continue;
        ++files;
        stored += row.Size;
        file_sizes += row.FileSize;
    }
    char ratio[32] = "";
    // No percentage is shown when the files total zero bytes, which avoids dividing by zero. For
    // example, 1024 stored out of 2048 gives " (50.0%)".
    if (file_sizes > 0)
        std::snprintf(ratio, sizeof ratio, " (%.1f%%)", 100.0 * static_cast<double>(stored) / static_cast<double>(file_sizes));
    return std::to_string(files) + (files == 1 ? " file of " : " files of ") + std::to_string(file_sizes) +
           " bytes, stored in " + std::to_string(stored) + " bytes" + ratio;
}

bool map_past_end(const HackBuild& build, const MapRow& row) {
    // A negative SizeBefore means the earlier size is unknown, so no row is marked past-end. With
    // SizeBefore 0x100, a row at 0xF0 of 0x20 bytes ends at 0x110 and is marked.
    return build.SizeBefore >= 0 && row.Size > 0 && row.First + row.Size > build.SizeBefore;
}

}  // namespace

MapCells map_row_cells(const HackBuild& build, const MapRow& row) {
    const bool data = row.Kind == 'D';
    const bool number = row.Kind == 'O';
    // The cell order must match the header row in placement_map_text. Cells that do not apply to a
    // row's kind are shown as "-".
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
            map_marks(build, row),
            row.Name.empty() ? "-" : printable(row.Name)};
}

std::vector<MapTotal> map_totals(const HackBuild& build) {
    const std::int64_t after = size_after(build);
    std::vector<MapTotal> totals;
    totals.push_back({"before", "destination before", build.SizeBefore >= 0 ? map_size(build.SizeBefore) : "unknown"});
    totals.push_back({"after", "destination after", map_size(after)});
    if (build.SourceSize >= 0) {
        totals.push_back({"source", "source", map_size(build.SourceSize)});
        totals.push_back({"growth", "growth past the source's end",
                          std::to_string(std::max<std::int64_t>(0, after - build.SourceSize)) + " bytes"});
    } else {
        // A negative SourceSize means no source copy was made.
        totals.push_back({"source", "source", "not copied (the older destination was changed in place)"});
    }
    totals.push_back({"data", "data placed", map_data_placed(build)});
    totals.push_back({"nextfree", "NextFree", map_position(build.NextFree)});
    return totals;
}

std::string map_position(std::int64_t value) {
    char text[24];
    // The value is zero-padded to eight hex digits, and a wider value is printed in full.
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
    // Every mode other than 'Z' or 'A' is shown as "raw".
    if (mode == 'Z' || mode == 'A') return std::string(1, static_cast<char>(mode));
    return "raw";
}

std::string map_value(const MapRow& row) {
    char text[16];
    // The field width is two digits per byte written. For example, Size 2 with Written 0xFFFF
    // gives "0xFFFF", and four bytes give at most "0x" plus eight digits, which fits in 16.
    std::snprintf(text, sizeof text, "0x%0*X", static_cast<int>(2 * row.Size), row.Written);
    return text;
}

// What a row wrote over or did, as marks of one word each: over:LINE (data
// placed on that line), over-source, past-end (the destination grew), cut:VALUE.
std::string map_marks(const HackBuild& build, const MapRow& row) {
    std::vector<std::string> marks;
    if (row.OverLine != 0) marks.push_back("over:" + std::to_string(row.OverLine));
    if (row.OverSource) marks.push_back("over-source");
    if (map_past_end(build, row)) marks.push_back("past-end");
    if (row.Cut) marks.push_back("cut:" + hex_text(row.Value));
    std::string text;
    // The marks are joined by commas with no spaces, so the marks cell stays a single word for the
    // column alignment.
    for (const std::string& mark : marks) text += (text.empty() ? "" : ",") + mark;
    return text.empty() ? "-" : text;
}

bool map_wanted(const HackBuild& build) { return !build.Options.MapFile.empty(); }

// The first data under the bytes by position, whether a map is made or not,
// so that the warning and the map name the same data.
const PlacedStretch* placed_under(const HackBuild& build, std::int64_t start, std::int64_t end) {
    // An empty range lies over nothing.
    if (start >= end) return nullptr;
    // upper_bound finds the first stretch that starts after start; the one before it is taken
    // instead if it reaches past start. With stretches [0x10,0x20) and [0x30,0x40), the query
    // 0x18..0x19 finds 0x10, and 0x20..0x30 finds none.
    auto it = build.Placed.upper_bound(start);
    if (it != build.Placed.begin() && std::prev(it)->second.End > start) --it;
    return it != build.Placed.end() && it->first < end ? &it->second : nullptr;
}

void remember_placed(HackBuild& build, std::int64_t start, std::int64_t end) {
    // The stretches kept do not overlap: each part of the destination is
    // named by the data placed there first.
    if (start >= end) return;
    auto& placed = build.Placed;
    auto it = placed.upper_bound(start);
    if (it != placed.begin() && std::prev(it)->second.End > start) --it;
    // The loop walks the stored stretches that meet the range and collects the parts no stretch
    // covers yet. Placing [0x08,0x28) over [0x10,0x20) adds [0x08,0x10) and [0x20,0x28).
    std::int64_t uncovered = start;
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
    for (; it != placed.end() && it->first < end; ++it) {
        if (it->first > uncovered) gaps.emplace_back(uncovered, it->first);
        uncovered = std::max(uncovered, it->second.End);
    }
    if (uncovered < end) gaps.emplace_back(uncovered, end);
    // The line is only looked up when a map is wanted; otherwise 0 is stored, which map_marks
    // treats as no line.
    std::int32_t line = map_wanted(build) ? line_of(build) : 0;
    for (const auto& [from, to] : gaps) placed.emplace(from, PlacedStretch{to, build.DataName, line});
}

void note_data_row(HackBuild& build, int mode, std::int32_t position, std::int64_t file_size, std::int64_t inserted,
                   const PlacedStretch* over) {
    MapRow row;
    row.Kind = 'D';
    row.Line = line_of(build);
    row.First = position;
    row.Size = inserted;
    row.Name = build.DataName;
    row.Mode = mode;
    row.FileSize = file_size;
    row.NextFreeAfter = build.NextFree;
    note_over(row, over);
    // A data row is marked as over the source when it starts before the source's end and inserted
    // bytes. A negative SourceSize, meaning no copy, never marks it.
    row.OverSource = build.SourceSize > position && inserted > 0;
    build.MapRows.push_back(row);
}

void note_number_row(HackBuild& build, std::int32_t position, std::int32_t count, std::int32_t value, bool cut,
                     std::int32_t entry, const std::string& name) {
    MapRow row;
    row.Kind = 'O';
    row.Line = line_of(build);
    row.First = position;
    row.Size = count;
    row.Name = name;
    row.Entry = entry;
    row.Value = value;
    // Written keeps only the bytes actually written, so count 2 with value -1 gives 0xFFFF. The
    // count >= 4 case avoids shifting a 32-bit value by 32, which C++ leaves undefined.
    row.Written = count >= 4 ? static_cast<std::uint32_t>(value)
                             : static_cast<std::uint32_t>(value) & ((1u << (8 * count)) - 1);
    row.Cut = cut;
    // The end is computed in 64 bits, so a position near the top of the 32-bit range cannot
    // overflow.
    note_over(row, placed_under(build, position, std::int64_t{position} + count));
    build.MapRows.push_back(row);
}

void note_hex_row(HackBuild& build, std::int32_t position, std::int64_t size) {
    MapRow row;
    row.Kind = 'P';
    row.Line = line_of(build);
    row.First = position;
    row.Size = size;
    note_over(row, placed_under(build, position, position + size));
    build.MapRows.push_back(row);
}

std::int64_t size_after(const HackBuild& build) {
    // An unknown size before (negative) starts from 0; zero-byte rows are skipped because they
    // extend nothing.
    std::int64_t size = std::max<std::int64_t>(build.SizeBefore, 0);
    for (const MapRow& row : build.MapRows)
        if (row.Size > 0) size = std::max(size, row.First + row.Size);
    return size;
}

std::string placement_map_text(const HackBuild& build) {
    // A dry run's map is the build's, to the byte.
    std::string text = std::string("Placement map of \"") + printable(build.DestinationName) + "\"\n" +
                       "Positions in hexadecimal, sizes in bytes; first and last are the first and the last byte "
                       "written, both included.\n\n";
    // The header row goes into aligned with the data rows, so the column widths account for the
    // titles as well.
    std::vector<MapCells> rows{{"line", "kind", "first", "last", "bytes", "file", "mode", "nextfree", "entry", "value", "marks",
                           "name"}};
    for (const MapRow& row : build.MapRows) rows.push_back(map_row_cells(build, row));
    return text + aligned(rows) + totals_text(build);
}

namespace {

// The map may replace no file the build read, nor the destination, by any
// name; in a dry run whose destination is yet to be made, by its name.
OutputRules map_rules(const HackBuild& build) {
    // The rules match the patch's: the map may not replace any file the build read, nor the
    // destination by identity when it is known.
    OutputRules rules;
    rules.Inputs.assign(build.FilesRead.begin(), build.FilesRead.end());
    if (build.DestinationKnown) rules.Written.push_back(build.DestinationId);
    return rules;
}

// The map is made only once it may be written.
std::string write_map_file(const HackBuild& build) {
    const std::string& name = build.Options.MapFile;
    WholeFile file;
    // A map that would say less than it should is not written at all.
    if (build.MapIncomplete) return std::string(MAP_TEXTS.CantWrite) + " \"" + name + "\"";
    // On standard output the map starts on a line of its own, after the messages.
    if (name == "-") end_message_line(true);
    // A planned destination has no file to compare identities with yet, so its name is compared
    // instead; "-" means standard output and is never compared.
    if (name != "-" && build.DestinationPlanned && names_same_entry(name.c_str(), build.DestinationName.c_str()))
        return std::string(MAP_TEXTS.IsWritten) + " \"" + name + "\"";
    std::string refused = open_whole_file(file, name, MAP_TEXTS, map_rules(build));
    if (!refused.empty()) return refused;
    // A name ending in ".html" asks for the page.
    const std::string text = map_is_page(name) ? placement_map_page(build) : placement_map_text(build);
    bool written = write_to_whole_file(file, text.data(), text.size());
    if (written && finish_whole_file(file)) return "";
    if (written) return whole_file_failure(file);
    // Only a failed write discards the partial map; in both failure cases the reason comes from
    // the file object.
    discard_whole_file(file);
    return whole_file_failure(file);
}

}  // namespace

bool write_placement_map(const HackBuild& build) {
    std::string failure = write_map_file(build);
    if (failure.empty()) return true;
    // The failure is prefixed with the program's name on standard error, like the build's other
    // fatal messages.
    std::string line = std::string(build.Options.ProgramName) + ": " + failure + "\n";
    write_standard_error(line.data(), line.size());
    return false;
}

}  // namespace hc
