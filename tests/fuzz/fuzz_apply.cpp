// Applying an arbitrary patch, as players do with files from anywhere.
// The first byte chooses the format, the second the input's length; the
// input follows, and the rest is the patch. A BPS patch gets the input's
// CRC-32 and its own appended (else nearly every input would stop at the
// checks), and the result's CRC-32 of what a plain in-memory applier makes
// of it. Whatever that applier accepts must be applied to the same bytes;
// whatever it refuses must not be reported as applied.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "digest/crc32.h"
#include "patch/patch_files.h"
#include "platform/platform.h"
#include "scratch_folder.h"

namespace {

using Bytes = std::string;

// Results larger than this are refused by the plain appliers below; the
// product may still be handed them and must then not report success with
// other bytes.
constexpr std::uint64_t PLAIN_LIMIT = 1 << 20;

struct Cursor {
    const Bytes& bytes;
    std::size_t at = 0;
    std::size_t end;
    bool byte(unsigned char& value) {
        if (at >= end) return false;
        value = static_cast<unsigned char>(bytes[at++]);
        return true;
    }
};

// A BPS number: seven bits a byte, the last byte marked by its top bit, and
// each further byte adding one more of its weight. One of 2^64 or more is
// no number.
bool number(Cursor& in, std::uint64_t& value) {
    unsigned __int128 sum = 0;
    unsigned __int128 weight = 1;
    for (int i = 0; i < 10; ++i) {
        unsigned char byte;
        if (!in.byte(byte)) return false;
        sum += (byte & 0x7Fu) * weight;
        if (sum >> 64) return false;
        if (byte & 0x80) {
            value = static_cast<std::uint64_t>(sum);
            return true;
        }
        weight <<= 7;
        sum += weight;
        if (sum >> 64) return false;
    }
    return false;
}

// The actions of a BPS patch between its header and its 12-byte footer.
std::optional<Bytes> plain_bps(const Bytes& patch, const Bytes& input) {
    if (patch.size() < 4 + 3 + 12) return std::nullopt;
    Cursor in{patch, 4, patch.size() - 12};
    std::uint64_t source_size, target_size, metadata;
    if (!number(in, source_size) || !number(in, target_size) || !number(in, metadata)) return std::nullopt;
    if (source_size != input.size() || target_size > PLAIN_LIMIT || metadata > in.end - in.at) return std::nullopt;
    in.at += metadata;
    Bytes out;
    __int128 source_at = 0, target_at = 0;
    while (in.at < in.end) {
        std::uint64_t data;
        if (!number(in, data)) return std::nullopt;
        const std::uint64_t length = (data >> 2) + 1;
        if (length > target_size - out.size()) return std::nullopt;
        switch (data & 3) {
            case 0:  // from the source, at the same position
                if (out.size() + length > input.size()) return std::nullopt;
                out += input.substr(out.size(), length);
                break;
            case 1:  // from the patch
                if (length > in.end - in.at) return std::nullopt;
                out += patch.substr(in.at, length);
                in.at += length;
                break;
            default: {
                std::uint64_t offset;
                if (!number(in, offset)) return std::nullopt;
                __int128 delta = static_cast<__int128>(offset >> 1);
                if (offset & 1) delta = -delta;
                if ((data & 3) == 2) {
                    source_at += delta;
                    if (source_at < 0 || source_at + length > input.size()) return std::nullopt;
                    out += input.substr(static_cast<std::size_t>(source_at), length);
                    source_at += length;
                } else {
                    target_at += delta;
                    if (target_at < 0 || target_at >= static_cast<__int128>(out.size())) return std::nullopt;
                    // Byte by byte: a copy may read what it has just written.
                    for (std::uint64_t i = 0; i < length; ++i)
                        out.push_back(out[static_cast<std::size_t>(target_at++)]);
                }
            }
        }
    }
    if (out.size() != target_size) return std::nullopt;
    return out;
}

std::optional<Bytes> plain_ips(const Bytes& patch, const Bytes& input) {
    Cursor in{patch, 5, patch.size()};
    Bytes out = input;
    auto big_endian = [&](int count, std::uint32_t& value) {
        value = 0;
        for (unsigned char byte; count-- > 0; value = value << 8 | byte)
            if (!in.byte(byte)) return false;
        return true;
    };
    for (;;) {
        std::uint32_t offset, count;
        if (!big_endian(3, offset)) return std::nullopt;
        if (offset == 0x454F46) break;
        if (!big_endian(2, count)) return std::nullopt;
        Bytes piece;
        if (count == 0) {
            unsigned char value;
            if (!big_endian(2, count) || !in.byte(value)) return std::nullopt;
            piece.assign(count, static_cast<char>(value));
        } else {
            if (count > in.end - in.at) return std::nullopt;
            piece = patch.substr(in.at, count);
            in.at += count;
        }
        if (out.size() < offset + piece.size()) out.resize(offset + piece.size(), '\0');
        out.replace(offset, piece.size(), piece);
    }
    const std::size_t tail = in.end - in.at;
    if (tail == 3) {
        std::uint32_t size = 0;
        big_endian(3, size);
        if (size < out.size()) out.resize(size);  // truncation only shortens
    } else if (tail != 0) {
        return std::nullopt;
    }
    return out;
}

void append_le32(Bytes& to, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<char>(value >> (8 * i)));
}

