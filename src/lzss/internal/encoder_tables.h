// The encoder's tables and tree steps: the codec's own, and seen besides by
// the test kit's checks (not by the rest of the program, whose modules see
// only the codec's public headers). What the tables hold and the rules they
// keep are set out at the top of lzss_encoder.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lzss/lzss_encoder.h"
#include "ordered_index.h"
#include "string_key.h"

namespace hc {

inline constexpr std::int32_t GUARD_SIZE = MAX_MATCH - 1;  // 17
// "No node": past every ring position; also the tree's scratch entry.
inline constexpr std::int32_t NO_NODE = RING_SIZE;
inline constexpr std::int32_t ROOT_SLOTS = 256;
// tree[ROOT_BASE + c].right is the root of the tree of strings that begin
// with byte c.
inline constexpr std::int32_t ROOT_BASE = RING_SIZE + 1;
// The encoder hands its positions and its "none" to the index as they are.
static_assert(INDEX_POSITIONS == RING_SIZE && NO_ENTRY == NO_NODE, "the index's entries are the ring's positions");

// Ring positions, root slots or NO_NODE, all below 2^16.
using TreeLink = std::uint16_t;

// One node of the search trees: bytes 1 to 4 of its string (big-endian) and
// both links, in 8 bytes, aligned so that no node straddles two cache lines.
struct alignas(8) TreeNode {
    std::uint32_t prefix;
    TreeLink left;
    TreeLink right;
};

enum class TreeStep { Insert, Remove };

// A recent insertion into a tree of long descents, and a string that followed
// it in the tree's order (when bounded). No string of the tree lies between
// the two while the finger is kept, so the node is the predecessor of any new
// string ordered between them: the new string hangs right below it, or left
// below its successor, and its descent can stop as soon as it meets the
// longest match those two neighbours allow.
struct Finger {
    StringKey string;
    StringKey successor;
    TreeLink node;
    bool bounded;
};

inline constexpr int FINGERS = 2;

// How many groups of eight items apart the encoder reckons whether keeping
// strings' neighbours in order pays.
inline constexpr std::int32_t RECKONING_GROUPS = 512;

struct LzssEncoder {
    std::int32_t output_count = 0;
    unsigned char ring[RING_SIZE + GUARD_SIZE];
    std::int32_t best_pos = 0;
    std::int32_t best_len = 0;
    // For the checks of tests and fuzzers: whether best_pos and best_len are
    // what the plain descent would report. The index leaves a match that is
    // not coded unsearched (only the last string of a coded match has its
    // match coded), and clears this; it is set again before each step a
    // check follows. The position of a match too short to be coded is not
    // searched either, whatever this says. It stays off the hot path: only
    // an insertion through an index writes it, out of line, where the store
    // costs nothing beside the index's own work; the main loop never does.
    bool match_searched = true;
    TreeNode tree[ROOT_BASE + ROOT_SLOTS];
    TreeLink parent[RING_SIZE + 1];
    std::int32_t run_root = NO_NODE;
    // Per tree: whether it is deep and searched through its ordered index
    // (then the index and the tree change together); how many of its
    // insertions are left before it is next checked for having turned
    // shallow again; and how many insertions apart those checks are, a
    // number that doubles whenever the tree turns deep again, so that a tree
    // that keeps changing its mind is not indexed over and over.
    unsigned char indexed[ROOT_SLOTS];
    // Per tree not indexed: whether its last descent was long (a chain,
    // mostly), so that the next one is walked with predicted branches and
    // cut short by a finger where one holds.
    unsigned char long_descents[ROOT_SLOTS];
    // Per tree of long descents, the fingers of its latest insertions, newest
    // first; emptied when a tree turns long, as insertions before did not
    // keep them up to date.
    Finger fingers[ROOT_SLOTS][FINGERS];
    unsigned char finger_count[ROOT_SLOTS];
    std::uint16_t until_check[ROOT_SLOTS];
    std::uint16_t check_every[ROOT_SLOTS];
    OrderedIndex index;
    // Where an insertion through an index searches from: the string it left
    // for the insertion at finger_for, likely to lie next to that one in its
    // tree's order; else one of the last two strings inserted into the tree.
    std::int32_t finger = 0;
    std::int32_t finger_for = NO_NODE;
    TreeLink last_inserted[ROOT_SLOTS][2];  // the last, then the one before
    // Where the index's clock starts again; tests set it low to make the
    // restart happen in a short input.
    IndexBirth clock_end = INDEX_CLOCK_END;
    void* source_context = nullptr;
    void* sink_context = nullptr;
    ByteSource source = nullptr;
    ByteSink sink = nullptr;
    // The run of input bytes the source handed out, taken from next to end;
    // given_back: bytes left untaken when the sink failed; input_ended: the
    // source said so.
    const unsigned char* input_next = nullptr;
    const unsigned char* input_end = nullptr;
    std::int32_t given_back = 0;
    bool input_ended = false;
    // When set, encode calls it after every insertion and removal of the
    // string at position, so that tests and fuzzers can check the trees step
    // by step.
    void (*after_step)(void* context, const LzssEncoder& encoder, TreeStep step, std::int32_t position) = nullptr;
    void* step_context = nullptr;
    // Per position in a tree, the strings just before and just after it in
    // its tree's order (NO_NODE at either end; entry NO_NODE is scratch), so
    // that a string found to lie between two neighbours takes its place
    // without a descent. Kept only while keep_neighbours is set (then for
    // every position in a tree): only data whose items are long has strings
    // to place that way, and keeping them up costs random bytes about a
    // tenth. Every so many items (until_reckoning groups) the share of
    // matches among them (told by the bytes written since reckoned_at) turns
    // the keeping on, and the strings placed beside their neighbours since
    // (placed_beside, placed_at_reckoning) keep it on or turn it off, for
    // paused_for reckonings then (next_pause the time after).
    struct Neighbours {
        TreeLink before;
        TreeLink after;
    } neighbours[RING_SIZE + 1];
    bool keep_neighbours = false;
    std::int32_t until_reckoning = 0;
    std::int32_t reckoned_at = 0;
    std::int64_t placed_at_reckoning = 0;
    std::int32_t paused_for = 0;
    std::int32_t next_pause = 0;
    // How many groups apart the reckonings are; tests set it low to make the
    // keeping start and stop in a short input.
    std::int32_t reckoning_groups = RECKONING_GROUPS;
    // How many strings took their place beside their neighbours.
    std::int64_t placed_beside = 0;
};

// The group being built: a flag byte and up to eight items.
struct CodeGroup {
    unsigned char bytes[1 + 8 * 2];
    unsigned flag_mask;
    std::int32_t count;
};

// An empty group: its flag byte, no items yet.
inline void start_group(CodeGroup& group) {
    group.bytes[0] = 0;
    group.flag_mask = 1;
    group.count = 1;
}

// The key of the last string the main loop inserted, kept to make the next
// string's key from when that string follows it: shifted by one byte, with
// the new last byte. The main loop has stored the bytes of the window one at
// a time just before; an 8-byte load across such stores would have to wait
// for them to complete, where a one-byte load takes its byte from its store.
struct RollingKey {
    StringKey key;
    std::size_t next;  // the position whose key follows from key
};

// --- An input held in memory, encoded from any of its positions, in steps
// that stop and go on: what encoding one input in pieces side by side needs.
// Input position i lies at ring position (RING_START + i) mod RING_SIZE, as
// in a whole stream, so that a piece's matches name the ring positions the
// whole stream's name.

// Where a span's encoding stands between its steps.
struct SpanCursor {
    std::int64_t item_at = 0;  // the input position of the next item
    std::int64_t items = 0;    // items coded so far
    std::size_t write_pos = 0;
    std::size_t coding_pos = 0;
    std::int32_t lookahead_len = 0;
    CodeGroup group{};
    RollingKey rolling{};
};

// What a step of a span watches for, and where it stops.
struct SpanWatch {
    // The step stops before coding the first item that starts at or past this.
    std::int64_t stop_at = INT64_MAX;
    // Right after the string at this input position went into its tree,
    // on_position is called; it returns the next such position.
    std::int64_t event_at = INT64_MAX;
    std::int64_t (*on_position)(void* context, const LzssEncoder& encoder, std::int64_t position) = nullptr;
    // Before coding each item that starts in [items_from, items_to), on_item
    // is called; true stops the step before that item.
    std::int64_t items_from = INT64_MAX;
    std::int64_t items_to = INT64_MAX;
    bool (*on_item)(void* context, std::int64_t item_at) = nullptr;
    void* context = nullptr;
};

// Starts encoding the input from position from, whose bytes lie from next
// to end, into sink, as a whole stream of the input would encode it from
// there, but with search trees that hold no string from before from (a
// whole stream's, when from is 0). The input ends at end, unless span_input
// gives more before the encoding gets there.
void span_start(LzssEncoder& encoder, SpanCursor& cursor, const unsigned char* next, const unsigned char* end,
                std::int64_t from, ByteSink sink, void* sink_context);
// The input from the next byte the encoder has not read on, now lying from
// next to end (the same bytes moved, and more after them).
void span_input(LzssEncoder& encoder, const unsigned char* next, const unsigned char* end);
// How far past next the encoder has read.
std::int64_t span_read(const LzssEncoder& encoder, const unsigned char* next);
// Encodes on until the watch stops it or the input ends.
void span_encode(LzssEncoder& encoder, SpanCursor& cursor, SpanWatch& watch);
inline bool span_ended(const SpanCursor& cursor) { return cursor.lookahead_len == 0; }
// Hands the group begun to the sink, its unused flags 0: the last group of
// a stream, or the end of a piece's items.
void span_flush(LzssEncoder& encoder, SpanCursor& cursor);

// Which string hangs where in the search trees, and nothing else of the
// encoder's state: the same input and equal views at one position make the
// same matches from there on, whatever shortcuts either encoder took.
// About 24.5 KB.
struct TreeView {
    TreeLink parent[RING_SIZE];
    TreeLink left[RING_SIZE];   // NO_NODE for a position in no tree
    TreeLink right[RING_SIZE];  // likewise
    TreeLink roots[ROOT_SLOTS];
};
void view_trees(const LzssEncoder& encoder, TreeView& view);
bool trees_match_view(const LzssEncoder& encoder, const TreeView& view);

void tree_insert(LzssEncoder& encoder, std::int32_t r);
void tree_remove(LzssEncoder& encoder, std::int32_t p);

// Empties the trees and the ring, as encode does before each stream.
void reset_tables(LzssEncoder& encoder);

}  // namespace hc
