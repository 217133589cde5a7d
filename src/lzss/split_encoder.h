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
    int rounds = 0;
    int boundaries = 0;
    int joined = 0;                  // boundaries proven, whose later piece was taken
    std::int64_t encoded_twice = 0;  // bytes past the boundaries encoded again to prove them
    std::int64_t alone = 0;          // bytes encoded on one core after a boundary never proven
};

// The input, read in order: up to count bytes into buffer; 0 at its end,
// -1 when a read failed.
struct SplitSource {
    std::int32_t (*read)(void* context, unsigned char* buffer, std::int32_t count) = nullptr;
    void* context = nullptr;
};

// The least input a piece is given: a piece's proof costs a few hundred KiB
// of encoding again on most kinds of data, so smaller ones gain too little.
inline constexpr std::int64_t SPLIT_PIECE_MIN = std::int64_t{2} << 20;

// The input is taken a round at a time: pieces pieces of piece_length
// bytes, encoded side by side; the piece that ends a round exact goes on
// into the next. pieces < 2: not worth splitting.
struct SplitPlan {
    int pieces = 1;
    std::int64_t piece_length = 0;
};

// The plan for an input of size bytes on cores cores, within memory bytes.
SplitPlan plan_split(std::int64_t size, int cores, std::int64_t memory);

// The most memory a split by plan holds, all of it taken at the start.
std::int64_t split_memory(const SplitPlan& plan);

struct SplitOutcome {
    std::int64_t written = 0;  // bytes handed to the sink, as encode returns them
    bool read_failed = false;  // the source failed: the stream of what came before was handed on
    SplitFigures figures;
};

// Encodes the source's input into sink by plan. false when the memory could
// not be taken (then nothing was read or handed to the sink).
bool encode_split(SplitSource source, const SplitPlan& plan, TaskRunner runner, ByteSink sink, void* sink_context,
                  SplitOutcome& outcome);

}  // namespace hc
