/*
 * Maps the byte offsets of a destination onto rows of a fixed drawing width and tracks which bytes
 * are already covered. grid_for picks the bytes per row; pieces_of, point_at and widened turn
 * offsets into row pieces in drawing units; row_top places each row, in the order
 * put_written_rows_first may set. Cells split every row into equal cells, so overlaps are counted
 * per cell: count_cells marks each stretch, counted turns the marks into totals, and most_in reads
 * the peak.
 */
#include "internal/page_geometry.h"

#include <cmath>
#include <iterator>

namespace hc::page {

std::vector<Stretch> covered_part(const Coverage& covered, std::int64_t first, std::int64_t end) {
    std::vector<Stretch> parts;
    // upper_bound skips stretches that start at or before first, so step back one when the
    // previous stretch still reaches past first; each part is clipped to [first, end).
    auto it = covered.upper_bound(first);
    if (it != covered.begin() && std::prev(it)->second > first) --it;
    for (; it != covered.end() && it->first < end; ++it)
        parts.push_back({std::max(it->first, first), std::min(it->second, end)});
    return parts;
}

void cover(Coverage& covered, std::int64_t first, std::int64_t end) {
    auto it = covered.upper_bound(first);
    // The >= and the <= below also merge stretches that only touch: {0,4} then cover(4,8) leaves
    // one {0,8}.
    if (it != covered.begin() && std::prev(it)->second >= first) --it;
    while (it != covered.end() && it->first <= end) {
        first = std::min(first, it->first);
        end = std::max(end, it->second);
        it = covered.erase(it);
    }
    covered.emplace(first, end);
}

Grid grid_for(std::int64_t extent) {
    Grid grid;
    // Extent is at least 1 so an empty destination still gets one row; RowBytes only doubles,
    // first toward SMALL_ROW_BYTES, then until the rows fit MAX_ROWS.
    grid.Extent = std::max<std::int64_t>(extent, 1);
    while (grid.RowBytes < grid.Extent && grid.RowBytes < SMALL_ROW_BYTES) grid.RowBytes *= 2;
    while ((grid.Extent + grid.RowBytes - 1) / grid.RowBytes > MAX_ROWS) grid.RowBytes *= 2;
    grid.Rows = (grid.Extent + grid.RowBytes - 1) / grid.RowBytes;
    return grid;
}

double units(const Grid& grid, std::int64_t bytes) {
    return static_cast<double>(bytes) * ROW_WIDTH / static_cast<double>(grid.RowBytes);
}

std::vector<Piece> pieces_of(const Grid& grid, std::int64_t first, std::int64_t end) {
    std::vector<Piece> pieces;
    const std::int64_t limit = grid.Rows * grid.RowBytes;
    // Bytes outside the grid are dropped. With RowBytes 4, first 2 and end 7 give row 0 bytes 2–4
    // and row 1 bytes 0–3, each converted to units.
    first = std::clamp<std::int64_t>(first, 0, limit);
    end = std::clamp<std::int64_t>(end, 0, limit);
    while (first < end) {
        std::int64_t row = first / grid.RowBytes;
        std::int64_t start = row * grid.RowBytes;
        std::int64_t stop = std::min(end, start + grid.RowBytes);
        pieces.push_back({row, units(grid, first - start), units(grid, stop - start)});
        first = stop;
    }
    return pieces;
}

// A point between bytes; past the last row it stands at that row's end.
Piece point_at(const Grid& grid, std::int64_t position) {
    // Clamping to the last row's end keeps a point at the destination's end on the drawing.
    if (position >= grid.Rows * grid.RowBytes) return {grid.Rows - 1, ROW_WIDTH, ROW_WIDTH};
    position = std::max<std::int64_t>(position, 0);
    std::int64_t row = position / grid.RowBytes;
    double x = units(grid, position - row * grid.RowBytes);
    return {row, x, x};
}

Piece widened(const Piece& piece) {
    if (piece.To - piece.From >= MIN_WIDTH) return piece;
    // Pieces narrower than MIN_WIDTH grow around their centre, then shift so they stay inside the
    // row.
    double from = std::clamp((piece.From + piece.To - MIN_WIDTH) / 2, 0.0, ROW_WIDTH - MIN_WIDTH);
    return {piece.Row, from, from + MIN_WIDTH};
}

double row_top(const Grid& grid, std::int64_t row) {
    // An empty Slot means rows sit in their natural order.
    const std::int64_t slot = grid.Slot.empty() || row >= grid.Rows ? row : grid.Slot[static_cast<std::size_t>(row)];
    return TOP + static_cast<double>(slot) * PITCH;
}

void put_written_rows_first(Grid& grid, const std::vector<bool>& written) {
    // written needs one entry per row; written rows take the first slots in their own order, the
    // rest follow.
    grid.Slot.assign(static_cast<std::size_t>(grid.Rows), 0);
    std::int64_t next = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (std::int64_t row = 0; row < grid.Rows; ++row)
            if (written[static_cast<std::size_t>(row)] == (pass == 0)) grid.Slot[static_cast<std::size_t>(row)] = next++;
    grid.Written = 0;
    for (bool was : written) grid.Written += was ? 1 : 0;
    // Already in order: nothing moves, and no line says that rows did.
    bool moved = false;
    for (std::int64_t row = 0; row < grid.Rows; ++row) moved = moved || grid.Slot[static_cast<std::size_t>(row)] != row;
    if (!moved) {
        grid.Slot.clear();
        grid.Written = -1;
    }
}

Cells cells_of(const Grid& grid) {
    Cells cells;
    // The last cell may run past ROW_WIDTH; piece_of_cells clips it.
    cells.PerRow = static_cast<std::int64_t>(std::ceil(ROW_WIDTH / CELL));
    cells.Count = grid.Rows * cells.PerRow;
    return cells;
}

// The cell a byte lies in, counted across the rows.
std::int64_t cell_at(const Grid& grid, const Cells& cells, std::int64_t position) {
    // Positions are clamped to the last byte; the min below catches a byte whose units land on the
    // row's end.
    position = std::clamp<std::int64_t>(position, 0, grid.Rows * grid.RowBytes - 1);
    const std::int64_t row = position / grid.RowBytes;
    const auto in_row = static_cast<std::int64_t>(units(grid, position - row * grid.RowBytes) / CELL);
    return row * cells.PerRow + std::min(in_row, cells.PerRow - 1);
}

// The cells from the first byte of a stretch to its last (an empty one: the
// cell of its point).
std::pair<std::int64_t, std::int64_t> cells_covered(const Grid& grid, const Cells& cells, std::int64_t first,
                                                    std::int64_t size) {
    const std::int64_t from = cell_at(grid, cells, first);
    return {from, size > 0 ? cell_at(grid, cells, first + size - 1) : from};
}

Piece piece_of_cells(const Cells& cells, std::int64_t from, std::int64_t to) {
    // to is read on from's row, so both cells must share a row.
    const std::int64_t row = from / cells.PerRow;
    return {row, static_cast<double>(from - row * cells.PerRow) * CELL,
            std::min(static_cast<double>(to - row * cells.PerRow + 1) * CELL, ROW_WIDTH)};
}

// How many stretches cover each cell.
std::vector<std::int64_t> counted(std::vector<std::int64_t> starts) {
    for (std::size_t c = 1; c < starts.size(); ++c) starts[c] += starts[c - 1];
    return starts;
}

void count_cells(std::vector<std::int64_t>& starts, std::int64_t from, std::int64_t to) {
    // A difference array of Count+1 entries: count_cells(1,2) on five cells gives [0,1,0,-1,0],
    // which counted turns into [0,1,1,0,0].
    ++starts[static_cast<std::size_t>(from)];
    --starts[static_cast<std::size_t>(to + 1)];
}

std::int64_t most_in(const std::vector<std::int64_t>& values, std::int64_t from, std::int64_t to) {
    // from and to are inclusive, and from must not pass to.
    return *std::max_element(values.begin() + static_cast<std::ptrdiff_t>(from),
                             values.begin() + static_cast<std::ptrdiff_t>(to + 1));
}

}  // namespace hc::page
