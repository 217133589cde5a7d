// The encoder's match finder: a binary search tree per first byte over the
// strings of the window, walked the way the plain algorithm walks it but
// faster. Everything below reaches exactly the places and matches the plain
// walk reaches, so the streams are the same byte for byte.
//
// Words used below:
// - string: the 18 bytes from a ring position; byte 0 names its tree, bytes
//   1 to 17 order it within the tree.
// - descent: the walk from a tree's root to a new string's place, comparing
//   the new string with each node met (a visit).
// - deep: a tree whose last descent took more than DEEP_DESCENT visits; it is
//   searched through its ordered index instead of by descents.
// - long descent: more than LONG_DESCENT visits; the tree's next descent is
//   walked with predicted branches (it is mostly a chain).
// - finger: a string near the new one in its tree's order, from which the
//   index searches for the new string's place.
// - birth, clock: a node's age in its tree, as the index numbers it, and the
//   next number to give (ordered_index.h).
// - coded: an insertion whose match will be written as the next item; only
//   its match's position must be searched.
// - run root: the root that took an equal root's place with a one-visit
//   descent; while the bytes go on repeating, the next string takes its
//   place without a descent.
//
// The tables (LzssEncoder in internal/encoder_tables.h):
// - ring: the window, then a copy of its first 17 bytes, so that the 18
//   bytes of any string lie side by side.
// - tree: per ring position in a tree, one 8-byte record: bytes 1 to 4 of
//   its string (big-endian) and both links, so that one load brings all one
//   step of a descent needs. Entry NO_NODE (4096) is scratch that
//   branch-free code writes instead of branching; it is never a node.
//   Entries ROOT_BASE + c are root slots: the tree of the strings that begin
//   with byte c hangs from tree[ROOT_BASE + c].right.
// - parent: per ring position, its parent (a position or a root slot), or
//   NO_NODE for a position in no tree.
// Within a tree the strings are in strict order of bytes 1 to 17: a string
// that meets an equal one on its descent takes its place (the newer wins).
// Of equally long matches the one met first on the descent is kept. Only
// the match of the last string a coded item spans is coded, and a match
// shorter than MIN_MATCH is coded as a literal: the index searches for a
// match's position only when it is coded and long enough.
//
// The shortcuts and the rules they keep:
// - indexed[c]: tree c is deep, and searched through its ordered index
//   (ordered_index.h), which holds the same strings in the same order with
//   the ages their nodes have in the tree: it names the match a descent
//   would find and the place it would end at in O(log n), and the tree is
//   changed at that place exactly as the descent would change it. Why the
//   index's answers are the descent's is argued in ordered_index.cpp. The
//   place is searched from a finger: the string one byte after the last
//   insertion's neighbour, or one of the two strings last inserted into the
//   tree; the cost then grows with the distance from the finger, not with
//   the size of the tree.
// - long_descents[c]: tree c's last descent was long: the next one is walked
//   with branches, whose turns the processor foresees in a chain. Other
//   trees turn at random: a descent loads both children before it knows the
//   direction and picks one without a branch.
// - run_root: while it is still the root, at r - 1, and the 19 bytes from
//   r - 1 are one value, the string at r equals the root's: it takes the
//   root's place with no descent at all (the run shortcut). A deep tree never
//   has a run root: the descent that turns a tree deep, and every insertion
//   through the index, leave none.
// - neighbours: a string whose match is not coded needs its place only, and
//   the place is fixed by its two neighbours in its tree's order: it hangs
//   at the free link between them (the lower one's right, else the upper
//   one's left), or takes the place of an equal string, wherever a descent
//   came from. When the string one byte before has a neighbour n, the string
//   at n + 1 is tried: two comparisons show whether the new string lies next
//   to it. Every step that changes a tree keeps the neighbours up to date
//   while keep_neighbours is set; the tree checks of the tests compare them
//   with the trees' order. Not in a tree of long descents (its fingers must
//   see every insertion) nor a deep one (its index must).
//
// Invariants are asserted in debug builds (the sanitizers' among them), not
// in release ones: positions below RING_SIZE, links to positions, root slots
// or NO_NODE only.

#include "lzss/lzss_encoder.h"

