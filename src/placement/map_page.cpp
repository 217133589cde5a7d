/*
 * Builds the HTML page of the placement map. facts_of first derives from the records what the
 * drawing needs beyond the rows themselves: a colour per file name, the bytes each row wrote over,
 * what of each file stays visible, the entries pointing at files, the gaps, and the grid with its
 * rows reordered. The drawing and the table then only read these Facts. placement_map_page writes
 * the head, totals, SVG drawing, caption, legend, overlaps list and table into output.Pending,
 * calling map_drain between parts. Up to ROWS_APART rows each write is drawn and listed on its
 * own; above that the drawing paints cells with the write on top and the table shows groups of
 * rows.
 */
#include "placement/map_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <unordered_map>
#include <vector>

#include "internal/page_geometry.h"
#include "placement/page_assets.h"
#include "placement/placement_records.h"
#include "text/printable.h"

namespace hc {
namespace {

using namespace page;

// A build of more rows than this is shown at the page's scale: the
// destination in cells of CELL units, each showing the write that lies on
// top there, and the table in groups of rows, so that the page stays small
// and quick however many rows there are. The text map and the JSON map keep
// every row.
constexpr std::size_t ROWS_APART = 4000;
// The overlaps list shows at most this many rows; the rest are only counted, in a closing item.
constexpr std::size_t OVERLAPS_LISTED = 100;

// Replaces the five characters HTML gives meaning to, so the result can stand in element text and
// in attributes quoted with either kind of quote.
std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// A count of bytes in words: "1 byte", "2 bytes".
std::string bytes_text(std::int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// A name from the script: bytes that are no printable UTF-8 escaped first,
// as on a terminal, then made safe for HTML.
std::string shown(const std::string& name) { return escaped(map_name(name)); }

// Coordinates: at most two decimals, no trailing zeros.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    // Trailing zeros go first, then a bare point: 12.50 becomes 12.5 and 84.00 becomes 84. A small
    // negative such as -0.001 prints as -0.00, is cut to -0 and is returned as 0.
    if (out.back() == '.') out.pop_back();
    return out == "-0" ? "0" : out;
}

// A piece's From and To are in units from the row's start, so x is shifted by LEFT. With no class
// the rect takes its look from the enclosing group.
void rect(std::string& out, const Piece& piece, double y, double height, const char* cls = nullptr) {
    out += "<rect";
    if (cls != nullptr) out += std::string(" class=\"") + cls + "\"";
    out += " x=\"" + number(LEFT + piece.From) + "\" y=\"" + number(y) + "\" width=\"" +
           number(piece.To - piece.From) + "\" height=\"" + number(height) + "\"/>";
}

// What the page knows beyond the rows themselves.
struct Facts {
    // The destination's size after all commands, as size_after gives it.
    std::int64_t After = 0;
    std::int64_t BaseEnd = 0;  // the bytes the destination held before the commands
    // Whether the records hold a source size. It decides whether BaseEnd is the source's end or
    // the older destination's, and which words the labels use.
    bool SourceCopied = false;
    // Sized to hold both After and BaseEnd, with its rows reordered at the end of facts_of.
    Grid Layout;
    // By row, kept only for the rows they concern, so that a page of
    // millions of patches holds nothing for each of them.
    std::unordered_map<std::size_t, std::string> Colours;             // D
    std::unordered_map<std::size_t, std::vector<Stretch>> OverParts;  // the bytes it wrote over earlier data
    std::unordered_map<std::size_t, std::string> PointedBy;           // D: the entries whose value is its first byte
    std::unordered_map<std::size_t, std::vector<Stretch>> Seen;       // D: its bytes no later data covers
    // Stretches from BaseEnd to After that no row wrote, in ascending order; GapBytes is their
    // total.
    std::vector<Stretch> Gaps;
    std::int64_t GapBytes = 0;
};

std::string colour_of(std::size_t index) {
    static const int LIGHTNESS[] = {58, 48, 68};
    // Steps of the golden ratio keep any number of hues apart; reds are left to overlaps.
    int hue = 25 + static_cast<int>(300 * std::fmod(static_cast<double>(index) * 0.6180339887, 1.0));
    char text[32];
    // Hues run from 25 to 324, and lightness cycles through three values. Index 0 gives
    // hsl(25,65%,58%); index 1, with a fraction of 0.618, gives hue 210 at 48%; index 2, with a
    // fraction of 0.236, gives hue 95 at 68%.
    std::snprintf(text, sizeof text, "hsl(%d,65%%,%d%%)", hue, LIGHTNESS[index % 3]);
    return text;
}

template <typename Value>
const Value& fact_of(const std::unordered_map<std::size_t, Value>& facts, std::size_t row) {
    // Rows missing from the map get this one static empty value, so a lookup never inserts and the
    // returned reference stays valid.
    static const Value none{};
    auto found = facts.find(row);
    return found == facts.end() ? none : found->second;
}

const std::vector<Stretch>& over_parts(const Facts& facts, std::size_t row) { return fact_of(facts.OverParts, row); }
const std::vector<Stretch>& seen_parts(const Facts& facts, std::size_t row) { return fact_of(facts.Seen, row); }
const std::string& colour(const Facts& facts, std::size_t row) { return fact_of(facts.Colours, row); }

const std::string& pointed_by(const Facts& facts, std::size_t row) {
    // "-" when no entry points at the row; region_title compares against this same text to leave
    // the phrase out.
    static const std::string none = "-";
    auto found = facts.PointedBy.find(row);
    return found == facts.PointedBy.end() ? none : found->second;
}

// By row of the grid: whether a command wrote in it (an empty file's pin
// counts where it stands).
std::vector<bool> rows_written(const Grid& grid, const std::deque<PlacementRow>& rows) {
    std::vector<bool> written(static_cast<std::size_t>(grid.Rows), false);
    // Positions are clamped into the grid's rows, so anything past the last row counts in the last
    // one. An empty row uses First as its last byte, so the row its pin stands in is marked. With
    // RowBytes 256, First 0x1F0 and Size 0x20, the last byte is 0x20F and rows 1 and 2 are marked.
    const auto row_of = [&](std::int64_t position) {
        return std::min(grid.Rows - 1, std::max<std::int64_t>(0, position / grid.RowBytes));
    };
    for (const PlacementRow& row : rows) {
        const std::int64_t last = row.Size > 0 ? row.First + row.Size - 1 : row.First;
        for (std::int64_t r = row_of(row.First); r <= row_of(last); ++r) written[static_cast<std::size_t>(r)] = true;
    }
    return written;
}

// The passes must run in this order. The first goes in script order so that each row sees only
// what came before it. The second goes backwards to find what later files hide. The third matches
// entries to files. Gaps come last, once all writes are known.
Facts facts_of(const PlacementRecords& records) {
    Facts facts;
    const std::deque<PlacementRow>& rows = records.Rows;
    facts.After = size_after(records);
    facts.SourceCopied = records.SourceSize >= 0;
    // Without a source, the older destination's size is the base, with a negative SizeBefore taken
    // as 0.
    facts.BaseEnd = facts.SourceCopied ? records.SourceSize : std::max<std::int64_t>(records.SizeBefore, 0);
    // The grid covers the larger of the two ends, so both the base bytes and every write fit on
    // it.
    facts.Layout = grid_for(std::max(facts.After, facts.BaseEnd));

    // Each data file one colour, wherever it is placed.
    std::map<std::string, std::string> colours;
    // placed holds only bytes of D rows and feeds the over parts; written holds every row's bytes
    // and feeds the gaps.
    Coverage placed;
    Coverage written;
    std::multimap<std::int64_t, std::size_t> entries;  // O rows at table entries, by value
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlacementRow& row = rows[i];
        const std::int64_t end = row.First + row.Size;
        if (row.Kind == 'D') {
            // A colour is keyed by file name and assigned only when the name is first seen. For
            // files a, b, a the colours are those of indices 0, 1 and 0.
            auto [it, added] = colours.emplace(name_of(records, row.Name), "");
            if (added) it->second = colour_of(colours.size() - 1);
            facts.Colours[i] = it->second;
        }
        if (row.OverLine != 0 && row.Size > 0) {
            // Taken before this row adds itself to placed, so it holds only earlier data. If no
            // earlier D bytes are found, the row's whole stretch stands in, so that the overlap is
            // still drawn.
            std::vector<Stretch> parts = covered_part(placed, row.First, end);
            if (parts.empty()) parts.push_back({row.First, end});
            facts.OverParts[i] = std::move(parts);
        }
        if (row.Size > 0) {
            if (row.Kind == 'D') cover(placed, row.First, end);
            cover(written, row.First, end);
        }
        // Only O rows written at a table entry are kept, keyed by the value they wrote.
        if (row.Kind == 'O' && row.Entry >= 0) entries.emplace(row.Value, i);
    }
    // What of each file later files leave to be seen, for its name.
    Coverage later;
    // Walking backwards, later holds only files after row i. The parts of row i's stretch between
    // the stretches it covers are what stays visible. For a file at 0x100..0x200 with later data
    // at 0x140..0x180, Seen is 0x100..0x140 and 0x180..0x200.
    for (std::size_t i = rows.size(); i-- > 0;) {
        const PlacementRow& row = rows[i];
        if (row.Kind != 'D' || row.Size == 0) continue;
        std::int64_t at = row.First;
        for (const Stretch& part : covered_part(later, row.First, row.First + row.Size)) {
            if (part.First > at) facts.Seen[i].push_back({at, part.First});
            at = part.End;
        }
        if (at < row.First + row.Size) facts.Seen[i].push_back({at, row.First + row.Size});
        cover(later, row.First, row.First + row.Size);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].Kind != 'D') continue;
        auto [from, to] = entries.equal_range(rows[i].First);
        std::string text;
        for (auto it = from; it != to; ++it) {
            const PlacementRow& number_row = rows[it->second];
            text += (text.empty() ? "" : "; ") + std::string("entry ") + std::to_string(number_row.Entry) + ", line " +
                    std::to_string(number_row.Line) + (number_row.Cut ? " (cut)" : "");
        }
        if (!text.empty()) facts.PointedBy[i] = text;
    }
    // Gaps: past the bytes the destination held, what no command wrote.
    std::int64_t at = facts.BaseEnd;
    // With BaseEnd 0x100, After 0x400 and writes only at 0x180..0x200, the gaps are 0x100..0x180
    // and 0x200..0x400.
    for (const auto& part : covered_part(written, facts.BaseEnd, facts.After)) {
        if (part.First > at) facts.Gaps.push_back({at, part.First});
        at = part.End;
    }
    if (at < facts.After) facts.Gaps.push_back({at, facts.After});
    for (const Stretch& gap : facts.Gaps) facts.GapBytes += gap.End - gap.First;
    // rows_written needs the grid in plain order; put_written_rows_first then sets the order the
    // rows are drawn in.
    put_written_rows_first(facts.Layout, rows_written(facts.Layout, rows));
    return facts;
}

