// The consistency checks of the encoder's search trees and their ordered
// index, for tests and fuzzers: plain walks over the tables, written for
// clarity rather than speed. The tables themselves are the codec's
// (internal/encoder_tables.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/encoder_tables.h"
#include "internal/ordered_index.h"

namespace hc {

// Checks every tree: each link agrees with the parent entry at its other end,
// each node lies in the tree of its first byte and its record holds bytes 1
// to 4 of its string, the strings of a tree are strictly in order from left
// to right, each node knows the nodes just before and after it in that
// order (while the encoder keeps them), and every node with a parent is in a
// tree. A tree searched
// through its index must also have an index that keeps its own rules
// (index_check), holds the tree's strings in the tree's order, and gives
// every node an older birth than the nodes below it. Returns the first fault
// found, or an empty string. Walks all 4096 nodes.
std::string check_trees(const LzssEncoder& encoder);

// The same for the tree of one first byte alone, the one a step changes;
// counts its nodes when nodes is not null.
std::string check_tree(const LzssEncoder& encoder, int first_byte, std::int32_t* nodes = nullptr);

// Checks tree t's index against its own rules: each link agrees with the up
// entry at its other end, no entry is heavier than the one above it, and
// each entry's oldest birth is the oldest of its subtree. Fills order with
// the entries in order when it is not null. Returns the first fault found,
// or an empty string. Walks the whole index.
std::string index_check(const OrderedIndex& index, int t, std::vector<int>* order = nullptr);

}  // namespace hc
