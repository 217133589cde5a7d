// The language server's messages on the wire: JSON-RPC bodies, each behind
// a header whose Content-Length counts its bytes. Bytes come in as a pipe
// gives them (a message in pieces, or several at once); whole bodies come
// out, and a frame that cannot be read says why, so that one bad frame
// costs that frame and not the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hc::lsp {

// The largest body taken: an editor's message holds one script, and a
// script of more than this is no script. A larger one is skipped unread.
inline constexpr std::int64_t MOST_BODY = std::int64_t{64} << 20;
// A header longer than this without its blank line is no header.
inline constexpr std::size_t MOST_HEADER = 4096;

enum class FrameStep : std::uint8_t {
    NeedMore,  // no whole frame yet
    Body,      // Body holds one message's bytes
    Skipped,   // a frame that cannot be read was passed over; Problem says why
};

struct FrameReader {
    std::string Buffer;         // bytes received and not yet taken
    std::int64_t SkipLeft = 0;  // bytes of a body too large, still to be passed over
};

// Adds bytes as they came.
void feed(FrameReader& reader, const char* bytes, std::size_t count);

// The next frame. After Skipped, the reader has found the next header (or
// waits for more bytes); call again.
FrameStep next_frame(FrameReader& reader, std::string& body, std::string& problem);

// A body behind its header.
std::string framed(const std::string& body);

}  // namespace hc::lsp
