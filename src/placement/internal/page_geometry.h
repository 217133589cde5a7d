// The page's geometry: how the destination is cut into rows of a drawing,
// where a stretch of bytes lies on them, and, for a page at scale, the cells
// that many writes are painted into. Numbers only; the markup that draws
// them is map_page.cpp's. Seen by the placement module alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace hc::page {

// The drawing, in SVG user units: rows of a power-of-two number of bytes,
// each ROW_WIDTH wide. A region narrower than MIN_WIDTH is drawn that wide;
// small regions whose middles share a CELL are drawn as one mark.
constexpr double ROW_WIDTH = 1024;
constexpr double LEFT = 84;   // room for each row's first offset
constexpr double RIGHT = 14;
constexpr double TOP = 30;    // room for the ruler
constexpr double PITCH = 48;  // from one row to the next, with two lines for labels
constexpr double BAND = 20;   // a row's height
constexpr double MIN_WIDTH = 3;
constexpr double CELL = 6;
constexpr std::int64_t MAX_ROWS = 64;
// Files up to this size are drawn at this row width, so that small ones
// get a few rows rather than dozens.
constexpr std::int64_t SMALL_ROW_BYTES = 256;
struct Stretch {
    std::int64_t First = 0;
    std::int64_t End = 0;
};

// Disjoint stretches by start: the bytes data was placed in so far.
using Coverage = std::map<std::int64_t, std::int64_t>;

// The parts of first..end that the coverage holds.
std::vector<Stretch> covered_part(const Coverage& covered, std::int64_t first, std::int64_t end);
void cover(Coverage& covered, std::int64_t first, std::int64_t end);

// How the destination is cut into rows, and the order they are drawn in:
// the rows a command wrote in first, then those that only fill in what the
// build left untouched, so that the page's first screen shows what changed.
struct Grid {
    std::int64_t Extent = 1;
    std::int64_t RowBytes = 16;
    std::int64_t Rows = 1;
    std::vector<std::int64_t> Slot;  // by row: where it is drawn; empty: in order
    std::int64_t Written = -1;       // the rows written in, drawn first; -1: all drawn in order
};

Grid grid_for(std::int64_t extent);

// Part of a region within one row, in units from the row's start.
struct Piece {
    std::int64_t Row = 0;
    double From = 0;
    double To = 0;
};

double units(const Grid& grid, std::int64_t bytes);
std::vector<Piece> pieces_of(const Grid& grid, std::int64_t first, std::int64_t end);
// A point between bytes; past the last row it stands at that row's end.
Piece point_at(const Grid& grid, std::int64_t position);
// At least MIN_WIDTH wide, about the same middle.
Piece widened(const Piece& piece);
double row_top(const Grid& grid, std::int64_t row);

// Draws the rows written in first: written holds, by row, whether a command
// wrote in it.
void put_written_rows_first(Grid& grid, const std::vector<bool>& written);

// --- The destination in cells, for a page at scale

struct Cells {
    std::int64_t PerRow = 0;
    std::int64_t Count = 0;
};

Cells cells_of(const Grid& grid);
// The cell a byte lies in, counted across the rows.
std::int64_t cell_at(const Grid& grid, const Cells& cells, std::int64_t position);
// The cells from the first byte of a stretch to its last (an empty one: the
// cell of its point).
std::pair<std::int64_t, std::int64_t> cells_covered(const Grid& grid, const Cells& cells, std::int64_t first,
                                                    std::int64_t size);
Piece piece_of_cells(const Cells& cells, std::int64_t from, std::int64_t to);

// Paints each cell with the last of the stretches that covers it: the one
// that lies on top. Cells once painted are skipped, so each is painted once.
class TopPainter {
  public:
    explicit TopPainter(std::int64_t count) : Next(static_cast<std::size_t>(count) + 1), Top(static_cast<std::size_t>(count), -1) {
        for (std::size_t i = 0; i < Next.size(); ++i) Next[i] = static_cast<std::int64_t>(i);
    }
    // Stretches are given from the last to the first.
    void paint(std::int64_t from, std::int64_t to, std::int64_t what) {
        for (std::int64_t c = find(from); c <= to; c = find(c)) {
            Top[static_cast<std::size_t>(c)] = what;
            Next[static_cast<std::size_t>(c)] = c + 1;
        }
    }
    const std::vector<std::int64_t>& top() const { return Top; }

  private:
    std::int64_t find(std::int64_t c) {
        while (Next[static_cast<std::size_t>(c)] != c) {
            Next[static_cast<std::size_t>(c)] = Next[static_cast<std::size_t>(Next[static_cast<std::size_t>(c)])];
            c = Next[static_cast<std::size_t>(c)];
        }
        return c;
    }
    std::vector<std::int64_t> Next;
    std::vector<std::int64_t> Top;
};

// How many stretches cover each cell, from the counts of their starts.
std::vector<std::int64_t> counted(std::vector<std::int64_t> starts);
void count_cells(std::vector<std::int64_t>& starts, std::int64_t from, std::int64_t to);

// Runs of cells within a drawing row that show the same thing.
template <typename Draw>
void each_run(const Cells& cells, const std::vector<std::int64_t>& top, Draw draw) {
    for (std::int64_t row_start = 0; row_start < cells.Count; row_start += cells.PerRow) {
        const std::int64_t row_end = row_start + cells.PerRow;
        for (std::int64_t c = row_start; c < row_end;) {
            const std::int64_t what = top[static_cast<std::size_t>(c)];
            std::int64_t end = c + 1;
            while (end < row_end && top[static_cast<std::size_t>(end)] == what) ++end;
            if (what >= 0) draw(c, end - 1, what);
            c = end;
        }
    }
}

std::int64_t most_in(const std::vector<std::int64_t>& values, std::int64_t from, std::int64_t to);

}  // namespace hc::page
