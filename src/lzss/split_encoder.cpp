// Three rounds: every piece encodes its part side by side, keeping views of
// its trees over its first positions and marking where its items begin; then
// every piece but the last encodes on past its boundary, side by side again,
// comparing its trees with the next piece's views; then, in order, each
// piece's items go out from where the one before joined it. The first piece
// is the whole stream's start, so it is exact; a piece joined by an exact
// one is exact from the join; a piece whose boundary was never proven
// encodes the rest itself. Why equal trees prove the rest: the trees' shape
// after each insertion depends only on the bytes and the shape before, not
// on which strings the parse codes, and every match is read off the trees.

#include "lzss/split_encoder.h"

#include "internal/encoder_tables.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <vector>

namespace hc {
namespace {

// Where a piece keeps views of its trees: every VIEW_STEP input positions
// from its start, over its first REACH_MAX positions at most. A proof costs
// the distance to the first view the trees agree on, so a finer step costs
// memory (24.5 KB a view) and a coarser one encodes more twice.
constexpr std::int64_t VIEW_STEP = 64 << 10;
constexpr std::int64_t REACH_MAX = std::int64_t{4} << 20;

struct Piece {
    std::int64_t start = 0;  // the part of the input this piece is for: [start, end)
    std::int64_t end = 0;
    std::int64_t from = 0;   // where it starts encoding: a ring before start
    std::int64_t reach = 0;  // its views and item marks cover [start, start + reach)
    LzssEncoderPtr encoder;
    SpanCursor cursor;
    std::vector<unsigned char> stream;  // its items' groups, from its first item on
    std::vector<TreeView> views;        // at start + j * VIEW_STEP
    std::vector<std::uint64_t> item_starts;  // one bit a position of the reach
    std::int64_t joined_at = -1;  // where the next piece's items are taken from
    std::int64_t proven_at = -1;  // where its trees first equalled the next piece's
    bool out_of_memory = false;
};

struct Split {
    const unsigned char* input;
    std::int64_t size;
    std::vector<Piece> pieces;
};

int keep_bytes(void* context, const unsigned char* bytes, std::int32_t count) {
    auto& piece = *static_cast<Piece*>(context);
    try {
        piece.stream.insert(piece.stream.end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        piece.out_of_memory = true;
        return -1;
    }
    return 0;
}

bool marked(const Piece& piece, std::int64_t at) {
    const auto bit = static_cast<std::size_t>(at - piece.start);  // within the reach, a few MiB
    return (piece.item_starts[bit / 64] >> (bit % 64)) & 1;
}

std::int64_t keep_view(void* context, const LzssEncoder& encoder, std::int64_t position) {
    auto& piece = *static_cast<Piece*>(context);
    try {
        piece.views.emplace_back();
    } catch (const std::bad_alloc&) {
        piece.out_of_memory = true;
        return INT64_MAX;
    }
    view_trees(encoder, piece.views.back());
    const std::int64_t next = position + VIEW_STEP;
    return next < piece.start + piece.reach ? next : INT64_MAX;
}

bool mark_item(void* context, std::int64_t at) {
    auto& piece = *static_cast<Piece*>(context);
    const auto bit = static_cast<std::size_t>(at - piece.start);  // within the reach, a few MiB
    piece.item_starts[bit / 64] |= std::uint64_t{1} << (bit % 64);
    return false;
}

void encode_own_part(void* context, int index) {
    auto& split = *static_cast<Split*>(context);
    Piece& piece = split.pieces[static_cast<std::size_t>(index)];
    span_start(*piece.encoder, piece.cursor, split.input, split.size, piece.from, keep_bytes, &piece);
    SpanWatch watch;
    watch.stop_at = piece.end;
    watch.context = &piece;
    if (index > 0) {
        watch.event_at = piece.start;
        watch.on_position = keep_view;
        watch.items_from = piece.start;
        watch.items_to = piece.start + piece.reach;
        watch.on_item = mark_item;
    }
    span_encode(*piece.encoder, piece.cursor, watch);
}

// A piece encoding on into the next one's part, and what it compares with.
struct CatchUp {
    Piece& piece;
    const Piece& next;
    SpanWatch& watch;
};

std::int64_t compare_view(void* context, const LzssEncoder& encoder, std::int64_t position) {
    auto& catch_up = *static_cast<CatchUp*>(context);
    const auto j = static_cast<std::size_t>((position - catch_up.next.start) / VIEW_STEP);
    assert(j < catch_up.next.views.size() && position == catch_up.next.start + static_cast<std::int64_t>(j) * VIEW_STEP);
    if (trees_match_view(encoder, catch_up.next.views[j])) {
        // From here on the two encode alike: the first item both begin joins them.
        catch_up.piece.proven_at = position;
        catch_up.watch.items_from = position;
        return INT64_MAX;
    }
    return j + 1 < catch_up.next.views.size() ? position + VIEW_STEP : INT64_MAX;
}

bool join_item(void* context, std::int64_t at) {
    auto& catch_up = *static_cast<CatchUp*>(context);
    if (!marked(catch_up.next, at)) return false;
    catch_up.piece.joined_at = at;
    return true;
}

void catch_up_with_next(void* context, int index) {
    auto& split = *static_cast<Split*>(context);
    Piece& piece = split.pieces[static_cast<std::size_t>(index)];
    const Piece& next = split.pieces[static_cast<std::size_t>(index) + 1];
    if (next.views.empty() || span_ended(piece.cursor)) return;
    SpanWatch watch;
    CatchUp catch_up{piece, next, watch};
    watch.context = &catch_up;
    watch.stop_at = next.start + next.reach;
    watch.items_to = next.start + next.reach;
    watch.on_item = join_item;
    watch.on_position = compare_view;
    // The trees hold the string at the next item's start already: a view at
    // that very position is compared now, views before it are passed.
    const std::int64_t frontier = piece.cursor.item_at;
    std::int64_t first = next.start;
    while (first < frontier) first += VIEW_STEP;
    const auto views = static_cast<std::int64_t>(next.views.size());
    if (first >= next.start + views * VIEW_STEP) return;
    watch.event_at = first;
    if (first == frontier) watch.event_at = compare_view(&catch_up, *piece.encoder, first);
    span_encode(*piece.encoder, piece.cursor, watch);
}

// The stream's groups made again from the pieces' items, so that a piece's
// items fall into the whole stream's groups of eight.
struct Packer {
    CodeGroup group;
    ByteSink sink;
    void* sink_context;
    std::int64_t written = 0;

    void add(const unsigned char* item, bool literal) {
        if (literal) {
            group.bytes[0] = static_cast<unsigned char>(group.bytes[0] | group.flag_mask);
            group.bytes[group.count++] = item[0];
        } else {
            group.bytes[group.count++] = item[0];
            group.bytes[group.count++] = item[1];
        }
        group.flag_mask = (group.flag_mask << 1) & 0xFF;
        if (group.flag_mask == 0) flush();
    }
    void flush() {
        if (group.count > 1) {
            sink(sink_context, group.bytes, group.count);
            written += group.count;
        }
        group.bytes[0] = 0;
        group.flag_mask = 1;
        group.count = 1;
    }
};

// Hands on piece's items that begin in [from, to).
void pass_items(const Piece& piece, std::int64_t from, std::int64_t to, Packer& packer) {
    const unsigned char* at = piece.stream.data();
    std::int64_t left = piece.cursor.items;
    std::int64_t position = piece.from;
    while (left > 0 && position < to) {
        const unsigned flags = *at++;
        for (int bit = 0; bit < 8 && left > 0 && position < to; ++bit, --left) {
            const bool literal = (flags >> bit) & 1;
            const std::int64_t length = literal ? 1 : (at[1] >> 4) + MIN_MATCH;
            if (position >= from) packer.add(at, literal);
            at += literal ? 1 : 2;
            position += length;
        }
    }
}

}  // namespace

int split_pieces(std::int64_t size, int cores) {
    const std::int64_t most = size / SPLIT_PIECE_MIN;
    return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(cores, most)));
}