// Class names for the page's styling. Any kind other than O or P is treated as data here, and any
// mode other than Z or A as raw.
std::string kind_class(const PlacementRow& row) {
    if (row.Kind == 'O') return "o";
    if (row.Kind == 'P') return "p";
    if (row.Size == 0) return "d empty";
    if (row.Mode == 'Z') return "d z";
    if (row.Mode == 'A') return "d a";
    return "d raw";
}

std::string span_text(const PlacementRow& row) {
    if (row.Size == 0) return "nothing written at " + map_position(row.First);
    // Both ends are included: 16 bytes at 0x100 read as 0x100 to 0x10F, joined by an en dash.
    return map_position(row.First) + "\xE2\x80\x93" + map_position(row.First + row.Size - 1);
}

// The tooltip of a region: enough to read it without the script.
std::string region_title(const PlacementRecords& records, const Facts& facts, std::size_t i) {
    // The text is built raw and escaped once at the end.
    const PlacementRow& row = records.Rows[i];
    std::string text = "line " + std::to_string(row.Line) + ", " + std::string(1, row.Kind);
    if (row.Kind == 'D') {
        text += " " + map_name(name_of(records, row.Name)) + ", " + map_mode(row.Mode) + ": " + span_text(row) + ", " +
                bytes_text(row.Size) + " stored, file " + bytes_text(row.FileSize);
        if (pointed_by(facts, i) != "-") text += ", pointed at by " + pointed_by(facts, i);
    } else {
        text += ": " + span_text(row) + ", " + bytes_text(row.Size);
        if (row.Kind == 'O') {
            if (row.Entry >= 0) text += ", entry " + std::to_string(row.Entry);
            text += ", value " + map_value(row);
            if (row.Name != 0) text += " (" + map_name(name_of(records, row.Name)) + ")";
        }
    }
    std::string marks = map_marks(records, row);
    if (marks != "-") text += " [" + marks + "]";
    return escaped(text);
}

// Regions narrower than a few units: drawn alone at the least width, or
// merged with their neighbours into one mark.
bool is_small(const Grid& grid, const PlacementRow& row) { return units(grid, row.Size) < MIN_WIDTH; }

// An empty row becomes a widened pin at its point. A small row keeps only its first piece, so a
// tiny region crossing a row boundary stays one mark. Every other row has each of its pieces
// widened.
std::vector<Piece> drawn_pieces(const Grid& grid, const PlacementRow& row) {
    if (row.Size == 0) return {widened(point_at(grid, row.First))};
    std::vector<Piece> pieces = pieces_of(grid, row.First, row.First + row.Size);
    if (is_small(grid, row)) return {widened(pieces.front())};
    for (Piece& piece : pieces) piece = widened(piece);
    return pieces;
}

