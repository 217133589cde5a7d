/*
 * Writes the placement records as one JSON object into the output's pending text: format, version
 * and destination, then the totals, then the stop or null, then one object per row in record
 * order. Names pass through map_name and are then escaped by json_string. Fields that do not apply
 * to a row, or that have no value, are written as null. Rows are written one at a time, with
 * map_drain called after each, so the whole map is never built in one string.
 */
#include "placement/map_json.h"

#include <cstdio>

#include "text/printable.h"

namespace hc {
namespace {

// A name from the script as a JSON string: shown as the text map shows it
// (controls and bytes that are no UTF-8 as \xNN), then escaped for JSON.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only the quote, the backslash and bytes below 0x20 are changed; bytes from 0x80 up are
        // copied as they are, so whatever map_name left in place passes through untouched.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// An empty name is written as null rather than as an empty string.
std::string name_or_null(const std::string& name) { return name.empty() ? "null" : json_string(map_name(name)); }

std::string mode_of(int mode) {
    std::string text(1, '"');
    return text.append(map_mode(mode)).append(1, '"');
}

// What a row wrote over: data placed earlier, by its line and name.
std::string overwrote(const PlacementRecords& records, const PlacementRow& row) {
    // OverLine 0 means the row wrote over no earlier data, so the field is null.
    if (row.OverLine == 0) return "null";
    return "{\"line\": " + std::to_string(row.OverLine) + ", \"name\": " +
           name_or_null(name_of(records, row.OverName)) + "}";
}

void write_row(std::string& out, const PlacementRecords& records, const PlacementRow& row) {
    const bool data = row.Kind == 'D';
    const bool number = row.Kind == 'O';
    const bool past_end = map_past_end(records, row);
    out += "    {\"line\": " + std::to_string(row.Line) + ", \"kind\": \"" + std::string(1, row.Kind) +
           "\", \"name\": " + name_or_null(name_of(records, row.Name)) + ", \"first\": " + std::to_string(row.First) +
           ", \"bytes\": " + std::to_string(row.Size);
    // Only D rows get mode, file size and the next free position, and only O rows get entry,
    // value, written and cut; any other kind carries just the shared fields.
    if (data)
        out += ", \"mode\": " + mode_of(row.Mode) + ", \"file_size\": " + std::to_string(row.FileSize) +
               ", \"next_free\": " + std::to_string(row.NextFreeAfter);
    if (number)
        out += ", \"entry\": " + (row.Entry >= 0 ? std::to_string(row.Entry) : std::string("null")) +
               ", \"value\": " + std::to_string(row.Value) + ", \"written\": " + std::to_string(written_of(row)) +
               ", \"cut\": " + (row.Cut ? "true" : "false");
    // The object ends with no comma or newline: placement_map_json puts ",\n" before every row
    // after the first.
    out += std::string(", \"overwrote\": ") + overwrote(records, row) + ", \"over_source\": " + (row.OverSource ? "true" : "false") +
           ", \"past_end\": " + (past_end ? "true" : "false") + "}";
}

std::string size_or_null(std::int64_t size) { return size >= 0 ? std::to_string(size) : "null"; }

void write_totals(std::string& out, const PlacementRecords& records) {
    const std::int64_t after = size_after(records);
    const DataPlaced placed = data_placed(records);
    // Growth counts only bytes past the source and is never negative: a 1000-byte source and a
    // 1200-byte result give 200, and a 900-byte result gives 0. With no source it is null.
    const std::string growth = records.SourceSize >= 0 ? std::to_string(std::max<std::int64_t>(0, after - records.SourceSize))
                                                       : "null";
    out += "  \"totals\": {\"destination_before\": " + size_or_null(records.SizeBefore) +
           ", \"destination_after\": " + std::to_string(after) + ", \"source\": " + size_or_null(records.SourceSize) +
           ", \"growth\": " + growth + ", \"data_files\": " + std::to_string(placed.Files) + ", \"data_file_bytes\": " +
           std::to_string(placed.FileBytes) + ", \"data_stored_bytes\": " + std::to_string(placed.StoredBytes) + ", \"next_free\": " +
           std::to_string(records.NextFree) + "},\n";
}

}  // namespace

bool map_is_json(const std::string& name) { return has_ending(name, ".json"); }

void placement_map_json(const PlacementRecords& records, MapOutput& output) {
    std::string& out = output.Pending;
    out += "{\n  \"format\": \"hackcomp placement map\",\n  \"version\": " + std::to_string(MAP_JSON_VERSION) +
           ",\n  \"destination\": " + json_string(map_name(records.DestinationName)) + ",\n";
    write_totals(out, records);
    const BuildStop& stop = records.Stop;
    out += "  \"stop\": ";
    if (stop.Stopped)
        out += "{\"line\": " + (stop.Line > 0 ? std::to_string(stop.Line) : std::string("null")) + ", \"column\": " +
               (stop.Line > 0 ? std::to_string(stop.Column) : std::string("null")) + ", \"message\": " +
               json_string(map_name(stop.Message)) + "},\n";
    else
        out += "null,\n";
    out += "  \"writes\": [";
    bool first = true;
    for (const PlacementRow& row : records.Rows) {
        out += first ? "\n" : ",\n";
        first = false;
        write_row(out, records, row);
        // Drained after each row, so the pending text stays about one row long however many rows
        // there are.
        map_drain(output);
    }
    // With no rows the list closes right after its bracket, as [].
    out += records.Rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
}

}  // namespace hc