#include "internal/encoder_tables.h"
#include "internal/string_key.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace hc {
namespace {

// Indices as wide as a pointer, so that no sign extension sits between one
// load of a descent and the next.
using Index = std::size_t;

constexpr Index NO_LINK = NO_NODE;
constexpr Index RING_MASK = RING_SIZE - 1;
// A descent that visits more nodes than this turns its tree deep: from then
// on the tree is searched through its ordered index. A deep tree is checked
// every so many insertions (FIRST_CHECK at first, twice as many each time it
// turns deep again, up to LAST_CHECK), and turns shallow again when the next
// string would be placed within SHALLOW_DESCENT visits.
constexpr int DEEP_DESCENT = 128;
// A tree whose last descent visited more nodes than this is walked with
// branches, as a chain's turns are foreseen.
constexpr int LONG_DESCENT = 32;
constexpr int SHALLOW_DESCENT = 64;
constexpr std::uint16_t FIRST_CHECK = 64;
constexpr std::uint16_t LAST_CHECK = 16384;
// At every reckoning (RECKONING_GROUPS groups of eight items apart), strings'
// neighbours in order start being kept when at least one item in
// KEEP_FROM_EVERY was a match (a string placed beside its neighbours is one
// inside a match), and stop being kept when fewer strings than one in
// PLACED_FROM_EVERY items were placed so: in runs of one byte the strings
// inside matches mostly take the root's place with no search at all. Then
// they are not kept again for PAUSE_FIRST reckonings, twice as many after
// each such stop, up to PAUSE_LAST.
constexpr std::int32_t KEEP_FROM_EVERY = 4;
constexpr std::int32_t PLACED_FROM_EVERY = 2;
constexpr std::int32_t PAUSE_FIRST = 1;
constexpr std::int32_t PAUSE_LAST = 64;


// A sink that fails may end the input (a file's transfer stops reading): the
// rest of the run is handed back, so that the source can say whether it goes on.
inline __attribute__((always_inline)) void flush_group(LzssEncoder& encoder, CodeGroup& group) {
    if (encoder.sink(encoder.sink_context, group.bytes, group.count) < 0) {
        encoder.given_back += static_cast<std::int32_t>(encoder.input_end - encoder.input_next);
        encoder.input_end = encoder.input_next;
    }
    encoder.output_count += group.count;
}

// The next input byte once the run handed out is used up: from a new run, or
// -1 at the input's end.
__attribute__((noinline)) int next_run_byte(LzssEncoder& encoder) {
    if (encoder.input_ended) return -1;
    const unsigned char* bytes = nullptr;
    const std::int32_t count = encoder.source(encoder.source_context, encoder.given_back, &bytes);
    encoder.given_back = 0;
    if (count <= 0) {
        encoder.input_ended = true;
        encoder.input_next = encoder.input_end = nullptr;
        return -1;
    }
    encoder.input_next = bytes + 1;
    encoder.input_end = bytes + count;
    return bytes[0];
}

// Sets every string's neighbours in order from the trees as they stand.
void link_all_neighbours(LzssEncoder& encoder) {
    TreeLink pending[RING_SIZE];
    for (std::int32_t t = 0; t < ROOT_SLOTS; ++t) {
        std::size_t previous = NO_NODE;
        int waiting = 0;
        std::size_t v = encoder.tree[ROOT_BASE + t].right;
        while (v != NO_NODE || waiting > 0) {
            for (; v != NO_NODE; v = encoder.tree[v].left) pending[waiting++] = static_cast<TreeLink>(v);
            v = pending[--waiting];
            encoder.neighbours[v].before = static_cast<TreeLink>(previous);
            encoder.neighbours[previous].after = static_cast<TreeLink>(v);
            previous = v;
            v = encoder.tree[v].right;
        }
        encoder.neighbours[previous].after = NO_NODE;
    }
}

// Whether enough of the items since the last reckoning were matches for
// strings' neighbours to be worth keeping; they are set anew when the
// keeping starts. A group of eight items takes nine bytes and one more a
// match, so the bytes written count the matches.
__attribute__((noinline)) void reckon_items(LzssEncoder& encoder) {
    const std::int32_t items = encoder.reckoning_groups * 8;
    const std::int32_t matches = encoder.output_count - encoder.reckoned_at - 9 * encoder.reckoning_groups;
    bool keep = false;
    if (encoder.keep_neighbours) {
        keep = (encoder.placed_beside - encoder.placed_at_reckoning) * PLACED_FROM_EVERY >= items;
        if (!keep) {
            encoder.paused_for = encoder.next_pause;
            encoder.next_pause = std::min(2 * encoder.next_pause, PAUSE_LAST);
        }
    } else if (encoder.paused_for > 0) {
        --encoder.paused_for;
    } else {
        keep = matches * KEEP_FROM_EVERY >= items;
        if (keep) link_all_neighbours(encoder);
    }
    encoder.keep_neighbours = keep;
    encoder.reckoned_at = encoder.output_count;
    encoder.placed_at_reckoning = encoder.placed_beside;
    encoder.until_reckoning = encoder.reckoning_groups;
}

// The next input byte (0 to 255), or -1 once the input has ended.
inline __attribute__((always_inline)) int next_byte(LzssEncoder& encoder) {
    if (__builtin_expect(encoder.input_next == encoder.input_end, 0)) return next_run_byte(encoder);
    return *encoder.input_next++;
}

inline __attribute__((always_inline)) void code_item(LzssEncoder& encoder, CodeGroup& group, Index coding_pos) {
    if (encoder.best_len < MIN_MATCH) {
        encoder.best_len = 1;
        group.bytes[0] = static_cast<unsigned char>(group.bytes[0] | group.flag_mask);
        group.bytes[group.count++] = encoder.ring[coding_pos];
    } else {
        std::int32_t p = (encoder.best_pos - RING_START) & (RING_SIZE - 1);
        group.bytes[group.count++] = static_cast<unsigned char>(p & 0xFF);
        group.bytes[group.count++] =
            static_cast<unsigned char>(((p >> 8) & 0x0F) | ((encoder.best_len - MIN_MATCH) << 4));
    }
    group.flag_mask = (group.flag_mask << 1) & 0xFF;
    if (group.flag_mask == 0) {
        flush_group(encoder, group);
        start_group(group);
        if (--encoder.until_reckoning == 0) reckon_items(encoder);
    }
}

// A tree node as one 64-bit value, laid out as TreeNode lies in memory on a
// little-endian host, the only kind the programs are built for.
static_assert(sizeof(TreeNode) == 8);
static_assert(std::endian::native == std::endian::little, "tree nodes are read as little-endian words");
constexpr int PREFIX_SHIFT = 0;
constexpr int LEFT_SHIFT = 32;
constexpr int RIGHT_SHIFT = 48;

// A link goes to a ring position, a root slot or NO_NODE.
[[maybe_unused]] bool is_link(Index p) { return p < static_cast<Index>(ROOT_BASE + ROOT_SLOTS); }

std::uint64_t load_node(const LzssEncoder& encoder, Index p) {
    assert(is_link(p));
    std::uint64_t node;
    std::memcpy(&node, &encoder.tree[p], sizeof node);
    return node;
}

// One 8-byte store, so that the next 8-byte load of the node is forwarded
// from it instead of waiting for several smaller stores.
void store_node(LzssEncoder& encoder, Index p, std::uint64_t node) {
    assert(is_link(p));
    std::memcpy(&encoder.tree[p], &node, sizeof node);
}

std::uint64_t make_node(std::uint32_t prefix, Index left, Index right) {
    return (std::uint64_t{prefix} << PREFIX_SHIFT) | (std::uint64_t{left} << LEFT_SHIFT) |
           (std::uint64_t{right} << RIGHT_SHIFT);
}

std::uint32_t prefix_of(std::uint64_t node) { return static_cast<std::uint32_t>(node >> PREFIX_SHIFT); }

// The right child when greater is 1, the left one when it is 0, without a branch.
Index child_of(std::uint64_t node, unsigned greater) {
    const int shift = LEFT_SHIFT + static_cast<int>(greater) * (RIGHT_SHIFT - LEFT_SHIFT);
    return static_cast<Index>((node >> shift) & 0xFFFF);
}

// Bytes 1 to 17 of the string being inserted, loaded once for the whole
// descent, and bytes 1-4 once more on their own for the nodes' prefixes.
struct InsertKey : StringKey {
    std::uint32_t prefix;
};

InsertKey insert_key(const StringKey& key) { return {key, static_cast<std::uint32_t>(key.first >> 32)}; }

// The main loop's keys, rolled on from the last one where they can be.
struct RolledKeys {
    const LzssEncoder& encoder;
    RollingKey& rolling;

    StringKey operator()(Index r) const {
        assert(r < static_cast<Index>(RING_SIZE));
        const StringKey& key = rolling.key;
        rolling.key = rolling.next == r ? StringKey{(key.first << 8) | (key.second >> 56), (key.second << 8) | key.last,
                                                    encoder.ring[r + KEY_LENGTH - 1]}
                                        : string_key(&encoder.ring[r]);
        rolling.next = (r + 1) & RING_MASK;
        return rolling.key;
    }
};

// The keys of insertions outside the main loop, loaded whole.
struct LoadedKeys {
    const LzssEncoder& encoder;