// A placed file's name inside the widest piece of it that later data leaves
// to be seen, cut short with an ellipsis when that is narrow, left out when
// it is too narrow for a few letters.
void name_label(std::string& out, const Grid& grid, const std::string& name, const std::vector<Stretch>& seen) {
    constexpr double LETTER = 6.1;  // a 10-unit monospace letter, and room to spare
    constexpr double PADDING = 4;
    // Starts zero wide, so a file with nothing left to be seen gets no label.
    Piece widest;
    for (const Stretch& stretch : seen)
        for (const Piece& piece : pieces_of(grid, stretch.First, stretch.End))
            if (piece.To - piece.From > widest.To - widest.From) widest = piece;
    // Room is counted in letters: a widest piece of 100 units gives (100 - 8) / 6.1, about 15.1
    // letters, and under 5 no name is drawn.
    const double room = (widest.To - widest.From - 2 * PADDING) / LETTER;
    if (room < 5 || name.empty()) return;
    std::vector<ShownCharacter> letters = shown_characters(name);
    // Widths are summed from the shown characters, so an escaped byte counts as all the letters it
    // is shown with.
    int width = 0;
    for (const ShownCharacter& letter : letters) width += letter.Width;
    std::string text;
    if (width <= room) {
        for (const ShownCharacter& letter : letters) text += letter.Text;
    } else {
        int used = 0;
        for (const ShownCharacter& letter : letters) {
            // Stopping once more than room - 1 would be used leaves a letter's space for the
            // ellipsis. With room 15.1 and single-width letters, 14 are kept.
            if (used + letter.Width > room - 1) break;
            used += letter.Width;
            text += letter.Text;
        }
        text += "\xE2\x80\xA6";
    }
    // The baseline at 0.68 of the band's height sets the letters about its middle.
    out += "<text x=\"" + number(LEFT + widest.From + PADDING) + "\" y=\"" + number(row_top(grid, widest.Row) + BAND * 0.68) +
           "\">" + escaped(text) + "</text>";
}

// One row's region: its pieces, styled by kind and mode. more adds to its
// tooltip; from_start says whether the first piece starts at the row's
// first byte (where mode A's length is drawn).
void draw_pieces(std::string& out, const PlacementRecords& records, const Facts& facts, std::size_t i,
                 const std::vector<Piece>& pieces, const std::string& more, bool from_start) {
    const PlacementRow& row = records.Rows[i];
    // The group carries the row's index and numbers as data- attributes. A D row's fill is set on
    // the group, so its rects inherit the file's colour unless a class overrides it.
    out += "<g class=\"region " + kind_class(row) + (row.OverLine != 0 ? " over" : "") + "\" data-row=\"" +
           std::to_string(i) + "\" data-kind=\"" + std::string(1, row.Kind) + "\" data-line=\"" +
           std::to_string(row.Line) + "\" data-first=\"" + std::to_string(row.First) + "\" data-size=\"" +
           std::to_string(row.Size) + "\"";
    if (row.Kind == 'D') {
        out += " data-mode=\"" + map_mode(row.Mode) + "\" fill=\"" + colour(facts, i) + "\"";
    }
    out += "><title>" + region_title(records, facts, i) + more + "</title>";
    const Grid& grid = facts.Layout;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const Piece& piece = pieces[k];
        const double top = row_top(facts.Layout, piece.Row);
        // O is drawn in the band's upper 45% and P in its lower 45% from 55% down, so a number and
        // written bytes in the same place both show.
        if (row.Kind == 'O') {
            rect(out, piece, top, BAND * 0.45);
        } else if (row.Kind == 'P') {
            rect(out, piece, top + BAND * 0.55, BAND * 0.45);
        } else if (row.Size == 0) {
            // An empty file: a pin where it was placed.
            rect(out, piece, top - 4, BAND + 8);
        } else {
            rect(out, piece, top, BAND);
            // Z and A get a second rect of class t over the coloured one, the dotted look the
            // legend shows for LZSS.
            if (row.Mode == 'Z' || row.Mode == 'A') rect(out, piece, top, BAND, "t");
            if (row.Mode == 'A' && k == 0 && from_start) {
                // The 2-byte length before the stream.
                double width = std::min(std::max(units(grid, 2), 1.5), (piece.To - piece.From) / 2);
                rect(out, {piece.Row, piece.From, piece.From + width}, top, BAND, "hd");
            }
        }
    }
    out += "</g>\n";
}

void draw_region(std::string& out, const PlacementRecords& records, const Facts& facts, std::size_t i) {
    // Drawn in full: no words added to its tooltip, and the first piece starts at the row's first
    // byte.
    draw_pieces(out, records, facts, i, drawn_pieces(facts.Layout, records.Rows[i]), "", true);
}

// One rect spans the drawn first pieces of all members and is placed in the first member's grid
// row. The tooltip counts kinds in character order (D, O, P) and gives the line and byte extents.
void draw_merged(std::string& out, const PlacementRecords& records, const Facts& facts, const std::vector<std::size_t>& members) {
    const Grid& grid = facts.Layout;
    Piece whole = drawn_pieces(grid, records.Rows[members.front()]).front();
    std::int64_t first = records.Rows[members.front()].First;
    std::int64_t end = first;
    std::int32_t first_line = records.Rows[members.front()].Line;
    std::int32_t last_line = first_line;
    std::map<char, int> kinds;
    std::string list;
    for (std::size_t i : members) {
        const PlacementRow& row = records.Rows[i];
        Piece piece = drawn_pieces(grid, row).front();
        whole.From = std::min(whole.From, piece.From);
        whole.To = std::max(whole.To, piece.To);
        first = std::min(first, row.First);
        end = std::max(end, row.First + row.Size);
        first_line = std::min(first_line, row.Line);
        last_line = std::max(last_line, row.Line);
        ++kinds[row.Kind];
        if (!list.empty()) list += ' ';
        list += std::to_string(i);
    }
    std::string counted;
    for (const auto& [kind, count] : kinds) {
        if (!counted.empty()) counted += ", ";
        counted += std::to_string(count);
        counted += ' ';
        counted += kind;
    }
    out += "<g class=\"merged\" data-rows=\"" + list + "\" data-count=\"" + std::to_string(members.size()) +
           "\"><title>" + std::to_string(members.size()) + " regions too small to draw apart (" + counted +
           "), lines " + std::to_string(first_line) + "\xE2\x80\x93" + std::to_string(last_line) + ", bytes " +
           map_position(first) + "\xE2\x80\x93" + map_position(std::max(first, end - 1)) + "</title>";
    rect(out, whole, row_top(facts.Layout, whole.Row), BAND);
    out += "</g>\n";
}

std::string over_data(const PlacementRecords& records, const PlacementRow& row) {
    return "data placed on line " + std::to_string(row.OverLine) +
           (row.OverName == 0 ? std::string() : " (" + shown(name_of(records, row.OverName)) + ")");
}

// One hatched rect per piece of each stretch written over. The flag goes only above the first
// piece, however many pieces there are.
void draw_overlap(std::string& out, const PlacementRecords& records, const Facts& facts, std::size_t i) {
    const PlacementRow& row = records.Rows[i];
    out += "<g class=\"overlap\" data-row=\"" + std::to_string(i) + "\" data-over-line=\"" +
           std::to_string(row.OverLine) + "\"><title>line " + std::to_string(row.Line) + " writes over " + over_data(records, row) + "</title>";
    bool flagged = false;
    for (const Stretch& part : over_parts(facts, i)) {
        for (const Piece& raw : pieces_of(facts.Layout, part.First, part.End)) {
            Piece piece = widened(raw);
            const double top = row_top(facts.Layout, piece.Row);
            rect(out, piece, top, BAND);
            if (!flagged) {
                // A flag above the first of it, so that a narrow one is seen too.
                double x = LEFT + (piece.From + piece.To) / 2;
                out += "<path d=\"M" + number(x - 5) + " " + number(top - 8) + "h10l-5 7z\"/>";
                flagged = true;
            }
        }
    }
    out += "</g>\n";
}

