#include "engine/placement_map.h"

#include "engine/hack_build.h"
#include "engine/whole_file.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace hc {
namespace {

using Row = std::vector<std::string>;

std::string hex(std::int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string mode_name(int mode) {
    if (mode == 'Z' || mode == 'A') return std::string(1, static_cast<char>(mode));
    return "raw";
}

// Columns padded to their widest cell, two spaces apart, no trailing blanks.
std::string aligned(const std::vector<Row>& rows) {
    std::vector<std::size_t> widths;
    for (const Row& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

}  // namespace

std::string placement_map_text(const HackBuild& build) {
    std::vector<Row> data{{"data", "mode", "position", "file size", "stored", "end", "NextFree after"}};
    for (const PlacementRow& p : build.Placements)
        data.push_back({p.Name, mode_name(p.Mode), hex(p.Position), std::to_string(p.FileSize),
                        std::to_string(p.Stored), hex(p.Position + p.Stored), hex(p.NextFreeAfter)});
    std::vector<Row> entries{{"entry", "position", "bytes", "value", "data"}};
    for (const EntryRow& e : build.Entries)
        entries.push_back({std::to_string(e.Id), hex(e.Position), std::to_string(e.Count),
                           hex(e.Value), e.DataName});
    return "Data placed (positions in hex, sizes in bytes)\n" + aligned(data) +
           "\nArchive table entries written by O (positions and values in hex)\n" + aligned(entries);
}

namespace {

// The map may replace no file the build read, nor the destination, by any
// name; in a dry run whose destination is yet to be made, by its name.
OutputRules map_rules(const HackBuild& build) {
    OutputRules rules;
    rules.Inputs.assign(build.FilesRead.begin(), build.FilesRead.end());
    if (build.DestinationKnown) rules.Written.push_back(build.DestinationId);
    return rules;
}

std::string write_map_file(const HackBuild& build, const std::string& text) {
    const std::string& name = build.Options.MapFile;
    WholeFile file;
    // On standard output the map starts on a line of its own, after the messages.
    if (name == "-") end_message_line(true);
    if (name != "-" && build.DestinationPlanned && names_same_entry(name.c_str(), build.DestinationName.c_str()))
        return std::string(MAP_TEXTS.IsWritten) + " \"" + name + "\"";
    std::string refused = open_whole_file(file, name, MAP_TEXTS, map_rules(build));
    if (!refused.empty()) return refused;
    bool written = write_to_whole_file(file, text.data(), text.size());
    if (written && finish_whole_file(file)) return "";
    if (written) return whole_file_failure(file);
    discard_whole_file(file);
    return whole_file_failure(file);
}

}  // namespace

bool write_placement_map(const HackBuild& build) {
    std::string failure = write_map_file(build, placement_map_text(build));
    if (failure.empty()) return true;
    std::string line = std::string(build.Options.ProgramName) + ": " + failure + "\n";
    write_standard_error(line.data(), line.size());
    return false;
}

}  // namespace hc