std::int64_t split_memory(std::int64_t size, int pieces) {
    const std::int64_t views = std::min(REACH_MAX, size) / VIEW_STEP + 1;
    const std::int64_t per_piece = static_cast<std::int64_t>(sizeof(LzssEncoder)) +
                                   views * static_cast<std::int64_t>(sizeof(TreeView)) + REACH_MAX / 8;
    // A stream is at most 9/8 of its input; the piece encoding the rest alone
    // after a boundary never proven may hold all of it.
    return pieces * per_piece + size / 8 * 9 + 2 * REACH_MAX;
}

bool encode_split(const unsigned char* input, std::int64_t size, int pieces, TaskRunner runner, ByteSink sink,
                  void* sink_context, std::int64_t& written, SplitFigures* figures) {
    written = 0;
    Split split{input, size, {}};
    const int count = std::max(1, pieces);
    try {
        split.pieces.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            Piece& piece = split.pieces[static_cast<std::size_t>(i)];
            piece.start = size * i / count;
            piece.end = size * (i + 1) / count;
            piece.from = std::max<std::int64_t>(0, piece.start - RING_SIZE);
            piece.reach = std::min(REACH_MAX, piece.end - piece.start);
            piece.encoder = make_lzss_encoder();
            piece.stream.reserve(static_cast<std::size_t>((piece.end - piece.start) / 2));
            if (i > 0) {
                piece.views.reserve(static_cast<std::size_t>(piece.reach / VIEW_STEP + 1));
                piece.item_starts.assign(static_cast<std::size_t>(piece.reach / 64 + 1), 0);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }

    runner.run(runner.context, count, encode_own_part, &split);
    if (count > 1) runner.run(runner.context, count - 1, catch_up_with_next, &split);

    // The pieces taken: each up to where the next one joined it; after a
    // boundary never proven, that piece, exact, encodes the rest alone.
    SplitFigures found;
    found.pieces = count;
    int taken = 0;
    while (taken < count) {
        Piece& piece = split.pieces[static_cast<std::size_t>(taken++)];
        if (taken == count) break;
        if (piece.joined_at >= 0) {
            ++found.joined;
            found.encoded_twice += piece.joined_at - piece.end;
            continue;
        }
        found.alone += size - piece.cursor.item_at;
        SpanWatch to_the_end;
        span_encode(*piece.encoder, piece.cursor, to_the_end);
        break;
    }
    for (int i = 0; i < taken; ++i) span_flush(*split.pieces[static_cast<std::size_t>(i)].encoder, split.pieces[static_cast<std::size_t>(i)].cursor);
    for (const Piece& piece : split.pieces)
        if (piece.out_of_memory) return false;

    Packer packer{{}, sink, sink_context};
    packer.flush();
    std::int64_t from = 0;
    for (int i = 0; i < taken; ++i) {
        const Piece& piece = split.pieces[static_cast<std::size_t>(i)];
        const std::int64_t to = i + 1 < taken ? piece.joined_at : INT64_MAX;
        pass_items(piece, from, to, packer);
        from = to;
    }
    packer.flush();
    written = packer.written;
    if (figures != nullptr) *figures = found;
    return true;
}

}  // namespace hc