// A marker: a line between two bytes, a flag under it and a label beside
// the flag, on the first or the second line under the row.
struct Marker {
    Piece At;
    std::string Label;
    bool Left = false;  // the label ends at the flag
    int Line = 0;

    double label_from() const { return Left ? At.From - 6 - width() : At.From + 6; }
    double label_to() const { return Left ? At.From - 6 : At.From + 6 + width(); }
    // Assumes 6.1 units for each byte of the label.
    double width() const { return 6.1 * static_cast<double>(Label.size()); }
};

// With prefer_left the label goes left when there is room there, or when there is no room on the
// right; otherwise it goes left only when the right has no room. A label of 48.8 units at From
// 1000 has no room on the right (1000 + 48.8 + 8 > 1024), so it goes left.
Marker marker_at(const Grid& grid, std::int64_t position, const std::string& label, bool prefer_left) {
    Marker marker{point_at(grid, position), label};
    const bool room_left = marker.At.From >= marker.width() + 8;
    const bool room_right = marker.At.From + marker.width() + 8 <= ROW_WIDTH;
    marker.Left = prefer_left ? room_left || !room_right : !room_right;
    return marker;
}

// The line reaches from 4 units above the band to 5 below it, with a small triangle at its foot.
// The label's baseline is 14 units under the band, plus 10 for the second line.
void draw_marker(std::string& out, const Grid& grid, const Marker& marker, const char* id, const char* cls, const std::string& title) {
    const double x = LEFT + marker.At.From;
    const double top = row_top(grid, marker.At.Row);
    out += "<g class=\"marker " + std::string(cls) + "\" id=\"" + id + "\"><title>" + title + "</title>";
    out += "<line x1=\"" + number(x) + "\" y1=\"" + number(top - 4) + "\" x2=\"" + number(x) + "\" y2=\"" +
           number(top + BAND + 5) + "\"/>";
    out += "<path d=\"M" + number(x) + " " + number(top + BAND + 3) + "l4 6h-8z\"/>";
    out += "<text x=\"" + number(LEFT + (marker.Left ? marker.label_to() : marker.label_from())) + "\" y=\"" +
           number(top + BAND + 14 + 10 * marker.Line) + "\"" + (marker.Left ? " text-anchor=\"end\"" : "") + ">" +
           marker.Label + "</text></g>\n";
}

// The end of the source and NextFree, their labels pointing away from each
// other, and on two lines when they would still meet.
void draw_markers(std::string& out, const PlacementRecords& records, const Facts& facts) {
    const Grid& grid = facts.Layout;
    const std::string base = facts.SourceCopied ? "source" : "older destination";
    Marker end = marker_at(grid, facts.BaseEnd, "end of " + base, true);
    draw_marker(out, facts.Layout, end, "base-end", "base", "end of the " + base + ": " + map_position(facts.BaseEnd));
    if (records.NextFree < 0) return;
    // point_at sets a position past the last row at that row's end, so the label then also gives
    // the position, with an arrow.
    const bool beyond = records.NextFree > grid.Rows * grid.RowBytes;
    Marker next = marker_at(grid, records.NextFree,
                            beyond ? "NextFree " + map_position(records.NextFree) + " \xE2\x86\x92" : "NextFree", false);
    // Only when both markers are in one row and their labels, with 6 units to spare, overlap does
    // NextFree move down to the second line.
    if (next.At.Row == end.At.Row && next.label_from() < end.label_to() + 6 && end.label_from() < next.label_to() + 6)
        next.Line = 1;
    draw_marker(out, facts.Layout, next, "nextfree", "next", "NextFree: " + map_position(records.NextFree));
}

// --- The destination in cells, for a page at scale

bool at_scale(const PlacementRecords& records) { return records.Rows.size() > ROWS_APART; }

// A name inside a run wide enough for a few letters.
void run_label(std::string& out, const Grid& grid, const Piece& piece, const std::string& name) {
    // Like name_label, but for a single run: padding of 4 units on each side, and the ellipsis is
    // added only when the letters run out of room.
    constexpr double LETTER = 6.1;
    const double room = (piece.To - piece.From - 8) / LETTER;
    if (room < 5 || name.empty()) return;
    std::string text;
    int used = 0;
    for (const ShownCharacter& letter : shown_characters(name)) {
        if (used + letter.Width > room - 1) {
            text += "\xE2\x80\xA6";
            break;
        }
        used += letter.Width;
        text += letter.Text;
    }
    out += "<text x=\"" + number(LEFT + piece.From + 4) + "\" y=\"" + number(row_top(grid, piece.Row) + BAND * 0.68) +
           "\">" + escaped(text) + "</text>";
}

