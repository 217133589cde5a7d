// One input held in memory, encoded in pieces side by side into the very
// stream one encoder makes of it alone.
//
// A piece starts a window before its part of the input with empty trees,
// which may give other match positions than the whole stream's (equal
// strings of different ages), so nothing of it is taken on trust. The piece
// before it, once it is itself proven, encodes on past the boundary until
// its trees equal the later piece's at one of the positions where that
// piece kept a view of them: from there on the two see the same trees and
// the same bytes, so they find the same matches, and the later piece's items
// are taken from the first item both begin. A boundary never proven within
// reach leaves the rest of the input to the piece before it, on one core.
#pragma once

#include <cstdint>

#include "lzss/lzss_encoder.h"

namespace hc {

// Runs task(task_context, i) for every i in [0, count), side by side where it
// can, and returns once all have returned.
struct TaskRunner {
    void (*run)(void* context, int count, void (*task)(void* task_context, int index), void* task_context) = nullptr;
    void* context = nullptr;
};

// What a split encoding found at its boundaries.
struct SplitFigures {
    int pieces = 0;
    int joined = 0;               // boundaries proven, whose later piece was taken
    std::int64_t encoded_twice = 0;  // bytes past the boundaries encoded again to prove them
    std::int64_t alone = 0;       // bytes encoded on one core after a boundary never proven
};

// The least input a piece is given: a piece's proof costs a few hundred KiB
// of encoding again on most kinds of data, so smaller ones gain too little.
inline constexpr std::int64_t SPLIT_PIECE_MIN = std::int64_t{2} << 20;

// How many pieces an input of size bytes is split into on cores cores.
int split_pieces(std::int64_t size, int cores);

// The most memory a split encoding of size bytes in pieces holds besides
// the input: the encoders, the views of their trees, the pieces' streams.
std::int64_t split_memory(std::int64_t size, int pieces);

// Encodes input[0, size) into sink in pieces pieces; written: the bytes
// handed to the sink, as encode returns them. false when memory ran out
// (then nothing was handed to the sink).
bool encode_split(const unsigned char* input, std::int64_t size, int pieces, TaskRunner runner, ByteSink sink,
                  void* sink_context, std::int64_t& written, SplitFigures* figures = nullptr);

}  // namespace hc
