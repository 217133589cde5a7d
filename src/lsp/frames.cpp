#include "lsp/frames.h"

#include <algorithm>
#include <cctype>

namespace hc::lsp {
namespace {

constexpr char HEADER_END[] = "\r\n\r\n";
constexpr std::size_t HEADER_END_SIZE = 4;

bool same_letters(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == 0;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The Content-Length of a header's lines, or -1 when none can be read.
std::int64_t content_length(const std::string& header) {
    std::int64_t length = -1;
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find("\r\n", at);
        if (end == std::string::npos) end = header.size();
        const std::string line = header.substr(at, end - at);
        at = end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || !same_letters(trimmed(line.substr(0, colon)), "Content-Length")) continue;
        const std::string value = trimmed(line.substr(colon + 1));
        if (value.empty() || value.size() > 12 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return -1;
        length = std::stoll(value);
    }
    return length;
}

// Drops bytes up to the next Content-Length after the first byte, after a
// header that could not be read: a body longer than its length leaves its
// tail before the next header, on the same line.
void resynchronize(FrameReader& reader, std::size_t from) {
    const std::size_t next = reader.Buffer.find("Content-Length", from);
    reader.Buffer.erase(0, next == std::string::npos ? reader.Buffer.size() : next);
}

}  // namespace

void feed(FrameReader& reader, const char* bytes, std::size_t count) {
    if (reader.SkipLeft > 0) {
        const auto skipped =
            static_cast<std::size_t>(std::min<std::int64_t>(reader.SkipLeft, static_cast<std::int64_t>(count)));
        reader.SkipLeft -= static_cast<std::int64_t>(skipped);
        bytes += skipped;
        count -= skipped;
    }
    reader.Buffer.append(bytes, count);
}

FrameStep next_frame(FrameReader& reader, std::string& body, std::string& problem) {
    if (reader.SkipLeft > 0) return FrameStep::NeedMore;
    const std::size_t end = reader.Buffer.find(HEADER_END);
    if (end == std::string::npos || end > MOST_HEADER) {
        if (end == std::string::npos && reader.Buffer.size() <= MOST_HEADER) return FrameStep::NeedMore;
        problem = "a header of more than " + std::to_string(MOST_HEADER) + " bytes without its end";
        resynchronize(reader, 1);
        return FrameStep::Skipped;
    }
    const std::int64_t length = content_length(reader.Buffer.substr(0, end));
    if (length < 0) {
        problem = "a header without a Content-Length that can be read";
        resynchronize(reader, 1);
        return FrameStep::Skipped;
    }
    const std::size_t start = end + HEADER_END_SIZE;
    if (length > MOST_BODY) {
        problem = "a message of " + std::to_string(length) + " bytes, more than the " +
                  std::to_string(MOST_BODY >> 20) + " MiB taken";
        const std::int64_t here = static_cast<std::int64_t>(reader.Buffer.size() - start);
        reader.SkipLeft = length - std::min(length, here);
        reader.Buffer.erase(0, start + static_cast<std::size_t>(std::min(length, here)));
        return FrameStep::Skipped;
    }
    if (reader.Buffer.size() - start < static_cast<std::size_t>(length)) return FrameStep::NeedMore;
    body.assign(reader.Buffer, start, static_cast<std::size_t>(length));
    reader.Buffer.erase(0, start + static_cast<std::size_t>(length));
    return FrameStep::Body;
}

std::string framed(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace hc::lsp