// The writes at the page's scale: in each cell the one on top, runs of
// cells with the same one drawn as one region; what lies over earlier data
// hatched by cells; gaps by cells.
void draw_cells(std::string& out, const PlacementRecords& records, const Facts& facts) {
    // Each row is painted into the cells it touches. Painting runs from the last row back, so the
    // first paint a cell gets is the write on top there. Start counts alongside give how many
    // writes lie in each cell. Only runs of cells are drawn, so the SVG grows with the number of
    // cells, not with the number of rows.
    const Grid& grid = facts.Layout;
    const Cells cells = cells_of(grid);
    const std::deque<PlacementRow>& rows = records.Rows;
    TopPainter writes(cells.Count);
    TopPainter overs(cells.Count);
    // One slot past Count, for the ends of stretches that reach the last cell; counted turns these
    // start counts into per-cell counts.
    std::vector<std::int64_t> write_starts(static_cast<std::size_t>(cells.Count) + 1, 0);
    std::vector<std::int64_t> over_starts(static_cast<std::size_t>(cells.Count) + 1, 0);
    for (std::size_t k = rows.size(); k-- > 0;) {
        const auto [from, to] = cells_covered(grid, cells, rows[k].First, rows[k].Size);
        writes.paint(from, to, static_cast<std::int64_t>(k));
        count_cells(write_starts, from, to);
        for (const Stretch& part : over_parts(facts, k)) {
            const auto [over_from, over_to] = cells_covered(grid, cells, part.First, part.End - part.First);
            overs.paint(over_from, over_to, static_cast<std::int64_t>(k));
            count_cells(over_starts, over_from, over_to);
        }
    }
    const std::vector<std::int64_t> written = counted(std::move(write_starts));
    const std::vector<std::int64_t> over = counted(std::move(over_starts));
    // -1 means no gap and 0 means a gap. each_run draws only values of 0 or more, so only runs of
    // gap cells are drawn.
    std::vector<std::int64_t> gap_cells(static_cast<std::size_t>(cells.Count), -1);
    for (std::size_t g = 0; g < facts.Gaps.size(); ++g) {
        const auto [from, to] = cells_covered(grid, cells, facts.Gaps[g].First, facts.Gaps[g].End - facts.Gaps[g].First);
        for (std::int64_t c = from; c <= to; ++c) gap_cells[static_cast<std::size_t>(c)] = 0;
    }
    each_run(cells, gap_cells, [&](std::int64_t from, std::int64_t to, std::int64_t) {
        const Piece piece = piece_of_cells(cells, from, to);
        out += "<g class=\"gap\"><title>gaps here: bytes that no command wrote (zeros)</title>";
        rect(out, piece, row_top(facts.Layout, piece.Row) + 1, BAND - 2);
        out += "</g>\n";
    });
    std::string labels;
    each_run(cells, writes.top(), [&](std::int64_t from, std::int64_t to, std::int64_t what) {
        const std::size_t i = static_cast<std::size_t>(what);
        // The highest count in any cell of the run. The tooltip names the number only when more
        // than one write lies in a cell there.
        const std::int64_t many = most_in(written, from, to);
        const std::string more = many > 1 ? "; " + std::to_string(many) + " writes in all lie here" : "";
        const Piece piece = piece_of_cells(cells, from, to);
        // True only when the run begins in the cell of the row's first byte, so that mode A's
        // length edge is drawn once, at the stream's start.
        draw_pieces(out, records, facts, i, {piece}, more,
                    from == cells_covered(grid, cells, rows[i].First, rows[i].Size).first);
        // Names are gathered apart and written after every region and overlap, so no later rect
        // covers them.
        if (rows[i].Kind == 'D') run_label(labels, grid, piece, name_of(records, rows[i].Name));
    });
    // Over each run, the tooltip counts the writes over earlier data there and names the last of
    // them in script order.
    each_run(cells, overs.top(), [&](std::int64_t from, std::int64_t to, std::int64_t what) {
        const PlacementRow& row = rows[static_cast<std::size_t>(what)];
        const Piece piece = piece_of_cells(cells, from, to);
        const double top = row_top(facts.Layout, piece.Row);
        out += "<g class=\"overlap\" data-row=\"" + std::to_string(what) + "\" data-over-line=\"" +
               std::to_string(row.OverLine) + "\"><title>" + std::to_string(most_in(over, from, to)) +
               " writes over earlier data here; the last, line " + std::to_string(row.Line) + ", over " + over_data(records, row) +
               "</title>";
        rect(out, piece, top, BAND);
        const double x = LEFT + (piece.From + piece.To) / 2;
        out += "<path d=\"M" + number(x - 5) + " " + number(top - 8) + "h10l-5 7z\"/></g>\n";
    });
    out += "<g class=\"labels\" aria-hidden=\"true\">" + labels + "</g>\n";
}

// A 3-unit underline just below the band, across the bytes from BaseEnd to After.
void draw_growth(std::string& out, const Facts& facts) {
    out += "<g class=\"growth\"><title>growth past the " +
           std::string(facts.SourceCopied ? "source's" : "older destination's") + " end: " +
           bytes_text(facts.After - facts.BaseEnd) + "</title>";
    for (const Piece& piece : pieces_of(facts.Layout, facts.BaseEnd, facts.After))
        rect(out, piece, row_top(facts.Layout, piece.Row) + BAND + 1, 3);
    out += "</g>\n";
}

std::string drawing(const PlacementRecords& records, const Facts& facts) {
    const Grid& grid = facts.Layout;
    const std::deque<PlacementRow>& rows = records.Rows;
    // row_top of one past the last row gives the bottom of the drawing.
    const double height = row_top(facts.Layout, grid.Rows) + 6;
    // 84 + 1024 + 14, or 1122 units wide.
    const double width = LEFT + ROW_WIDTH + RIGHT;
    std::string out = "<svg id=\"drawing\" viewBox=\"0 0 " + number(width) + " " + number(height) +
                      "\" role=\"img\" aria-labelledby=\"drawing-title\">\n<title id=\"drawing-title\">The destination "
                      "drawn to scale, " + bytes_text(grid.RowBytes) + " a row; the table below holds the same "
                      "rows</title>\n";
    out += "<defs><pattern id=\"dots\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\"><circle cx=\"2\" "
           "cy=\"2\" r=\".85\" fill=\"#fff\" fill-opacity=\".8\"/></pattern><pattern id=\"hatch\" width=\"5\" "
           "height=\"5\" patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\"><rect width=\"2\" "
           "height=\"5\" fill=\"#d40000\"/></pattern></defs>\n";

    // The ruler: offsets within a row.
    out += "<g class=\"ruler\">";
    // The ruler marks offsets at quarters of a row: with 256-byte rows, at 0, 64, 128, 192 and 256
    // bytes, written by signed_hex.
    for (int quarter = 0; quarter <= 4; ++quarter) {
        const double x = LEFT + ROW_WIDTH * quarter / 4;
        const char* anchor = quarter == 0 ? "start" : quarter == 4 ? "end" : "middle";
        out += "<line x1=\"" + number(x) + "\" y1=\"" + number(TOP - 8) + "\" x2=\"" + number(x) + "\" y2=\"" +
               number(TOP - 3) + "\"/><text x=\"" + number(x) + "\" y=\"" + number(TOP - 11) + "\" text-anchor=\"" +
               anchor + "\">+" + signed_hex(grid.RowBytes * quarter / 4) + "</text>";
    }
    out += "</g>\n";

    // Each row: its first offset, its frame, the bytes the destination held,
    // and the growth past them, underlined.
    for (std::int64_t row = 0; row < grid.Rows; ++row) {
        const double top = row_top(facts.Layout, row);
        const std::int64_t start = row * grid.RowBytes;
        // The last row is cut at Extent, so its band ends where the destination does.
        const std::int64_t end = std::min(start + grid.RowBytes, grid.Extent);
        out += "<text class=\"offset\" x=\"" + number(LEFT - 8) + "\" y=\"" + number(top + BAND * 0.7) +
               "\" text-anchor=\"end\">" + map_position(start) + "</text>";
        rect(out, {row, 0, units(grid, end - start)}, top, BAND, "band");
        // The base bytes are shaded over the band only up to BaseEnd.
        if (facts.BaseEnd > start) rect(out, {row, 0, units(grid, std::min(end, facts.BaseEnd) - start)}, top, BAND, "source");
        out += "\n";
    }
    // The rows written in come first; the rest after a line that says so.
    if (grid.Written >= 0)
        out += "<text class=\"untouched\" x=\"" + number(LEFT) + "\" y=\"" +
               number(TOP + static_cast<double>(grid.Written) * PITCH - 10) +
               "\">Below: rows in which nothing was written, only the source's bytes or zeros</text>\n";
    // At scale, draw_cells takes the place of the per-row regions, the gaps, the merged marks, the
    // overlaps and the names, and the drawing ends here.
    if (at_scale(records)) {
        if (facts.After > facts.BaseEnd) draw_growth(out, facts);
        draw_cells(out, records, facts);
        draw_markers(out, records, facts);
        return out + "</svg>\n";
    }
    for (const Stretch& gap : facts.Gaps) {
        out += "<g class=\"gap\" data-first=\"" + std::to_string(gap.First) + "\" data-size=\"" +
               std::to_string(gap.End - gap.First) + "\"><title>gap " + map_position(gap.First) + "\xE2\x80\x93" +
               map_position(gap.End - 1) + ": " + bytes_text(gap.End - gap.First) +
               " that no command wrote (zeros)</title>";
        for (const Piece& piece : pieces_of(grid, gap.First, gap.End)) rect(out, piece, row_top(facts.Layout, piece.Row) + 1, BAND - 2);
        out += "</g>\n";
    }
    if (facts.After > facts.BaseEnd) draw_growth(out, facts);

    // The rows that wrote, in script order, so that later writes lie on
    // top as their bytes do; then those too small to see, each alone or
    // merged with its neighbours; then what was written over earlier data.
    const auto cells = static_cast<std::int64_t>(ROW_WIDTH / CELL);
    std::map<std::int64_t, std::vector<std::size_t>> small;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A row that wrote over earlier data is never merged, so that its own region stays
        // visible.
        if (rows[i].OverLine != 0 || !is_small(grid, rows[i])) {
            draw_region(out, records, facts, i);
            continue;
        }
        Piece at = rows[i].Size == 0 ? point_at(grid, rows[i].First)
                                     : pieces_of(grid, rows[i].First, rows[i].First + rows[i].Size).front();
        // A small region goes in the cell of its middle, at most the last cell: a middle at 500
        // units falls in cell 83. The key, grid row times cells plus cell, orders the map by row
        // and then by position.
        auto cell = std::min(static_cast<std::int64_t>((at.From + at.To) / 2 / CELL), cells - 1);
        small[at.Row * cells + cell].push_back(i);
    }
    for (const auto& [cell, members] : small) {
        // A cell with a single small region draws it alone, widened.
        if (members.size() == 1)
            draw_region(out, records, facts, members.front());
        else
            draw_merged(out, records, facts, members);
    }
    // Overlaps come after all regions, so their hatching lies on top.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].OverLine != 0) draw_overlap(out, records, facts, i);
    // Names over everything, where they can be read.
    out += "<g class=\"labels\" aria-hidden=\"true\">";
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].Kind == 'D') name_label(out, grid, name_of(records, rows[i].Name), seen_parts(facts, i));
    out += "</g>\n";

    draw_markers(out, records, facts);
    out += "</svg>\n";
    return out;
}

