// The encoder's tables and tree steps: the codec's own, and seen besides by
// the test kit's checks (not by the rest of the program, whose modules see
// only the codec's public headers). What the tables hold and the rules they
// keep are set out at the top of lzss_encoder.cpp.
#pragma once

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
};

void tree_insert(LzssEncoder& encoder, std::int32_t r);
void tree_remove(LzssEncoder& encoder, std::int32_t p);

// Empties the trees and the ring, as encode does before each stream.
void reset_tables(LzssEncoder& encoder);

}  // namespace hc
