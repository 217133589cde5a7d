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

struct Input {
    const std::string* bytes;
    std::size_t next = 0;
    std::size_t fail_at = SIZE_MAX;
};

std::int32_t read_input(void* context, unsigned char* buffer, std::int32_t count) {
    auto& input = *static_cast<Input*>(context);
    const std::size_t take = std::min(static_cast<std::size_t>(count), input.bytes->size() - input.next);
    if (take > 0 && input.next + take > input.fail_at) return -1;
    std::memcpy(buffer, input.bytes->data() + input.next, take);
    input.next += take;
    return static_cast<std::int32_t>(take);
}

void in_turn(void*, int count, void (*task)(void*, int), void* task_context) {
    for (int i = 0; i < count; ++i) task(task_context, i);
}

// The whole encoder's groups up to the failed read.
struct FailingSource {
    const std::string* bytes;
    std::size_t next = 0;
    std::size_t fail_at;
    bool failed = false;
    std::string output;
};

std::int32_t failing_source(void* context, std::int32_t given_back, const unsigned char** bytes) {
    auto& source = *static_cast<FailingSource*>(context);
    source.next -= static_cast<std::size_t>(given_back);
    const std::size_t take = std::min<std::size_t>(1 << 16, source.bytes->size() - source.next);
    if (take == 0) return 0;
    if (source.next + take > source.fail_at) {
        source.failed = true;
        return 0;
    }
    *bytes = reinterpret_cast<const unsigned char*>(source.bytes->data()) + source.next;
    source.next += take;
    return static_cast<std::int32_t>(take);
}

int sink_until_failed(void* context, const unsigned char* bytes, std::int32_t count) {
    auto& source = *static_cast<FailingSource*>(context);
    if (source.failed) return -1;
    source.output.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    return 0;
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
    FailingSource whole{&input, 0, fail_at, false, {}};
    hc::encode(*encoder, failing_source, &whole, sink_until_failed, &whole);

    hc::test::MemoryBytes split;
    Input source{&input, 0, fail_at};
    hc::SplitOutcome outcome;
    if (!hc::encode_split({read_input, &source}, {pieces, piece_length}, {in_turn, nullptr}, hc::test::memory_group_sink,
                          &split, outcome))
        std::abort();
    if (outcome.read_failed != whole.failed) std::abort();
    if (split.output != whole.output) std::abort();
    return 0;
}