// One column of the table, in the order the page shows them.
struct Column {
    const char* Key;
    const char* Title;
    const char* Type;  // how the script sorts it: num, hex or text
    int Cell;          // its cell in the text map's row; -1: the entries pointing at it
};

// The text map's columns, and the entries that point at each placed file.
const Column COLUMNS[] = {
    {"line", "line", "num", 0},        {"kind", "kind", "text", 1},       {"name", "name", "text", 11},
    {"mode", "mode", "text", 6},       {"first", "first", "hex", 2},      {"last", "last", "hex", 3},
    {"bytes", "bytes", "num", 4},      {"file", "file", "num", 5},        {"nextfree", "nextfree", "hex", 7},
    {"entry", "entry", "num", 8},      {"value", "value", "hex", 9},      {"pointed", "pointed at by", "text", -1},
    {"marks", "marks", "text", 10},
};
// The column whose cell carries the row's coloured chip.
constexpr int KIND_CELL = 1;
// The column shown in red when the row wrote over earlier data.
constexpr int MARKS_CELL = 10;

std::string chip(const PlacementRow& row, const Facts& facts, std::size_t i) {
    // A D row's chip takes the file's colour inline; O and P take theirs from their class.
    if (row.Kind == 'D') return "<span class=\"chip\" style=\"background:" + colour(facts, i) + "\"></span>";
    return std::string("<span class=\"chip ") + (row.Kind == 'O' ? "o" : "p") + "\"></span>";
}

// The text map's row, cell for cell, with a chip of its colour and the
// entries pointing at it.
void table_row(std::string& out, const PlacementRecords& records, const Facts& facts, std::size_t i) {
    const PlacementRow& row = records.Rows[i];
    // The same cells the text map writes, picked out by each column's Cell.
    const MapCells cells = map_row_cells(records, row);
    out += "<tr data-row=\"" + std::to_string(i) + "\" data-line=\"" + std::to_string(row.Line) + "\" data-kind=\"" +
           std::string(1, row.Kind) + "\"" + (row.OverLine != 0 ? " class=\"over\"" : "") + ">";
    for (const Column& column : COLUMNS) {
        out += column.Cell == MARKS_CELL && row.OverLine != 0 ? "<td class=\"bad\">" : "<td>";
        if (column.Cell == KIND_CELL) out += chip(row, facts, i);
        // Cell -1 is the pointed-at column: the entries pointing at a D row, and "-" for every
        // other kind.
        if (column.Cell >= 0)
            out += escaped(cells[static_cast<std::size_t>(column.Cell)]);
        else
            out += row.Kind == 'D' ? escaped(pointed_by(facts, i)) : "-";
        out += "</td>";
    }
    out += "</tr>\n";
}

// A group of rows, for a page at scale: their lines, kinds, extent and
// bytes, and the marks among them, in the columns of a row.
void group_row(std::string& out, const PlacementRecords& records, const Facts& facts, std::size_t from,
               std::size_t to) {
    const std::deque<PlacementRow>& rows = records.Rows;
    // A group of one is shown as the row itself.
    if (to - from == 1) return table_row(out, records, facts, from);
    std::map<char, std::int64_t> kinds;
    std::int64_t first = rows[from].First;
    std::int64_t last = -1;
    std::int64_t bytes = 0;
    std::int64_t file = 0;
    std::int64_t overs = 0;
    NameId name = rows[from].Name;
    bool several = false;
    // A mode is shown only when every row of the group is D with the same mode; any other kind or
    // mode sets it to -1, shown as "-".
    int mode = rows[from].Kind == 'D' ? rows[from].Mode : -1;
    std::int64_t nextfree = -1;  // after the group's last D
    bool past_end = false;
    bool cut = false;
    bool over_source = false;
    for (std::size_t i = from; i < to; ++i) {
        const PlacementRow& row = rows[i];
        ++kinds[row.Kind];
        first = std::min(first, row.First);
        if (row.Size > 0) last = std::max(last, row.First + row.Size - 1);
        bytes += row.Size;
        if (row.Kind == 'D') {
            file += row.FileSize;
            // Overwritten by each D in turn, so it ends as the value after the group's last D.
            nextfree = row.NextFreeAfter;
        }
        // Set once any row's name differs from the first row's.
        several = several || row.Name != name;
        if (row.Kind != 'D' || row.Mode != mode) mode = -1;
        overs += row.OverLine != 0 ? 1 : 0;
        past_end = past_end || map_past_end(records, row);
        cut = cut || row.Cut;
        over_source = over_source || row.OverSource;
    }
    std::string counts;
    char most = rows[from].Kind;
    for (const auto& [kind, count] : kinds) {
        counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + std::string(1, kind);
        // Ties go to the first row's kind, since it wins unless another kind has a strictly larger
        // count.
        if (count > kinds[most]) most = kind;
    }
    std::string marks;
    if (overs > 0) marks += "over:" + std::to_string(overs) + (overs == 1 ? " row" : " rows");
    if (over_source) marks += std::string(marks.empty() ? "" : ",") + "over-source";
    if (past_end) marks += std::string(marks.empty() ? "" : ",") + "past-end";
    if (cut) marks += std::string(marks.empty() ? "" : ",") + "cut";
    const std::string chip_class = most == 'O' ? "o" : most == 'P' ? "p" : "d";
    // The cells follow COLUMNS: entry, value and pointed at by have no meaning for a group and are
    // all "-".
    const std::string cells[] = {
        std::to_string(rows[from].Line) + "\xE2\x80\x93" + std::to_string(rows[to - 1].Line), counts,
        several ? "(several)" : name == 0 ? "-" : map_name(name_of(records, name)), mode < 0 ? "-" : map_mode(mode), map_position(first),
        last < 0 ? "-" : map_position(last), std::to_string(bytes), kinds.count('D') ? std::to_string(file) : "-",
        nextfree < 0 ? "-" : map_position(nextfree), "-", "-", "-", marks.empty() ? "-" : marks};
    out += "<tr class=\"group" + std::string(overs > 0 ? " over" : "") + "\" data-row=\"" + std::to_string(from) +
           "\" data-line=\"" + std::to_string(rows[from].Line) + "\" data-line-end=\"" +
           std::to_string(rows[to - 1].Line) + "\" data-kind=\"" + std::string(1, most) + "\">";
    for (std::size_t c = 0; c < std::size(cells); ++c) {
        // The last cell, marks, is shown in red when any row of the group wrote over earlier data.
        out += (c == std::size(cells) - 1 && overs > 0) ? "<td class=\"bad\">" : "<td>";
        if (c == 1) out += "<span class=\"chip " + chip_class + "\"></span>";
        out += escaped(cells[c]) + "</td>";
    }
    out += "</tr>\n";
}