    StringKey operator()(Index r) const {
        assert(r < static_cast<Index>(RING_SIZE));
        return string_key(&encoder.ring[r]);
    }
};

// Sets the right link when greater is 1 and the left one when it is 0. The
// side is picked by address, not by a branch: it is as good as random.
void set_child(LzssEncoder& encoder, Index p, unsigned greater, Index child) {
    assert(is_link(p) && is_link(child) && greater <= 1);
    constexpr std::size_t left_at = offsetof(TreeNode, left);
    constexpr std::size_t step = offsetof(TreeNode, right) - left_at;
    const TreeLink link = static_cast<TreeLink>(child);
    std::memcpy(reinterpret_cast<unsigned char*>(&encoder.tree[p]) + left_at + greater * step, &link, sizeof link);
}

// r goes in order between lower and upper, either of which may be NO_NODE
// (then the scratch entry takes the write).
void link_between(LzssEncoder& encoder, Index r, Index lower, Index upper) {
    encoder.neighbours[r] = {static_cast<TreeLink>(lower), static_cast<TreeLink>(upper)};
    encoder.neighbours[lower].after = static_cast<TreeLink>(r);
    encoder.neighbours[upper].before = static_cast<TreeLink>(r);
}

// A new leaf right below p comes just after p in order; left below p, just
// before it.
void attach_leaf(LzssEncoder& encoder, Index p, unsigned greater, Index r) {
    assert(r < static_cast<Index>(RING_SIZE) && p < static_cast<Index>(RING_SIZE));
    set_child(encoder, p, greater, r);
    encoder.parent[r] = static_cast<TreeLink>(p);
    if (!encoder.keep_neighbours) return;
    // Both loaded, then picked from without a branch: the side is as good as
    // random.
    const Index below = encoder.neighbours[p].before;
    const Index above = encoder.neighbours[p].after;
    const Index mask = 0 - static_cast<Index>(greater);
    const Index lower = (p & mask) | (below & ~mask);
    const Index upper = (above & mask) | (p & ~mask);
    link_between(encoder, r, lower, upper);
}

// Replaces node p by node r in p's place in its tree. Their strings are
// equal, so r takes p's record as it is, prefix included.
inline __attribute__((always_inline)) void replace_node(LzssEncoder& encoder, Index p, Index r) {
    assert(p < static_cast<Index>(RING_SIZE) && r < static_cast<Index>(RING_SIZE));
    const Index up = encoder.parent[p];
    const std::uint64_t node = load_node(encoder, p);
    encoder.parent[r] = static_cast<TreeLink>(up);
    store_node(encoder, r, node);
    encoder.parent[child_of(node, 0)] = static_cast<TreeLink>(r);
    encoder.parent[child_of(node, 1)] = static_cast<TreeLink>(r);
    if (encoder.tree[up].right == p)
        encoder.tree[up].right = static_cast<TreeLink>(r);
    else
        encoder.tree[up].left = static_cast<TreeLink>(r);
    encoder.parent[p] = NO_NODE;
    if (encoder.keep_neighbours) link_between(encoder, r, encoder.neighbours[p].before, encoder.neighbours[p].after);
}

// Where one insertion's descent ended up.
struct Descent {
    Index best_pos;
    std::int32_t best_len;
    int visits;
};

// Of equally long matches the node met first wins, so only a longer one
// replaces the best so far.
void keep_longer(Descent& descent, const StringOrder& found, Index p) {
    const bool longer = found.length > descent.best_len;
    descent.best_len = longer ? found.length : descent.best_len;
    descent.best_pos = longer ? p : descent.best_pos;
}

// For trees whose descents turn at random: both children's records are
// loaded before the direction is known, and the direction picks one of them
// without a branch, so a turn costs no misprediction.
inline __attribute__((always_inline)) Descent descend_unpredictable(LzssEncoder& encoder, const InsertKey& key, Index p,
                                                                    std::uint64_t node, Index r) {
    Descent descent{static_cast<Index>(encoder.best_pos), 0, 0};
    for (;;) {
        ++descent.visits;
        const std::uint64_t left = load_node(encoder, child_of(node, 0));
        const std::uint64_t right = load_node(encoder, child_of(node, 1));
        // Mostly the first four bytes differ already: the record alone
        // decides, and no full match is possible.
        const std::uint32_t prefix = prefix_of(node);
        StringOrder found;
        if (__builtin_expect(key.prefix != prefix, 1)) {
            found = {1 + std::countl_zero(key.prefix ^ prefix) / 8, key.prefix > prefix};
        } else {
            found = compare_key(key, &encoder.ring[p]);
            if (found.length == MAX_MATCH) {
                // The newest of two equal strings takes the older one's place.
                keep_longer(descent, found, p);
                replace_node(encoder, p, r);
                return descent;
            }
        }
        keep_longer(descent, found, p);
        const Index next = child_of(node, found.greater);
        if (next == NO_LINK) {
            attach_leaf(encoder, p, found.greater, r);
            return descent;
        }
        p = next;
        node = found.greater ? right : left;
    }
}

// For trees whose last descent was long, mostly chains: the processor
// predicts the turns and runs ahead along the links, which a branch-free
// descent, waiting for each comparison, cannot. Notes the last node where
// the descent turned left: the new string's successor in the tree's order.
// Stops short at the first node that matches stop_length bytes, when no node
// can match more (a finger said so): then cut_short, and the string is not
// placed yet.
inline __attribute__((always_inline)) Descent descend_predictable(LzssEncoder& encoder, const InsertKey& key, Index p,
                                                                  Index r, std::int32_t stop_length, Index& successor,
                                                                  bool& cut_short) {
    Descent descent{static_cast<Index>(encoder.best_pos), 0, 0};
    successor = NO_LINK;
    cut_short = false;
    for (;;) {
        ++descent.visits;
        const StringOrder found = compare_key(key, &encoder.ring[p]);
        keep_longer(descent, found, p);
        if (found.length == MAX_MATCH) {
            replace_node(encoder, p, r);
            return descent;
        }
        if (found.length >= stop_length) {
            cut_short = true;
            return descent;
        }
        if (!found.greater) successor = p;
        const Index next = found.greater ? encoder.tree[p].right : encoder.tree[p].left;
        if (next == NO_LINK) {
            attach_leaf(encoder, p, found.greater, r);
            return descent;
        }
        p = next;
    }
}

// Where a new string goes when a finger's node is its predecessor: below that
// node on the right, or below the successor on the left; and the successor's
// string when one is known.
struct FingerHold {
    Index parent;
    unsigned greater;
    bool bounded;
    StringKey successor;
};

// Whether a finger of tree t holds the new string: its node still holds the
// finger's string and comes before the new one, and no string of the tree
// lies between them.
bool finger_holds(const LzssEncoder& encoder, Index t, const Finger& finger, const StringKey& wanted,
                  FingerHold& hold) {
    const Index node = finger.node;
    if (encoder.parent[node] == NO_NODE || encoder.ring[node] != t) return false;
    if (!same_key(string_key(&encoder.ring[node]), finger.string)) return false;
    if (!compare_keys(wanted, finger.string).greater) return false;
    Index below = encoder.tree[node].right;
    if (below == NO_LINK) {
        // The node has no right child: the new string hangs there, as long
        // as it comes before the successor noted for the finger.
        if (finger.bounded && compare_keys(wanted, finger.successor).greater) return false;
        hold = {node, 1, finger.bounded, finger.successor};
        return true;
    }
    // The node gained a right subtree (it took the place of a removed
    // successor): the successor is now the leftmost node of that subtree.
    while (encoder.tree[below].left != NO_NODE) below = encoder.tree[below].left;
    const StringKey successor = string_key(&encoder.ring[below]);
    if (compare_keys(wanted, successor).greater) return false;
    hold = {below, 0, true, successor};
    return true;
}

// After a new string went into tree t: it is the new successor of every
// finger it follows, and becomes the newest finger.
void keep_fingers(LzssEncoder& encoder, Index t, const StringKey& added, Index r, bool bounded,
                  const StringKey& successor) {
    Finger* fingers = encoder.fingers[t];
    const int count = encoder.finger_count[t];
    for (int i = 0; i < count; ++i) {
        if (!compare_keys(added, fingers[i].string).greater) continue;
        if (fingers[i].bounded && compare_keys(added, fingers[i].successor).greater) continue;
        fingers[i].successor = added;
        fingers[i].bounded = true;
    }
    for (int i = std::min(count, FINGERS - 1); i > 0; --i) fingers[i] = fingers[i - 1];
    fingers[0] = {added, successor, static_cast<TreeLink>(r), bounded};
    encoder.finger_count[t] = static_cast<unsigned char>(std::min(count + 1, FINGERS));
}

// An insertion into a tree of long descents: when a finger holds, no node on
// the way can match more bytes than the closer of the finger's two
// neighbours does, so the descent stops at the first node that matches that
// many, and the string hangs where the finger said. Kept out of line: it is
// long, and its descents are long too.
__attribute__((noinline)) Descent insert_fingered(LzssEncoder& encoder, Index t, const InsertKey& key, Index root,
                                                  Index r, bool& cut_short) {
    const StringKey& wanted = key;
    Index successor = NO_LINK;
    for (int i = 0; i < encoder.finger_count[t]; ++i) {
        FingerHold hold;
        if (!finger_holds(encoder, t, encoder.fingers[t][i], wanted, hold)) continue;
        std::int32_t most = compare_keys(wanted, encoder.fingers[t][i].string).length;
        if (hold.bounded) most = std::max(most, compare_keys(wanted, hold.successor).length);
        const Descent descent = descend_predictable(encoder, key, root, r, most, successor, cut_short);
        if (cut_short) attach_leaf(encoder, hold.parent, hold.greater, r);
        // A string that took an equal one's place leaves the strings as they were.
        if (descent.best_len < MAX_MATCH) keep_fingers(encoder, t, wanted, r, hold.bounded, hold.successor);
        return descent;
    }
    const Descent descent = descend_predictable(encoder, key, root, r, MAX_MATCH + 1, successor, cut_short);
    if (descent.best_len < MAX_MATCH) {
        const bool bounded = successor != NO_LINK;
        keep_fingers(encoder, t, wanted, r, bounded, bounded ? string_key(&encoder.ring[successor]) : StringKey{});
    }
    return descent;
}

// Whether the new string at r lies next to c in its tree's order, and if so
// puts it there: c's place when the two are equal, else between c and its
// neighbour on r's side, at the free link between the two (the lower one's
// right, or else the upper one's left), where a descent would end too.
bool place_beside(LzssEncoder& encoder, Index r, const StringKey& key, Index c) {
    const StringOrder order = compare_key(key, &encoder.ring[c]);
    if (order.length == MAX_MATCH) {
        replace_node(encoder, c, r);
        return true;
    }
    const Index other = order.greater ? encoder.neighbours[c].after : encoder.neighbours[c].before;
    if (other != NO_LINK) {
        const StringOrder beyond = compare_key(key, &encoder.ring[other]);
        if (beyond.length == MAX_MATCH) {
            replace_node(encoder, other, r);
            return true;
        }
        if (beyond.greater == order.greater) return false;
    }
    const Index lower = order.greater ? c : other;
    const Index upper = order.greater ? other : c;
    if (lower != NO_LINK && encoder.tree[lower].right == NO_LINK)
        attach_leaf(encoder, lower, 1, r);
    else
        attach_leaf(encoder, upper, 0, r);
    return true;
}

// The place of a string whose match is not coded (it lies inside a match
// being coded), found without a descent where it can be: a neighbour of the
// string one byte before, moved on one byte, is mostly a neighbour of the
// new string too (text, records and tables: about four times in five). Only
// the place is wanted, and the place alone does not depend on the way there.
// false leaves the string to a descent.
__attribute__((noinline)) bool place_by_neighbours(LzssEncoder& encoder, Index t, Index r, const StringKey& key) {
    const Index previous = (r - 1) & RING_MASK;
    if (encoder.parent[previous] == NO_NODE) return false;
    for (const Index neighbour : {encoder.neighbours[previous].before, encoder.neighbours[previous].after}) {
        if (neighbour == NO_LINK) continue;
        const Index c = (neighbour + 1) & RING_MASK;
        if (c == r || encoder.parent[c] == NO_NODE || encoder.ring[c] != t) continue;
        if (place_beside(encoder, r, key, c)) {
            ++encoder.placed_beside;
            return true;
        }
    }
    return false;
}

// Whether the string at r equals the string at r - 1, the root: then the
// descent would stop at the root with a full match. True when the 19 bytes
// from r - 1 are all the same. The last of them was stored just before, one
// byte wide: it is read on its own, since a wider load across it would wait
// for the store to complete instead of taking the byte from it.
inline __attribute__((always_inline)) bool continues_run(const LzssEncoder& encoder, Index r, Index root) {
    if (r == 0 || root != r - 1 || encoder.run_root != static_cast<std::int32_t>(root)) return false;
    const unsigned char* bytes = &encoder.ring[r - 1];
    const std::uint64_t repeated = 0x0101010101010101ull * bytes[0];
    std::uint64_t a, b, c;
    std::memcpy(&a, bytes, 8);
    std::memcpy(&b, bytes + 8, 8);
    std::memcpy(&c, bytes + 10, 8);
    return ((a ^ repeated) | (b ^ repeated) | (c ^ repeated)) == 0 && bytes[MAX_MATCH] == bytes[0];
}

// How many nodes the descent to the string at p's key would visit, counted
// up to limit + 1; the tree is left as it is.
int count_visits(const LzssEncoder& encoder, const InsertKey& key, Index p, int limit) {
    int visits = 1;
    for (; visits <= limit; ++visits) {
        const StringOrder found = compare_key(key, &encoder.ring[p]);
        if (found.length == MAX_MATCH) break;
        const Index next = found.greater ? encoder.tree[p].right : encoder.tree[p].left;
        if (next == NO_LINK) break;
        p = next;
    }
    return visits;
}

// Births are numbered from the search trees' shapes whenever a tree turns
// deep, so before the clock runs out every index is dropped and the clock
// starts again: trees that are still deep are indexed anew by their next
// long descent.
void restart_clock_when_due(LzssEncoder& encoder) {
    if (encoder.index.clock < encoder.clock_end) return;
    for (int t = 0; t < ROOT_SLOTS; ++t) {
        if (!encoder.indexed[t]) continue;
        encoder.indexed[t] = 0;
        encoder.finger_count[t] = 0;
        index_drop(encoder.index, t);
    }
    encoder.index.clock = 0;
}

// Tree t turns deep: its index is built from its strings in order, numbered
// in the order a preorder walk meets them, so that each node is older than
// the nodes below it, as in the tree.
__attribute__((noinline)) void index_tree(LzssEncoder& encoder, Index t) {
    restart_clock_when_due(encoder);
    IndexNode* nodes = encoder.index.node;
    std::uint16_t in_order[RING_SIZE];
    std::uint16_t pending[RING_SIZE];
    int count = 0;
    int waiting = 0;
    IndexBirth clock = encoder.index.clock;
    Index v = encoder.tree[ROOT_BASE + t].right;
    while (v != NO_LINK || waiting > 0) {
        for (; v != NO_LINK; v = encoder.tree[v].left) {
            nodes[v].birth = clock++;
            pending[waiting++] = static_cast<std::uint16_t>(v);
        }
        v = pending[--waiting];
        in_order[count++] = static_cast<std::uint16_t>(v);
        v = encoder.tree[v].right;
    }
    encoder.index.clock = clock;
    index_build(encoder.index, static_cast<int>(t), in_order, count);
    encoder.indexed[t] = 1;
    encoder.finger_count[t] = 0;  // insertions through the index keep no fingers
    encoder.until_check[t] = encoder.check_every[t];
    encoder.check_every[t] = static_cast<std::uint16_t>(std::min<int>(2 * encoder.check_every[t], LAST_CHECK));
}

// A string of tree t other than r, to search for r's place from.
bool usable_finger(const LzssEncoder& encoder, Index t, Index r, Index finger) {
    return finger != r && encoder.parent[finger] != NO_NODE && encoder.ring[finger] == t;
}

// Where to search for r's place from, or NO_NODE: the finger the last
// insertion left, when it was meant for r; else of the two strings last
// inserted into tree t (in sorted records, one of them is r's neighbour,
// when the records give the tree two kinds of strings by turns) the one
// sharing more bytes with r.
Index choose_finger(const LzssEncoder& encoder, Index t, Index r, const StringKey& key) {
    const Index after_neighbour = static_cast<Index>(encoder.finger);
    if (static_cast<Index>(encoder.finger_for) == r && usable_finger(encoder, t, r, after_neighbour))
        return after_neighbour;
    const Index last = encoder.last_inserted[t][0];
    const Index before_last = encoder.last_inserted[t][1];
    if (!usable_finger(encoder, t, r, before_last)) return usable_finger(encoder, t, r, last) ? last : NO_NODE;
    if (!usable_finger(encoder, t, r, last)) return before_last;
    const bool closer = compare_key(key, &encoder.ring[before_last]).length > compare_key(key, &encoder.ring[last]).length;
    return closer ? before_last : last;
}

// Where r goes in deep tree t and what it matches. From a finger the place
// comes cheaply, and the match with it unless a coded match of three bytes
// or more is found: then its position, the oldest string at that length,
// is searched from the root. A match that is not coded needs no position.
IndexMatch find_indexed(const LzssEncoder& encoder, Index t, Index r, const StringKey& key, bool coded) {
    const Index finger = choose_finger(encoder, t, r, key);
    if (finger != NO_NODE) {
        const IndexMatch near =
            index_place_near(encoder.index, encoder.ring, key, static_cast<int>(finger));
        if (!coded || near.equal || near.length < MIN_MATCH) return near;
    }
    const int wanted = coded ? MIN_MATCH : KEY_LENGTH + 1;
    return index_find(encoder.index, encoder.ring, static_cast<int>(t), key, wanted);
}

// The insertion into a deep tree: the index says where the descent would end
// and what it would find, and the tree changes at that place only.
void insert_indexed(LzssEncoder& encoder, Index t, Index r, const StringKey& key, bool coded) {
    const IndexMatch match = find_indexed(encoder, t, r, key, coded);
    const Index found = static_cast<Index>(match.position);
    if (match.equal) {
        replace_node(encoder, found, r);
        index_replace(encoder.index, static_cast<int>(t), static_cast<int>(found), static_cast<int>(r));
    } else {
        // The free link between the two neighbours: the predecessor's right
        // one, or else the successor's left one.
        const Index before = match.predecessor;
        if (before != NO_ENTRY && encoder.tree[before].right == NO_NODE)
            attach_leaf(encoder, before, 1, r);
        else
            attach_leaf(encoder, match.successor, 0, r);
        index_insert(encoder.index, static_cast<int>(t), static_cast<int>(r), match);
    }
    encoder.best_pos = match.position;
    encoder.best_len = match.length;
    encoder.match_searched = coded;
    // The string one byte after r's neighbour (or after the equal string r
    // took the place of) mostly lies next to the string one byte after r:
    // the finger for the next insertion.
    const Index near = match.equal ? found : match.predecessor != NO_ENTRY ? match.predecessor : match.successor;
    encoder.finger = static_cast<std::int32_t>((near + 1) & RING_MASK);
    encoder.finger_for = static_cast<std::int32_t>((r + 1) & RING_MASK);
    encoder.last_inserted[t][1] = encoder.last_inserted[t][0];
    encoder.last_inserted[t][0] = static_cast<TreeLink>(r);
}

// Now and then a deep tree is measured: when the descent to the new string
// would be short again, the tree drops its index.
bool stays_deep(LzssEncoder& encoder, Index t, const InsertKey& key, Index root) {
    restart_clock_when_due(encoder);
    if (!encoder.indexed[t]) return false;
    if (--encoder.until_check[t] != 0) return true;
    encoder.until_check[t] = encoder.check_every[t];
    if (count_visits(encoder, key, root, SHALLOW_DESCENT) > SHALLOW_DESCENT) return true;
    encoder.indexed[t] = 0;
    encoder.finger_count[t] = 0;
    index_drop(encoder.index, static_cast<int>(t));
    return false;
}

// The insertion of the string at r into tree t, made twice: for trees
// without an index, inlined into the main loop with not a word of the index,
// and for trees with one, out of line. coded: the match found is the one
// coded next. Of the strings a coded match spans, only the last one's match
// is coded; the others need only their places.
template <bool Indexed, typename KeyOf>
inline __attribute__((always_inline)) void insert_into(LzssEncoder& encoder, Index t, Index r, KeyOf key_of,
                                                       bool coded) {
    const Index slot = ROOT_BASE + t;
    const Index root = encoder.tree[slot].right;
    if (continues_run(encoder, r, root)) {
        // Only a tree without an index has a run root (see the top).
        assert(!Indexed);
        replace_node(encoder, root, r);
        encoder.run_root = static_cast<std::int32_t>(r);
        encoder.best_pos = static_cast<std::int32_t>(root);
        encoder.best_len = MAX_MATCH;
        return;
    }
    const InsertKey key = insert_key(key_of(r));
    const std::uint64_t leaf = make_node(key.prefix, NO_LINK, NO_LINK);
    store_node(encoder, r, leaf);
    if (root == NO_LINK) {
        encoder.tree[slot].right = static_cast<TreeLink>(r);
        encoder.parent[r] = static_cast<TreeLink>(slot);
        encoder.neighbours[r] = {NO_NODE, NO_NODE};
        encoder.best_len = 0;
        encoder.run_root = NO_NODE;
        encoder.finger_count[t] = 0;
        return;
    }
    if constexpr (Indexed) {
        if (stays_deep(encoder, t, key, root)) {
            insert_indexed(encoder, t, r, key, coded);
            encoder.run_root = NO_NODE;
            return;
        }
    }
    const bool was_long = encoder.long_descents[t] != 0;
    // A tree of long descents keeps fingers that every insertion must keep up
    // to date: its strings go by its descents.
    if (!coded && !was_long && encoder.keep_neighbours && place_by_neighbours(encoder, t, r, key)) {
        // As after a descent: a string that took the root's place (an equal
        // one) is a run root, so that a run goes on by the run shortcut.
        encoder.run_root = encoder.parent[r] == slot ? static_cast<std::int32_t>(r) : NO_NODE;
        encoder.match_searched = false;
        return;
    }
    bool cut_short = false;
    const Descent descent = was_long ? insert_fingered(encoder, t, key, root, r, cut_short)
                                     : descend_unpredictable(encoder, key, root, load_node(encoder, root), r);
    // Written only when it changes: a store every insertion cost random bytes
    // about 2%. A descent cut short by a finger says nothing of the tree's
    // depth: the tree stays long. One turning long starts without fingers.
    const bool is_long = cut_short || descent.visits > LONG_DESCENT;
    if (is_long != was_long) {
        encoder.long_descents[t] = is_long;
        encoder.finger_count[t] = 0;
    }
    if (descent.visits > DEEP_DESCENT) index_tree(encoder, t);
    encoder.run_root =
        descent.visits == 1 && descent.best_len == MAX_MATCH ? static_cast<std::int32_t>(r) : NO_NODE;
    encoder.best_pos = static_cast<std::int32_t>(descent.best_pos);
    encoder.best_len = descent.best_len;
}

template <typename KeyOf>
__attribute__((noinline)) void insert_into_indexed(LzssEncoder& encoder, Index t, Index r, KeyOf key_of, bool coded) {
    insert_into<true>(encoder, t, r, key_of, coded);
}

template <typename KeyOf>
inline __attribute__((always_inline)) void insert_string(LzssEncoder& encoder, Index r, KeyOf key_of, bool coded) {
    assert(r < static_cast<Index>(RING_SIZE));
    const Index t = encoder.ring[r];
    if (encoder.indexed[t]) [[unlikely]]
        insert_into_indexed(encoder, t, r, key_of, coded);
    else
        insert_into<false>(encoder, t, r, key_of, coded);
}

// The removal from a deep tree's index; the predecessor that took p's place
// (heir) takes its age too. The index goes with the tree's last string.
__attribute__((noinline)) void unindex(LzssEncoder& encoder, Index t, Index p, Index heir) {
    index_remove(encoder.index, static_cast<int>(t), static_cast<int>(p), static_cast<int>(heir));
    if (index_empty(encoder.index, static_cast<int>(t))) encoder.indexed[t] = 0;
}

// Takes p, whose parent is up, out of its tree. Made twice, as insert_into.
template <bool Indexed>
inline __attribute__((always_inline)) void unlink_string(LzssEncoder& encoder, Index p, Index up) {
    const Index left = encoder.tree[p].left;
    const Index right = encoder.tree[p].right;
    // Which of the cases holds is as good as random in most data, so the
    // common ones share one path without branches: with fewer than two
    // children the replacement is the only child (or NO_NODE), and the two
    // links it would take over go to the scratch entry instead.
    const bool both = (left != NO_LINK) & (right != NO_LINK);
    Index q = both ? left : left ^ right ^ NO_LINK;
    const Index left_right = encoder.tree[left].right;
    if (both & (left_right != NO_LINK)) {
        // The predecessor lies deeper: the rightmost node of the left
        // subtree, which a deep tree's index knows without the walk.
        if constexpr (Indexed) {
            q = index_predecessor(encoder.index, static_cast<int>(p));
        } else {
            q = left_right;
            while (encoder.tree[q].right != NO_NODE) q = encoder.tree[q].right;
        }
        const Index q_parent = encoder.parent[q];
        const Index q_left = encoder.tree[q].left;
        encoder.tree[q_parent].right = static_cast<TreeLink>(q_left);
        encoder.parent[q_left] = static_cast<TreeLink>(q_parent);
        encoder.tree[q].left = static_cast<TreeLink>(left);
        encoder.parent[left] = static_cast<TreeLink>(q);
    }
    encoder.tree[both ? q : NO_LINK].right = static_cast<TreeLink>(right);
    encoder.parent[both ? right : NO_LINK] = static_cast<TreeLink>(q);
    encoder.parent[q] = static_cast<TreeLink>(up);
    set_child(encoder, up, encoder.tree[up].right == p, q);
    encoder.parent[p] = NO_NODE;
    if (encoder.keep_neighbours) {
        const Index lower = encoder.neighbours[p].before;
        const Index upper = encoder.neighbours[p].after;
        encoder.neighbours[lower].after = static_cast<TreeLink>(upper);
        encoder.neighbours[upper].before = static_cast<TreeLink>(lower);
    }
    if constexpr (Indexed) unindex(encoder, encoder.ring[p], p, both ? q : NO_ENTRY);
}

__attribute__((noinline)) void unlink_indexed(LzssEncoder& encoder, Index p, Index up) {
    unlink_string<true>(encoder, p, up);
}

inline __attribute__((always_inline)) void remove_string(LzssEncoder& encoder, Index p) {
    const Index up = encoder.parent[p];
    if (up == NO_LINK) return;
    if (encoder.indexed[encoder.ring[p]]) [[unlikely]]
        unlink_indexed(encoder, p, up);
    else
        unlink_string<false>(encoder, p, up);
}

}  // namespace

