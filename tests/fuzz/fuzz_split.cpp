// The split encoder over inputs grown from arbitrary bytes: the bytes
// repeated with a change in each copy, so that strings come back with new
// ages and the pieces' trees agree late or never, in pieces and rounds the
// input picks, with a read that fails where it picks. Every stream must be
// the whole encoder's byte for byte, up to the failed read too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lzss/split_encoder.h"
#include "memory_bytes.h"

namespace {

void in_turn(void*, int count, void (*task)(void*, int), void* task_context) {
    for (int i = 0; i < count; ++i) task(task_context, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int pieces = 2 + data[0] % 3;
    const std::int64_t piece_length = std::int64_t{16384} << (data[1] % 3);
    const bool fails = data[2] % 4 == 0;
    std::string input;
    const std::size_t copies = 1 + (std::size_t{data[3]} * 256 * 1024) / 255 / (size - 3);
    for (std::size_t copy = 0; copy < copies; ++copy) {
        std::string one(reinterpret_cast<const char*>(data) + 3, size - 3);
        char& changed = one[(copy * 7919) % one.size()];
        changed = static_cast<char>(static_cast<unsigned char>(changed) + copy);
        input += one;
    }
    const std::size_t fail_at = fails ? input.size() * data[2] / 256 : SIZE_MAX;

    static hc::LzssEncoderPtr encoder = hc::make_lzss_encoder();
    hc::test::FailingRead whole;
    whole.input = &input;
    whole.fail_at = fail_at;
    hc::encode(*encoder, hc::test::failing_source, &whole, hc::test::sink_until_failed, &whole);

    hc::test::MemoryBytes split;
    hc::test::MemoryReader source{&input, 0, fail_at};
    hc::SplitOutcome outcome;
    if (!hc::encode_split({hc::test::read_memory, &source}, {pieces, piece_length}, {in_turn, nullptr}, hc::test::memory_group_sink,
                          &split, outcome))
        std::abort();
    if (outcome.read_failed != whole.failed) std::abort();
    if (split.output != whole.output) std::abort();
    return 0;
}
