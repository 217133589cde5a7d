// CRC-32 and SHA-1 against their published test vectors, whole and fed in
// pieces that cross the blocks the code works in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "digest/crc32.h"
#include "digest/sha1.h"

namespace hc::test {
namespace {

struct Vector {
    std::string Input;
    std::uint32_t Crc;
    const char* Sha;
};

// CRC-32 check values from the CRC catalogue (CRC-32/ISO-HDLC) and zip
// tools; SHA-1 from FIPS 180-2's examples and the NIST test vectors.
const Vector VECTORS[] = {
    {"", 0x00000000u, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"a", 0xE8B7BE43u, "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
    {"abc", 0x352441C2u, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"123456789", 0xCBF43926u, "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339u, "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0x171A3F5Fu,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(1000000, 'a'), 0xDC25BFBCu, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(Digest, PublishedVectorsWholeAndInPieces) {
    for (const Vector& v : VECTORS) {
        const std::string name = v.Input.substr(0, 20) + " (" + std::to_string(v.Input.size()) + " bytes)";
        EXPECT_EQ(crc32_of(v.Input.data(), v.Input.size()), v.Crc) << name;
        Sha1 whole;
        sha1_update(whole, v.Input.data(), v.Input.size());
        EXPECT_EQ(sha1_text(sha1_finish(whole)), v.Sha) << name;
        // Pieces of lengths chosen around the CRC's 8-byte steps and SHA-1's
        // 64-byte blocks (1 to 70), so that pieces end inside them and across.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{55}, std::size_t{63}, std::size_t{64},
                                  std::size_t{65}, std::size_t{70}}) {
            Crc32 crc;
            Sha1 sha;
            for (std::size_t at = 0; at < v.Input.size(); at += piece) {
                const std::size_t size = std::min(piece, v.Input.size() - at);
                crc32_update(crc, v.Input.data() + at, size);
                sha1_update(sha, v.Input.data() + at, size);
            }
            EXPECT_EQ(crc32_value(crc), v.Crc) << name << " in pieces of " << piece;
            EXPECT_EQ(sha1_text(sha1_finish(sha)), v.Sha) << name << " in pieces of " << piece;
        }
    }
}

// The padding of SHA-1 changes where the message's last block ends: 55, 56
// and 64 bytes lead to one or two blocks of padding. Python's hashlib gave
// these.
TEST(Digest, Sha1PaddingAtTheBlockEdges) {
    const struct {
        std::size_t Length;
        const char* Sha;
    } edges[] = {
        {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const auto& edge : edges) {
        Sha1 sha;
        const std::string input(edge.Length, 'a');
        sha1_update(sha, input.data(), input.size());
        EXPECT_EQ(sha1_text(sha1_finish(sha)), edge.Sha) << edge.Length;
    }
}

}  // namespace
}  // namespace hc::test