void write_file(const char* name, const Bytes& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_whole(hc::FileHandle file) {
    Bytes bytes;
    char block[4096];
    if (!hc::set_position(file, 0)) std::abort();
    for (std::int32_t got; (got = hc::read_bytes(file, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(got));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hc_fuzz::enter_scratch_folder("hackcomp-fuzz-apply-");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    const bool bps = (data[0] & 1) == 0;
    const std::size_t input_size = std::min<std::size_t>(data[1], size - 2);
    const Bytes input(reinterpret_cast<const char*>(data) + 2, input_size);
    Bytes patch = bps ? "BPS1" : "PATCH";
    patch.append(reinterpret_cast<const char*>(data) + 2 + input_size, size - 2 - input_size);

    std::optional<Bytes> expected;
    if (bps) {
        // A declared result larger than the plain applier takes would only
        // make the product write that much before its checks refuse it.
        Cursor header{patch, 4, patch.size()};
        std::uint64_t source_size, target_size;
        if (number(header, source_size) && number(header, target_size) && target_size > PLAIN_LIMIT) return -1;
        const std::size_t body = patch.size();
        patch += Bytes(12, '\0');  // where the footer goes
        expected = plain_bps(patch, input);
        patch.resize(body);
        append_le32(patch, hc::crc32_of(input.data(), input.size()));
        append_le32(patch, expected ? hc::crc32_of(expected->data(), expected->size()) : 0);
        append_le32(patch, hc::crc32_of(patch.data(), patch.size()));
    } else {
        expected = plain_ips(patch, input);
    }

    write_file("patch", patch);
    write_file("input", input);
    hc::FileHandle patch_file = hc::open_for_read("patch");
    hc::FileHandle input_file = hc::open_for_read("input");
    // Made by the platform's one way of writing a file, as --apply does: open
    // for reading back what a copy repeats.
    hc::OutputRules rules;
    hc::OutputFile output;
    if (patch_file == hc::INVALID_FILE || input_file == hc::INVALID_FILE ||
        hc::check_output("output", rules, output) != hc::OutputCheck::Ready || !hc::create_output(output, rules))
        std::abort();
    hc::PatchApplied applied;
    const hc::ApplyOutcome outcome =
        hc::apply_patch(hc::store_of(patch_file), hc::store_of(input_file), hc::store_of(output.File), applied);
    const Bytes result = outcome == hc::ApplyOutcome::Done ? read_whole(output.File) : Bytes();
    hc::abandon_output(output);
    hc::close_file(patch_file);
    hc::close_file(input_file);

    if (outcome == hc::ApplyOutcome::Done) {
        if (!expected || result != *expected || applied.ResultSize != static_cast<std::int64_t>(expected->size()))
            std::abort();
    } else if (expected) {
        std::abort();
    }
    return 0;
}
