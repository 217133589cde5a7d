// The input is taken a round at a time, so that memory stays within the
// plan whatever the input's size. In each round, three steps: every piece
// encodes its part side by side, keeping views of its trees over its first
// positions and marking where its items begin; then every piece but the last
// encodes on past its boundary, side by side again, comparing its trees with
// the next piece's views; then, in order, each piece's items go out from
// where the one before joined it. The round's first piece is exact (the
// whole stream's start, or the piece that ended the round before exact); a
// piece joined by an exact one is exact from the join; after a boundary
// never proven, the piece before it encodes the rest of the round itself.
// The piece that ends a round exact goes on into the next as its first.
//
// Why equal trees prove the rest: the trees' shape after each insertion
// depends only on the bytes and the shape before, not on which strings the
// parse codes, and every match is read off the trees (docs/design.md).

#include "lzss/split_encoder.h"

#include "internal/encoder_tables.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace hc {
namespace {

// Where a piece keeps views of its trees: every VIEW_STEP input positions
// from its start, over its first REACH_MAX positions at most. A proof costs
// the distance to the first view the trees agree on, so a finer step costs
// memory (24.5 KB a view) and a coarser one encodes more twice.
constexpr std::int64_t VIEW_STEP = 32 << 10;
constexpr std::int64_t REACH_MAX = std::int64_t{2} << 20;
constexpr std::int64_t MOST_VIEWS = REACH_MAX / VIEW_STEP + 1;
// A piece shorter than this would start before the one before it.
constexpr std::int64_t PIECE_LEAST = 4 * RING_SIZE;
// The input is read in blocks of this size, as a file's transfer reads it,
// so that a read that fails fails at the same byte.
constexpr std::int32_t READ_BLOCK = 1 << 16;
// Past a round's end the encoders read at most two lookaheads ahead; the
// round reads a block more than that.
constexpr std::int64_t ROUND_TAIL = 2 * MAX_MATCH + READ_BLOCK;

// The most stream a piece's own part and its proof can make: 9 bytes for
// every 8 of input.
std::int64_t most_piece_stream(std::int64_t piece_length) {
    return (piece_length + RING_SIZE + REACH_MAX + ROUND_TAIL) / 8 * 9 + 64;
}

struct Piece {
    std::int64_t start = 0;  // the part of the input this piece is for: [start, end)
    std::int64_t end = 0;
    std::int64_t from = 0;   // where its stream's first item begins
    std::int64_t reach = 0;  // its views and item marks cover [start, start + reach)
    LzssEncoderPtr encoder;
    SpanCursor cursor;
    std::vector<unsigned char> stream;  // its items' groups, from its first item on
    std::vector<TreeView> views;        // at start + j * VIEW_STEP
    std::vector<std::uint64_t> item_starts;  // one bit a position of the reach
    std::int64_t joined_at = -1;  // where the next piece's items are taken from
};

// The stream's groups made again from the pieces' items, so that a piece's
// items fall into the whole stream's groups of eight.
struct Packer {
    CodeGroup group{};
    ByteSink sink = nullptr;
    void* sink_context = nullptr;
    std::int64_t written = 0;
    bool refused = false;  // the sink failed: the rest is of no use