void LzssEncoderDeleter::operator()(LzssEncoder* encoder) const { delete encoder; }

LzssEncoderPtr make_lzss_encoder() { return LzssEncoderPtr(new LzssEncoder); }

void reset_tables(LzssEncoder& encoder) {
    encoder.output_count = 0;
    for (Index i = ROOT_BASE; i < ROOT_BASE + ROOT_SLOTS; ++i) encoder.tree[i].right = NO_NODE;
    encoder.tree[NO_LINK] = {0, NO_NODE, NO_NODE};
    for (std::int32_t i = 0; i < RING_SIZE; ++i) encoder.parent[i] = NO_NODE;
    std::memset(encoder.ring, 0, sizeof encoder.ring);
    std::memset(encoder.indexed, 0, sizeof encoder.indexed);
    std::memset(encoder.long_descents, 0, sizeof encoder.long_descents);
    std::memset(encoder.finger_count, 0, sizeof encoder.finger_count);
    std::fill(std::begin(encoder.check_every), std::end(encoder.check_every), FIRST_CHECK);
    index_reset(encoder.index);
    encoder.run_root = NO_NODE;
    encoder.finger_for = NO_NODE;
    for (auto& last : encoder.last_inserted) last[0] = last[1] = NO_NODE;
    encoder.keep_neighbours = false;
    encoder.until_reckoning = encoder.reckoning_groups;
    encoder.reckoned_at = encoder.output_count;
    encoder.placed_at_reckoning = encoder.placed_beside;
    encoder.paused_for = 0;
    encoder.next_pause = PAUSE_FIRST;
}

