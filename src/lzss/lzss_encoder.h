// LZSS encoder: a 4096-byte window, matches of 3 to 18 bytes, eight items to
// a flag byte. The output is fixed to the byte, so the same input always
// gives the same stream.
#pragma once

#include <cstdint>
#include <memory>

namespace hc {

inline constexpr std::int32_t RING_SIZE = 4096;
static_assert((RING_SIZE & (RING_SIZE - 1)) == 0, "ring positions wrap with a mask");
inline constexpr std::int32_t MAX_MATCH = 18;
inline constexpr std::int32_t MIN_MATCH = 3;
// Where the first input byte goes in the window: match positions in the
// stream count from here.
inline constexpr std::int32_t RING_START = RING_SIZE - MAX_MATCH;  // 4078

// The longest stream an input of size bytes can have: every byte a literal,
// a flag byte for every eight.
inline constexpr std::int64_t longest_stream(std::int64_t size) { return size + size / 8 + 1; }

// The next bytes of the input: points *bytes at them and returns how many
// (they stay where they are until the next call), or 0 once the input has
// ended, and 0 on every call after that. given_back: how many bytes at the
// end of the run handed out before the encoder did not take, because its
// sink failed meanwhile; the source hands them out again, unless that
// failure ends the input for it.
using ByteSource = std::int32_t (*)(void* context, std::int32_t given_back, const unsigned char** bytes);
// Writes count bytes, a flag byte and its items at a time (1 to 17 bytes):
// one call a group, not one a byte. 0 when all were written, -1 when not.
using ByteSink = int (*)(void* context, const unsigned char* bytes, std::int32_t count);

// The encoder's tables, about 100 KB: made once, reused for every stream.
struct LzssEncoder;
struct LzssEncoderDeleter {
    void operator()(LzssEncoder* encoder) const;
};
using LzssEncoderPtr = std::unique_ptr<LzssEncoder, LzssEncoderDeleter>;
LzssEncoderPtr make_lzss_encoder();

// Encodes the whole input from source into sink and returns the number of
// bytes handed to the sink, whether or not the sink managed to write them.
std::int32_t encode(LzssEncoder& encoder, ByteSource source, void* source_context, ByteSink sink,
                    void* sink_context);

}  // namespace hc