// The totals, label for label and value for value those of the text map.
std::string totals(const PlacementRecords& records) {
    // Each total keeps its key as data-total, with its label and value as map_totals gives them.
    std::string out = "<dl id=\"totals\">\n";
    for (const MapTotal& total : map_totals(records))
        out += std::string("<div data-total=\"") + total.Key + "\"><dt>" + total.Label + "</dt><dd>" + total.Value +
               "</dd></div>\n";
    return out + "</dl>\n";
}

std::string swatch(const std::string& inner) {
    return "<svg class=\"swatch\" viewBox=\"0 0 36 16\" aria-hidden=\"true\">" + inner + "</svg>";
}

// One fixed colour stands for a file's own colour in the legend's samples.
const char* const SAMPLE = "hsl(200,62%,56%)";
const char* const BAND_SAMPLE = "<rect class=\"band\" x=\"1\" y=\"1\" width=\"34\" height=\"14\"/>";

std::string legend(const Facts& facts) {
    const std::string base = facts.SourceCopied ? "the source's own bytes" : "the older destination's bytes";
    const std::string data = std::string("<g class=\"region d\" fill=\"") + SAMPLE + "\"><rect x=\"1\" y=\"1\" width=\"34\" height=\"14\"/>";
    const std::string dots = "<rect class=\"t\" x=\"1\" y=\"1\" width=\"34\" height=\"14\"/>";
    struct Entry {
        std::string Picture;
        std::string Text;
    };
    // The samples copy the drawing's own classes and proportions, so each looks as it does in the
    // drawing.
    const Entry entries[] = {
        {BAND_SAMPLE + std::string("<rect class=\"source\" x=\"1\" y=\"1\" width=\"34\" height=\"14\"/>"), base},
        {data + "</g>", "data placed raw (<code>D</code> in any other mode); each file its own colour"},
        {data + dots + "</g>", "data placed as an LZSS stream (<code>Z</code>)"},
        {data + dots + "<rect class=\"hd\" x=\"1\" y=\"1\" width=\"4\" height=\"14\"/></g>",
         "LZSS behind its 2-byte length (<code>A</code>); the dark edge is the length"},
        {BAND_SAMPLE + std::string("<g class=\"region d empty\" fill=\"") + SAMPLE +
             "\"><rect x=\"16\" y=\"-1\" width=\"4\" height=\"18\"/></g>",
         "an empty file: a pin where it was placed"},
        {BAND_SAMPLE + std::string("<g class=\"region o\"><rect x=\"1\" y=\"1\" width=\"34\" height=\"6.3\"/></g>"),
         "a number written (<code>O</code>): upper half"},
        {BAND_SAMPLE + std::string("<g class=\"region p\"><rect x=\"1\" y=\"8.7\" width=\"34\" height=\"6.3\"/></g>"),
         "bytes written (<code>P</code>): lower half"},
        {data + "</g><g class=\"overlap\"><rect x=\"10\" y=\"3\" width=\"25\" height=\"12\"/><path d=\"M17.5 0h10l-5 6z\"/></g>",
         "<strong>written over data placed earlier</strong>: red hatching, outline and flag"},
        {"<g class=\"gap\"><rect x=\"1\" y=\"2\" width=\"34\" height=\"12\"/></g>",
         "gap: no command wrote here and the source did not reach here (zeros)"},
        {BAND_SAMPLE + std::string("<g class=\"growth\"><rect x=\"1\" y=\"12\" width=\"34\" height=\"3\"/></g>"),
         "growth past the source's end: underlined"},
        {"<g class=\"merged\"><rect x=\"13\" y=\"1\" width=\"10\" height=\"14\"/></g>",
         "regions too small to draw apart, merged into one mark; point at it for the list"},
        {"<g class=\"marker next\"><line x1=\"18\" y1=\"0\" x2=\"18\" y2=\"12\"/><path d=\"M18 10l4 6h-8z\"/></g>",
         "<strong>NextFree</strong>, where <code>N</code> places data next"},
        {"<g class=\"marker base\"><line x1=\"18\" y1=\"0\" x2=\"18\" y2=\"12\"/><path d=\"M18 10l4 6h-8z\"/></g>",
         std::string("the end of ") + (facts.SourceCopied ? "the source" : "the older destination")},
    };
    std::string out = "<ul class=\"legend\" aria-label=\"Legend\">\n";
    for (const Entry& entry : entries) out += "<li>" + swatch(entry.Picture) + "<span>" + entry.Text + "</span></li>\n";
    return out + "</ul>\n";
}

std::string overlaps(const PlacementRecords& records, const Facts& facts) {
    std::string out = "<ul id=\"overlaps\">\n";
    std::size_t count = 0;
    for (std::size_t i = 0; i < records.Rows.size(); ++i) {
        const PlacementRow& row = records.Rows[i];
        if (row.OverLine == 0) continue;
        // Every overlapping row is counted, but only the first OVERLAPS_LISTED are listed.
        if (++count > OVERLAPS_LISTED) continue;
        std::string over_bytes;
        std::int64_t bytes = 0;
        // The bytes and stretches come from the over parts in Facts, so they are those of earlier
        // data, or the whole row when none was found.
        for (const Stretch& part : over_parts(facts, i)) {
            over_bytes += (over_bytes.empty() ? "" : ", ") + map_position(part.First) + "\xE2\x80\x93" +
                          map_position(part.End - 1);
            bytes += part.End - part.First;
        }
        out += "<li data-row=\"" + std::to_string(i) + "\">line " + std::to_string(row.Line) + ", <code>" +
               std::string(1, row.Kind) + "</code>" + (row.Kind == 'D' ? " " + shown(name_of(records, row.Name)) : std::string()) +
               " wrote " + bytes_text(bytes) + " (" + over_bytes +
               ") over " + over_data(records, row) + "</li>\n";
    }
    if (count == 0) out += "<li class=\"none\">Nothing was written over data placed earlier.</li>\n";
    if (count > OVERLAPS_LISTED)
        out += "<li class=\"more\">and " + std::to_string(count - OVERLAPS_LISTED) +
               " more; the text map and the JSON map list them all.</li>\n";
    return out + "</ul>\n";
}