namespace {

// For the insertions outside the main loop, which has its own copy inlined.
__attribute__((noinline)) void insert_out_of_line(LzssEncoder& encoder, Index r, bool coded) {
    insert_string(encoder, r, LoadedKeys{encoder}, coded);
}

}  // namespace

void tree_insert(LzssEncoder& encoder, std::int32_t r) {
    encoder.match_searched = true;
    insert_out_of_line(encoder, static_cast<Index>(r), true);
}

void tree_remove(LzssEncoder& encoder, std::int32_t p) { remove_string(encoder, static_cast<Index>(p)); }

namespace {

// Hands the trees to a test's or fuzzer's check. The main loop is made twice,
// with and without these calls, so that a plain encoding does not test for a
// check twice a byte.
template <bool Stepped>
inline __attribute__((always_inline)) void after_step(LzssEncoder& encoder, TreeStep step, Index position) {
    if constexpr (Stepped) {
        encoder.after_step(encoder.step_context, encoder, step, static_cast<std::int32_t>(position));
        encoder.match_searched = true;
    }
}

template <bool Stepped>
std::int32_t encode_stream(LzssEncoder& encoder) {
    reset_tables(encoder);
    CodeGroup group;
    start_group(group);
    Index write_pos = 0;
    Index coding_pos = RING_START;

    std::int32_t lookahead_len = 0;
    while (lookahead_len < MAX_MATCH) {
        int c = next_byte(encoder);
        if (c < 0) break;
        encoder.ring[RING_START + lookahead_len++] = static_cast<unsigned char>(c);
    }
    if (lookahead_len == 0) return 0;

    for (Index i = 1; i <= MAX_MATCH; ++i) {
        insert_out_of_line(encoder, RING_START - i, false);
        after_step<Stepped>(encoder, TreeStep::Insert, RING_START - i);
    }
    insert_out_of_line(encoder, RING_START, true);
    after_step<Stepped>(encoder, TreeStep::Insert, RING_START);
    // The first string the loop inserts follows the one just inserted.
    RollingKey rolling{string_key(&encoder.ring[RING_START]), RING_START + 1};
    const RolledKeys rolled{encoder, rolling};

    while (lookahead_len > 0) {
        if (encoder.best_len > lookahead_len) encoder.best_len = lookahead_len;
        code_item(encoder, group, coding_pos);

        std::int32_t last_len = encoder.best_len;
        std::int32_t i = 0;
        for (; i < last_len; ++i) {
            int c = next_byte(encoder);
            if (c < 0) break;
            remove_string(encoder, write_pos);
            after_step<Stepped>(encoder, TreeStep::Remove, write_pos);
            encoder.ring[write_pos] = static_cast<unsigned char>(c);
            if (write_pos < GUARD_SIZE) encoder.ring[RING_SIZE + write_pos] = static_cast<unsigned char>(c);
            write_pos = (write_pos + 1) & RING_MASK;
            coding_pos = (coding_pos + 1) & RING_MASK;
            insert_string(encoder, coding_pos, rolled, i + 1 == last_len);
            after_step<Stepped>(encoder, TreeStep::Insert, coding_pos);
        }
        for (; i < last_len; ++i) {
            tree_remove(encoder, static_cast<std::int32_t>(write_pos));
            after_step<Stepped>(encoder, TreeStep::Remove, write_pos);
            write_pos = (write_pos + 1) & RING_MASK;
            coding_pos = (coding_pos + 1) & RING_MASK;
            if (--lookahead_len == 0) continue;
            insert_out_of_line(encoder, coding_pos, i + 1 == last_len);
            after_step<Stepped>(encoder, TreeStep::Insert, coding_pos);
        }
    }
    if (group.count > 1) flush_group(encoder, group);
    return encoder.output_count;
}

}  // namespace

