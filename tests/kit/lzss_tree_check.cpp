#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lzss_tree_check.h"

namespace hc {
namespace {

std::string at(std::int32_t p) { return "node " + std::to_string(p); }

// Orders the strings at a and b by bytes 1 to 17: negative, zero or positive.
int compare_strings(const LzssEncoder& encoder, std::int32_t a, std::int32_t b) {
    return std::memcmp(&encoder.ring[a + 1], &encoder.ring[b + 1], MAX_MATCH - 1);
}

std::uint32_t prefix_at(const LzssEncoder& encoder, std::int32_t p) {
    const unsigned char* bytes = &encoder.ring[p + 1];
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

struct TreeWalk {
    const LzssEncoder& encoder;
    int first_byte;
    std::int32_t previous = NO_NODE;  // the last node met in order
    std::int32_t nodes = 0;
    std::string fault;
    std::vector<int> order;  // the nodes in order

    // In order, without recursion: the trees can be chains 4096 nodes long.
    void walk(std::int32_t root) {
        std::int32_t p = root;
        std::int32_t came_from = encoder.parent[root];
        while (fault.empty() && p != encoder.parent[root]) {
            const TreeNode& node = encoder.tree[p];
            if (came_from == encoder.parent[p]) {
                check_node(p);
                if (node.left != NO_NODE) {
                    came_from = p;
                    p = node.left;
                    continue;
                }
                came_from = node.left;
            }
            if (came_from == node.left) {
                visit(p);
                if (node.right != NO_NODE) {
                    came_from = p;
                    p = node.right;
                    continue;
                }
            }
            came_from = p;
            p = encoder.parent[p];
        }
    }

    // Links and record, when the walk first reaches p from its parent.
    void check_node(std::int32_t p) {
        if (++nodes > RING_SIZE) {
            fault = "tree of byte " + std::to_string(first_byte) + " has a cycle";
            return;
        }
        const TreeNode& node = encoder.tree[p];
        if (node.left == p || node.right == p || (node.left == node.right && node.left != NO_NODE)) {
            fault = at(p) + " links to itself or twice to one child";
        } else if (node.left != NO_NODE && (node.left >= RING_SIZE || encoder.parent[node.left] != p)) {
            fault = at(p) + ": left child " + std::to_string(node.left) + " has another parent";
        } else if (node.right != NO_NODE && (node.right >= RING_SIZE || encoder.parent[node.right] != p)) {
            fault = at(p) + ": right child " + std::to_string(node.right) + " has another parent";
        } else if (encoder.ring[p] != first_byte) {
            fault = at(p) + " lies in the tree of byte " + std::to_string(first_byte) + " but begins with " +
                    std::to_string(encoder.ring[p]);
        } else if (node.prefix != prefix_at(encoder, p)) {
            fault = at(p) + ": its record's prefix is not its string's";
        }
    }

    // In order: each string must follow the one before.
    void visit(std::int32_t p) {
        if (previous != NO_NODE && compare_strings(encoder, previous, p) >= 0)
            fault = at(p) + " is out of order after " + at(previous);
        previous = p;
        order.push_back(p);
    }
};

// A tree searched through its index: the index keeps its own rules, holds
// the tree's strings in the tree's order, and its births make every node of
// the tree older than the nodes below it (what lets the index answer for a
// descent).
std::string check_tree_index(const LzssEncoder& encoder, int first_byte, const std::vector<int>& order) {
    const std::string tree = "index of byte " + std::to_string(first_byte);
    std::vector<int> indexed;
    std::string fault = index_check(encoder.index, first_byte, &indexed);
    if (!fault.empty()) return tree + ": " + fault;
    if (indexed != order) return tree + " does not hold the tree's strings in order";
    for (int p : order) {
        const std::int32_t up = encoder.parent[p];
        if (up < RING_SIZE && encoder.index.node[up].birth >= encoder.index.node[p].birth)
            return tree + ": " + at(p) + " is not younger than its parent " + at(up);
    }
    return {};
}

}  // namespace

std::string index_check(const OrderedIndex& index, int t, std::vector<int>* order) {
    const IndexNode* nodes = index.node;
    int v = index.root[t];
    if (v != NO_ENTRY && nodes[v].up != NO_ENTRY) return "root " + std::to_string(v) + " has an entry above it";
    // In order, without recursion, checking each entry against its children.
    std::vector<int> pending;
    int seen = 0;
    while (v != NO_ENTRY || !pending.empty()) {
        for (; v != NO_ENTRY; v = nodes[v].left) {
            if (++seen > INDEX_POSITIONS) return "the index has a cycle";
            const IndexNode& node = nodes[v];
            IndexBirth oldest = node.birth;
            for (int child : {int{node.left}, int{node.right}}) {
                if (child == NO_ENTRY) continue;
                if (child > INDEX_POSITIONS || nodes[child].up != v)
                    return "entry " + std::to_string(child) + " does not point back to " + std::to_string(v);
                if (nodes[child].weight > node.weight)
                    return "entry " + std::to_string(child) + " is heavier than " + std::to_string(v) + " above it";
                oldest = std::min(oldest, nodes[child].oldest);
            }
            if (node.oldest != oldest) return "entry " + std::to_string(v) + " does not know its subtree's oldest birth";
            pending.push_back(v);
        }
        v = pending.back();
        pending.pop_back();
        if (order != nullptr) order->push_back(v);
        v = nodes[v].right;
    }
    return {};
}

std::string check_tree(const LzssEncoder& encoder, int first_byte, std::int32_t* nodes) {
    const std::int32_t slot = ROOT_BASE + first_byte;
    const std::int32_t root = encoder.tree[slot].right;
    if (nodes != nullptr) *nodes = 0;
    std::vector<int> order;
    if (root != NO_NODE) {
        if (root >= RING_SIZE || encoder.parent[root] != slot)
            return "root of byte " + std::to_string(first_byte) + " does not point back to its slot";
        TreeWalk walk{encoder, first_byte, NO_NODE, 0, {}, {}};
        walk.walk(root);
        if (!walk.fault.empty()) return walk.fault;
        if (nodes != nullptr) *nodes = walk.nodes;
        order = std::move(walk.order);
    }
    // Each string's neighbours in order, while the encoder keeps them.
    for (std::size_t i = 0; encoder.keep_neighbours && i < order.size(); ++i) {
        const int lower = i > 0 ? order[i - 1] : NO_NODE;
        const int upper = i + 1 < order.size() ? order[i + 1] : NO_NODE;
        const auto& kept = encoder.neighbours[order[i]];
        if (kept.before != lower || kept.after != upper)
            return at(order[i]) + ": its neighbours in order are kept as " + std::to_string(kept.before) + " and " +
                   std::to_string(kept.after) + ", not " + std::to_string(lower) + " and " + std::to_string(upper);
    }
    if (encoder.indexed[first_byte]) return check_tree_index(encoder, first_byte, order);
    return {};
}

std::string check_trees(const LzssEncoder& encoder) {
    std::int32_t in_trees = 0;
    for (int c = 0; c < ROOT_SLOTS; ++c) {
        std::int32_t nodes = 0;
        std::string fault = check_tree(encoder, c, &nodes);
        if (!fault.empty()) return fault;
        in_trees += nodes;
    }
    // Every node with a parent must have been reached from a root.
    std::int32_t with_parent = 0;
    for (std::int32_t p = 0; p < RING_SIZE; ++p) with_parent += encoder.parent[p] != NO_NODE;
    if (with_parent != in_trees)
        return std::to_string(with_parent) + " nodes have a parent but " + std::to_string(in_trees) +
               " are in the trees";
    return {};
}

}  // namespace hc