std::string summary(const PlacementRecords& records) {
    std::int64_t counts[3] = {0, 0, 0};
    // Index 0 counts D, 1 counts O, and 2 counts every other kind.
    for (const PlacementRow& row : records.Rows) ++counts[row.Kind == 'D' ? 0 : row.Kind == 'O' ? 1 : 2];
    const std::size_t rows = records.Rows.size();
    return "<p class=\"sub\">" + std::to_string(rows) + (rows == 1 ? " command" : " commands") + " wrote to it: " +
           std::to_string(counts[0]) + " <code>D</code>, " + std::to_string(counts[1]) + " <code>O</code>, " +
           std::to_string(counts[2]) + " <code>P</code>. Positions in hexadecimal, sizes in bytes.</p>\n";
}

// The map of a build that stopped says so first, where and why.
std::string stopped(const PlacementRecords& records) {
    if (!records.Stop.Stopped) return "";
    return "<p class=\"stopped\" role=\"alert\">" + escaped(stop_text(records.Stop)) + "</p>\n";
}

std::string caption(const PlacementRecords& records, const Facts& facts) {
    const Grid& grid = facts.Layout;
    std::size_t overlap_count = 0;
    for (const PlacementRow& row : records.Rows) overlap_count += row.OverLine != 0 ? 1 : 0;
    // Row size, row count and gap bytes come from the grid and Facts; the overlap count is taken
    // from the rows directly.
    return "<figcaption>Each row holds " + signed_hex(grid.RowBytes) + " bytes (" + std::to_string(grid.RowBytes) +
           "); " + std::to_string(grid.Rows) + (grid.Rows == 1 ? " row" : " rows") + " show " + map_size(grid.Extent) +
           ". Regions narrower than " + number(MIN_WIDTH) + "/" + number(ROW_WIDTH) +
           " of a row are drawn that wide; gaps hold " + bytes_text(facts.GapBytes) + "; " +
           std::to_string(overlap_count) + (overlap_count == 1 ? " write lands" : " writes land") +
           " on earlier data." +
           (at_scale(records) ? " At this many writes each cell of " + number(CELL) + "/" + number(ROW_WIDTH) +
                                    " of a row shows the write that lies on top there."
                              : std::string()) +
           "</figcaption>\n";
}

void table(const PlacementRecords& records, const Facts& facts, MapOutput& output) {
    // At scale, rows in groups of as many as make at most ROWS_APART lines.
    const std::size_t count = records.Rows.size();
    // At scale, groups are ceil(count / ROWS_APART) rows each: 10000 rows give groups of 3 and
    // 3334 lines. Below the threshold each row is its own group.
    const std::size_t group = at_scale(records) ? (count + ROWS_APART - 1) / ROWS_APART : 1;
    const std::size_t lines = (count + group - 1) / group;
    const std::string grouped =
        group == 1 ? "" : " Its " + std::to_string(count) + " rows stand in groups of " + std::to_string(group) +
                              ", each with its lines, kinds, extent, bytes and marks; the text map and the JSON map "
                              "list every row.";
    // Off screen the table is laid out only once scrolled to: thousands of
    // rows would otherwise take most of the page's first second. Its
    // estimated height keeps the scroll bar honest until then.
    std::string& out = output.Pending;
    // The estimated height allows 21 pixels a line plus 80: 3334 lines give 70094px.
    out += "<div class=\"table\" style=\"contain-intrinsic-size:auto " + std::to_string(80 + 21 * lines) +
                      "px\">\n<table id=\"rows\" data-group=\"" + std::to_string(group) +
                      "\">\n<caption>The rows of the text map; first and last are the first "
                      "and the last byte written, both included; <em>pointed at by</em> names the archive table's "
                      "entries whose value is a file's first byte. Click a column's title to sort by it." + grouped +
                      "</caption>\n<thead><tr>";
    // The first column, line, is marked as sorted ascending, the script order the rows stand in.
    for (const Column& column : COLUMNS)
        out += std::string("<th scope=\"col\" data-key=\"") + column.Key + "\" data-type=\"" + column.Type + "\"" +
               (&column == &COLUMNS[0] ? " aria-sort=\"ascending\"" : "") + ">" + column.Title + "</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < count; i += group) {
        // The last group may be shorter; min keeps it inside the rows.
        group_row(out, records, facts, i, std::min(count, i + group));
        // Drained after each group, so the table is handed on in pieces.
        map_drain(output);
    }
    out += "</tbody>\n</table>\n</div>\n";
}

}  // namespace

bool map_is_page(const std::string& name) { return has_ending(name, ".html"); }

void placement_map_page(const PlacementRecords& records, MapOutput& output) {
    // Facts are derived once and shared by every part of the page.
    const Facts facts = facts_of(records);
    const std::string destination = shown(records.DestinationName);
    output.Pending +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Placement map of &quot;" + destination + "&quot;</title>\n<style>\n" + std::string(MAP_PAGE_CSS) +
        "</style>\n</head>\n<body>\n<header>\n<h1>Placement map of <code>" + destination + "</code></h1>\n" +
        summary(records) + stopped(records) + "</header>\n<main>\n<section aria-labelledby=\"totals-title\">\n"
        "<h2 id=\"totals-title\">Totals</h2>\n" + totals(records) + "</section>\n"
        "<section aria-labelledby=\"drawing-heading\">\n<h2 id=\"drawing-heading\">The destination, to "
        "scale</h2>\n<figure>\n";
    // Each part is handed on as soon as it is made: at scale every part is
    // bounded (rows drawn as cells, the table in groups), so the page never
    // holds more than one part of it.
    output.Pending += drawing(records, facts);
    // Drained right after the drawing, the largest part.
    map_drain(output);
    output.Pending += caption(records, facts) + "</figure>\n"
        "<div id=\"details\" aria-live=\"polite\" hidden><p class=\"hint\">Point at a region or a row of the "
        "table to see it here; click to keep it.</p></div>\n" + legend(facts) + "</section>\n"
        "<section aria-labelledby=\"overlaps-title\">\n<h2 id=\"overlaps-title\">Written over data placed "
        "earlier</h2>\n" + overlaps(records, facts) + "</section>\n"
        "<section aria-labelledby=\"rows-title\">\n<h2 id=\"rows-title\">Every write, in script order</h2>\n";
    // Drained before the table, which drains after each of its own groups.
    map_drain(output);
    table(records, facts, output);
    output.Pending += "</section>\n</main>\n<script>\n" + std::string(MAP_PAGE_JS) + "</script>\n</body>\n</html>\n";
}

}  // namespace hc