namespace {

// A span's input is all in memory from the start: once it is used up, the
// input has ended.
std::int32_t no_more_input(void*, std::int32_t, const unsigned char**) { return 0; }

}  // namespace

void span_input(LzssEncoder& encoder, const unsigned char* next, const unsigned char* end) {
    encoder.input_next = next;
    encoder.input_end = end;
    encoder.given_back = 0;
    encoder.input_ended = false;
}

std::int64_t span_read(const LzssEncoder& encoder, const unsigned char* next) {
    return encoder.input_next - next;
}

namespace {

// The ring position of input position at, as a whole stream places it.
Index ring_position(std::int64_t at) { return (static_cast<Index>(RING_START) + static_cast<Index>(at)) & RING_MASK; }

void call_on_position(SpanWatch& watch, const LzssEncoder& encoder) {
    watch.event_at = watch.on_position(watch.context, encoder, watch.event_at);
}

}  // namespace

void span_start(LzssEncoder& encoder, SpanCursor& cursor, const unsigned char* next, const unsigned char* end,
                std::int64_t from, ByteSink sink, void* sink_context) {
    assert(from >= 0 && next <= end);
    encoder.source = no_more_input;
    encoder.source_context = nullptr;
    encoder.sink = sink;
    encoder.sink_context = sink_context;
    span_input(encoder, next, end);
    reset_tables(encoder);
    cursor = SpanCursor{};
    cursor.item_at = from;
    start_group(cursor.group);
    const Index start = ring_position(from);
    cursor.coding_pos = start;
    cursor.write_pos = (start + MAX_MATCH) & RING_MASK;
    while (cursor.lookahead_len < MAX_MATCH) {
        const int c = next_byte(encoder);
        if (c < 0) break;
        const Index at = (start + static_cast<Index>(cursor.lookahead_len++)) & RING_MASK;
        encoder.ring[at] = static_cast<unsigned char>(c);
        if (at < GUARD_SIZE) encoder.ring[RING_SIZE + at] = static_cast<unsigned char>(c);
    }
    if (cursor.lookahead_len == 0) return;
    // Only a whole stream has the strings of fill bytes before its start.
    if (from == 0)
        for (Index i = 1; i <= MAX_MATCH; ++i) insert_out_of_line(encoder, RING_START - i, false);
    insert_out_of_line(encoder, start, true);
    cursor.rolling = {string_key(&encoder.ring[start]), (start + 1) & RING_MASK};
}