    void start() { start_group(group); }
    void flush() {
        if (group.count > 1) {
            if (sink(sink_context, group.bytes, group.count) < 0) refused = true;
            written += group.count;
        }
        start();
    }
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
};

struct Split {
    SplitSource source;
    SplitPlan plan;
    TaskRunner runner;
    // The round's input, not set to zero first: nothing reads a byte of it
    // before it is read in, and zeroing megabytes was a pass over them for
    // nothing (12% of a split's samples on a file of runs).
    std::unique_ptr<unsigned char[]> bytes;
    std::int64_t room = 0;             // how many bytes it holds
    std::int64_t at = 0;               // the input position of bytes[0]
    std::int64_t filled = 0;           // bytes read into bytes
    bool input_ended = false;
    bool read_failed = false;
    bool input_failed_now = false;  // the encoder going on alone met the failed read
    std::vector<Piece> pieces;
    int count = 0;  // pieces this round
    // After a round that proved none of its boundaries, so many rounds are
    // encoded by one piece alone, twice as many after each such round: data
    // whose trees never agree costs the pieces' work once, not every round.
    std::int64_t rounds_alone = 0;
    std::int64_t alone_next = 1;
    Packer packer;
    SplitFigures figures;
};

int keep_bytes(void* context, const unsigned char* bytes, std::int32_t count) {
    auto& piece = *static_cast<Piece*>(context);
    // Reserved for the most a piece makes; memory runs out here never.
    assert(piece.stream.size() + static_cast<std::size_t>(count) <= piece.stream.capacity());
    piece.stream.insert(piece.stream.end(), bytes, bytes + count);
    return 0;
}

// Walks groups of items, each item with the input position it begins at.
template <typename Each>
const unsigned char* walk_items(const unsigned char* at, const unsigned char* end, std::int64_t& left,
                                std::int64_t& position, Each each) {
    while (left > 0 && at < end) {
        const unsigned flags = *at++;
        for (int bit = 0; bit < 8 && left > 0 && at < end; ++bit, --left) {
            const bool literal = (flags >> bit) & 1;
            const std::int64_t length = literal ? 1 : (at[1] >> 4) + MIN_MATCH;
            if (!each(at, literal, position)) return at;
            at += literal ? 1 : 2;
            position += length;
        }
    }
    return at;
}

// The encoder going on alone hands its groups straight to the packer: the
// items of a group are as many as its bytes hold.
int repack_group(void* context, const unsigned char* bytes, std::int32_t count) {
    auto& split = *static_cast<Split*>(context);
    // A failed read ends the input where the whole stream's would have met
    // it: what the encoder makes after that is not written, as it would not be.
    if (split.input_failed_now) return -1;
    std::int64_t left = INT64_MAX;
    std::int64_t position = 0;
    walk_items(bytes, bytes + count, left, position, [&](const unsigned char* item, bool literal, std::int64_t) {
        split.packer.add(item, literal);
        return true;
    });
    return split.packer.refused ? -1 : 0;
}

// The first piece met the failed read. The items it coded before are the
// whole stream's before the failure, the ones in its group begun too: those
// go to the packer, whose groups are the whole stream's; the packer's group
// begun is never written, as the whole stream's would not be.
std::int32_t input_failed_here(void* context, std::int32_t, const unsigned char**) {
    auto& split = *static_cast<Split*>(context);
    CodeGroup& begun = split.pieces[0].cursor.group;
    repack_group(&split, begun.bytes, begun.count);
    start_group(begun);
    split.input_failed_now = true;
    return 0;
}

// Hands on piece's items that begin in [from, to), the group it has begun
// flushed first.
void pass_items(Split& split, Piece& piece, std::int64_t from, std::int64_t to) {
    span_flush(*piece.encoder, piece.cursor);
    std::int64_t left = piece.cursor.items;
    std::int64_t position = piece.from;
    walk_items(piece.stream.data(), piece.stream.data() + piece.stream.size(), left, position,
               [&](const unsigned char* item, bool literal, std::int64_t begins) {
                   if (begins >= to) return false;
                   if (begins >= from) split.packer.add(item, literal);
                   return true;
               });
}

// --- The round's input

const unsigned char* byte_at(Split& split, std::int64_t position) {
    return split.bytes.get() + (position - split.at);
}

const unsigned char* bytes_end(Split& split) { return split.bytes.get() + split.filled; }

// Reads on, a block at a time, until the input up to until is in, or it ended or failed.
void read_until(Split& split, std::int64_t until) {
    while (!split.input_ended && !split.read_failed && split.at + split.filled < until) {
        assert(split.filled + READ_BLOCK <= split.room);
        const std::int32_t got = split.source.read(split.source.context, split.bytes.get() + split.filled, READ_BLOCK);
        if (got < 0) split.read_failed = true;
        if (got <= 0) split.input_ended = true;
        if (got > 0) split.filled += got;
    }
}

// Moves what the first piece has not read yet, and what lies after it, to
// the front of the buffer.
void start_round_input(Split& split, Piece& first) {
    // A piece that met the input's end within the round's tail has read all.
    const std::int64_t keep_from = first.encoder->input_ended
                                       ? split.at + split.filled
                                       : split.at + span_read(*first.encoder, split.bytes.get());
    const std::int64_t kept = split.at + split.filled - keep_from;
    std::memmove(split.bytes.get(), byte_at(split, keep_from), static_cast<std::size_t>(kept));
    split.at = keep_from;
    split.filled = kept;
}

// --- The three steps of a round

bool marked(const Piece& piece, std::int64_t at) {
    const auto bit = static_cast<std::size_t>(at - piece.start);  // within the reach, a few MiB
    return (piece.item_starts[bit / 64] >> (bit % 64)) & 1;
}

std::int64_t keep_view(void* context, const LzssEncoder& encoder, std::int64_t position) {
    auto& piece = *static_cast<Piece*>(context);
    assert(piece.views.size() < piece.views.capacity());
    piece.views.emplace_back();
    view_trees(encoder, piece.views.back());
    const std::int64_t next = position + VIEW_STEP;
    return next < piece.start + piece.reach ? next : INT64_MAX;
}

bool mark_item(void* context, std::int64_t at) {
    auto& piece = *static_cast<Piece*>(context);
    const auto bit = static_cast<std::size_t>(at - piece.start);
    piece.item_starts[bit / 64] |= std::uint64_t{1} << (bit % 64);
    return false;
}

// The first piece goes on from where it stands; the others start afresh a
// ring before their parts.
void encode_own_part(void* context, int index) {
    auto& split = *static_cast<Split*>(context);
    Piece& piece = split.pieces[static_cast<std::size_t>(index)];
    SpanWatch watch;
    watch.stop_at = piece.end;
    watch.context = &piece;
    if (index > 0) {
        span_start(*piece.encoder, piece.cursor, byte_at(split, piece.from), bytes_end(split), piece.from, keep_bytes,
                   &piece);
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
    assert(j < catch_up.next.views.size());
    if (trees_match_view(encoder, catch_up.next.views[j])) {
        // From here on the two encode alike: the first item both begin joins them.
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
    if (first >= next.start + static_cast<std::int64_t>(next.views.size()) * VIEW_STEP) return;
    watch.event_at = first;
    if (first == frontier) watch.event_at = compare_view(&catch_up, *piece.encoder, first);
    span_encode(*piece.encoder, piece.cursor, watch);
}

// The exact piece hands on its items from emit_from, then goes on alone to
// until, its groups straight to the packer.
void go_on_alone(Split& split, Piece& piece, std::int64_t emit_from, std::int64_t until) {
    pass_items(split, piece, emit_from, INT64_MAX);
    piece.encoder->sink = repack_group;
    piece.encoder->sink_context = &split;
    SpanWatch watch;
    watch.stop_at = until;
    span_encode(*piece.encoder, piece.cursor, watch);
    // Everything past its own part, its proof that failed included.
    split.figures.alone += std::max<std::int64_t>(0, std::min(piece.cursor.item_at, split.at + split.filled) - piece.end);
    span_flush(*piece.encoder, piece.cursor);
    piece.stream.clear();
    piece.cursor.items = 0;
    piece.encoder->sink = keep_bytes;
    piece.encoder->sink_context = &piece;
}

void plan_round(Split& split, std::int64_t round_start) {
    const std::int64_t input_end = split.at + split.filled;
    std::int64_t length = split.plan.piece_length;
    int count = split.plan.pieces;
    if (split.rounds_alone > 0) {
        --split.rounds_alone;
        count = 1;
    }
    const bool last = split.input_ended && input_end - round_start <= count * length;
    if (last) {
        // What is left, in as few pieces as hold it at the plan's length: the
        // last round's pieces are no longer than the plan's but for the tail
        // a round reads past its end.
        const std::int64_t rest = input_end - round_start;
        count = static_cast<int>(std::clamp<std::int64_t>((rest + length - 1) / length, 1, count));
        length = rest / count;
    }
    split.count = count;
    for (int i = 0; i < count; ++i) {
        Piece& piece = split.pieces[static_cast<std::size_t>(i)];
        piece.start = round_start + i * length;
        piece.end = last && i + 1 == count ? INT64_MAX : piece.start + length;
        piece.joined_at = -1;
        if (i == 0) continue;
        piece.from = piece.start - RING_SIZE;
        piece.reach = std::min(REACH_MAX, length);
        piece.stream.clear();
        piece.views.clear();
        std::fill(piece.item_starts.begin(), piece.item_starts.end(), 0);
    }
}

// Runs one round; the piece that ends it exact becomes the first piece.
void run_round(Split& split) {
    const int count = split.count;
    split.runner.run(split.runner.context, count, encode_own_part, &split);
    if (count > 1) split.runner.run(split.runner.context, count - 1, catch_up_with_next, &split);
    split.figures.rounds += 1;
    split.figures.boundaries += count - 1;

    std::int64_t from = split.pieces[0].from;
    int i = 0;
    if (count > 1 && split.pieces[0].joined_at < 0) {
        split.rounds_alone = split.alone_next;
        split.alone_next *= 2;
    } else if (count > 1) {
        split.alone_next = 1;
    }
    for (; i + 1 < count; ++i) {
        Piece& piece = split.pieces[static_cast<std::size_t>(i)];
        if (piece.joined_at < 0) break;
        split.figures.joined += 1;
        split.figures.encoded_twice += piece.joined_at - piece.end;
        pass_items(split, piece, from, piece.joined_at);
        from = piece.joined_at;
    }
    // Its items before from were the piece before's to give.
    Piece& exact = split.pieces[static_cast<std::size_t>(i)];
    if (i + 1 < count) {
        go_on_alone(split, exact, from, split.pieces[static_cast<std::size_t>(count) - 1].end);
    } else {
        pass_items(split, exact, from, INT64_MAX);
    }
    for (int j = 0; j < count; ++j) split.pieces[static_cast<std::size_t>(j)].stream.clear();
    exact.cursor.items = 0;
    exact.from = exact.cursor.item_at;
    if (i != 0) {
        std::swap(split.pieces[0].encoder, exact.encoder);
        std::swap(split.pieces[0].cursor, exact.cursor);
        std::swap(split.pieces[0].from, exact.from);
        split.pieces[0].encoder->sink_context = &split.pieces[0];
    }
}

void take_memory(Split& split) {
    const SplitPlan& plan = split.plan;
    split.room = plan.pieces * plan.piece_length + ROUND_TAIL + READ_BLOCK;
    split.bytes = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(split.room));
    split.pieces.resize(static_cast<std::size_t>(plan.pieces));
    for (int i = 0; i < plan.pieces; ++i) {
        Piece& piece = split.pieces[static_cast<std::size_t>(i)];
        piece.encoder = make_lzss_encoder();
        piece.stream.reserve(static_cast<std::size_t>(most_piece_stream(plan.piece_length)));
        piece.views.reserve(static_cast<std::size_t>(MOST_VIEWS));
        piece.item_starts.assign(static_cast<std::size_t>(REACH_MAX / 64 + 1), 0);
    }
}

// The input ended in a failed read: the exact piece encodes what came before
// it alone, as the whole stream would have to the failure.
void end_at_failed_read(Split& split, Piece& first, bool started) {
    if (!started) {
        span_start(*first.encoder, first.cursor, byte_at(split, 0), bytes_end(split), 0, keep_bytes, &first);
        first.from = 0;
    }
    span_input(*first.encoder, first.encoder->input_next, bytes_end(split));
    first.encoder->source = input_failed_here;
    first.encoder->source_context = &split;
    go_on_alone(split, first, first.from, INT64_MAX);
}

}  // namespace

SplitPlan plan_split(std::int64_t size, int cores, std::int64_t memory) {
    for (int pieces = static_cast<int>(std::min<std::int64_t>(cores, size / SPLIT_PIECE_MIN)); pieces >= 2; --pieces) {
        const SplitPlan least{pieces, SPLIT_PIECE_MIN};
        if (split_memory(least) > memory) continue;
        // As long as memory allows, up to an even share of the input: fewer
        // rounds, fewer proofs.
        std::int64_t low = SPLIT_PIECE_MIN;
        std::int64_t high = std::max(low, (size + pieces - 1) / pieces);
        while (low < high) {
            const std::int64_t middle = low + (high - low + 1) / 2;
            if (split_memory({pieces, middle}) <= memory) low = middle;
            else high = middle - 1;
        }
        return {pieces, low};
    }
    return {1, 0};
}

std::int64_t split_memory(const SplitPlan& plan) {
    if (plan.pieces < 2) return 0;
    const std::int64_t per_piece = static_cast<std::int64_t>(sizeof(LzssEncoder)) + most_piece_stream(plan.piece_length) +
                                   MOST_VIEWS * static_cast<std::int64_t>(sizeof(TreeView)) + REACH_MAX / 8;
    return plan.pieces * per_piece + plan.pieces * plan.piece_length + ROUND_TAIL + READ_BLOCK;
}

bool encode_split(SplitSource source, const SplitPlan& plan, TaskRunner runner, ByteSink sink, void* sink_context,
                  SplitOutcome& outcome) {
    outcome = SplitOutcome{};
    if (plan.pieces < 2 || plan.piece_length < PIECE_LEAST) return false;
    Split split;
    split.source = source;
    split.plan = plan;
    split.runner = runner;
    try {
        take_memory(split);
    } catch (const std::bad_alloc&) {
        return false;
    }
    split.packer.sink = sink;
    split.packer.sink_context = sink_context;
    split.packer.start();

    Piece& first = split.pieces[0];
    std::int64_t round_start = 0;
    bool started = false;
    while (!split.packer.refused) {
        read_until(split, round_start + plan.pieces * plan.piece_length + ROUND_TAIL);
        if (split.read_failed) {
            end_at_failed_read(split, first, started);
            break;
        }
        if (!started) {
            span_start(*first.encoder, first.cursor, byte_at(split, 0), bytes_end(split), 0, keep_bytes, &first);
            first.from = 0;
            started = true;
        } else {
            span_input(*first.encoder, first.encoder->input_next, bytes_end(split));
        }
        plan_round(split, round_start);
        run_round(split);
        if (span_ended(first.cursor)) break;
        round_start = first.cursor.item_at;
        start_round_input(split, first);
        span_input(*first.encoder, byte_at(split, split.at), bytes_end(split));
    }
    if (!split.read_failed) split.packer.flush();
    outcome.written = split.packer.written;
    outcome.read_failed = split.read_failed;
    outcome.figures = split.figures;
    return true;
}

}  // namespace hc