// encode_stream's loop, with the watch's stops and calls, and its state kept
// in the cursor between steps.
void span_encode(LzssEncoder& encoder, SpanCursor& cursor, SpanWatch& watch) {
    Index write_pos = cursor.write_pos;
    Index coding_pos = cursor.coding_pos;
    const RolledKeys rolled{encoder, cursor.rolling};
    while (cursor.lookahead_len > 0) {
        if (cursor.item_at >= watch.stop_at) break;
        if (cursor.item_at >= watch.items_from && cursor.item_at < watch.items_to &&
            watch.on_item(watch.context, cursor.item_at))
            break;
        if (encoder.best_len > cursor.lookahead_len) encoder.best_len = cursor.lookahead_len;
        code_item(encoder, cursor.group, coding_pos);
        ++cursor.items;

        const std::int32_t last_len = encoder.best_len;
        std::int32_t i = 0;
        for (; i < last_len; ++i) {
            const int c = next_byte(encoder);
            if (c < 0) break;
            remove_string(encoder, write_pos);
            encoder.ring[write_pos] = static_cast<unsigned char>(c);
            if (write_pos < GUARD_SIZE) encoder.ring[RING_SIZE + write_pos] = static_cast<unsigned char>(c);
            write_pos = (write_pos + 1) & RING_MASK;
            coding_pos = (coding_pos + 1) & RING_MASK;
            insert_string(encoder, coding_pos, rolled, i + 1 == last_len);
            if (cursor.item_at + i + 1 == watch.event_at) call_on_position(watch, encoder);
        }
        for (; i < last_len; ++i) {
            remove_string(encoder, write_pos);
            write_pos = (write_pos + 1) & RING_MASK;
            coding_pos = (coding_pos + 1) & RING_MASK;
            if (--cursor.lookahead_len == 0) continue;
            insert_out_of_line(encoder, coding_pos, i + 1 == last_len);
            if (cursor.item_at + i + 1 == watch.event_at) call_on_position(watch, encoder);
        }
        cursor.item_at += last_len;
    }
    cursor.write_pos = write_pos;
    cursor.coding_pos = coding_pos;
}

void span_flush(LzssEncoder& encoder, SpanCursor& cursor) {
    if (cursor.group.count > 1) flush_group(encoder, cursor.group);
    start_group(cursor.group);
}

void view_trees(const LzssEncoder& encoder, TreeView& view) {
    for (Index p = 0; p < static_cast<Index>(RING_SIZE); ++p) {
        const bool in_tree = encoder.parent[p] != NO_NODE;
        view.parent[p] = encoder.parent[p];
        view.left[p] = in_tree ? encoder.tree[p].left : static_cast<TreeLink>(NO_NODE);
        view.right[p] = in_tree ? encoder.tree[p].right : static_cast<TreeLink>(NO_NODE);
    }
    for (Index c = 0; c < static_cast<Index>(ROOT_SLOTS); ++c) view.roots[c] = encoder.tree[ROOT_BASE + c].right;
}

bool trees_match_view(const LzssEncoder& encoder, const TreeView& view) {
    for (Index c = 0; c < static_cast<Index>(ROOT_SLOTS); ++c)
        if (view.roots[c] != encoder.tree[ROOT_BASE + c].right) return false;
    for (Index p = 0; p < static_cast<Index>(RING_SIZE); ++p) {
        if (view.parent[p] != encoder.parent[p]) return false;
        if (encoder.parent[p] == NO_NODE) continue;
        if (view.left[p] != encoder.tree[p].left || view.right[p] != encoder.tree[p].right) return false;
    }
    return true;
}

std::int32_t encode(LzssEncoder& encoder, ByteSource source, void* source_context, ByteSink sink,
                    void* sink_context) {
    encoder.source = source;
    encoder.source_context = source_context;
    encoder.sink = sink;
    encoder.sink_context = sink_context;
    encoder.input_next = encoder.input_end = nullptr;
    encoder.given_back = 0;
    encoder.input_ended = false;
    return encoder.after_step != nullptr ? encode_stream<true>(encoder) : encode_stream<false>(encoder);
}

}  // namespace hc
