#include "digest/sha1.h"

#include <cstring>

namespace hc {
namespace {

std::uint32_t rotate_left(std::uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

std::uint32_t load_big(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// One 64-byte block into the state: the 80 rounds of FIPS 180-4, 6.1.2.
void compress(std::uint32_t h[5], const unsigned char* block) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = load_big(block + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = rotate_left(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f;
        std::uint32_t k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t next = rotate_left(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

void sha1_update(Sha1& sha, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    sha.length += size;
    if (sha.used > 0) {
        const std::size_t take = size < 64 - sha.used ? size : 64 - sha.used;
        std::memcpy(sha.block + sha.used, p, take);
        sha.used += take;
        p += take;
        size -= take;
        if (sha.used < 64) return;
        compress(sha.h, sha.block);
        sha.used = 0;
    }
    for (; size >= 64; size -= 64, p += 64) compress(sha.h, p);
    std::memcpy(sha.block, p, size);
    sha.used = size;
}

Sha1Digest sha1_finish(Sha1& sha) {
    // A 1 bit, zeros, and the length in bits, to fill the last block.
    const std::uint64_t bits = sha.length * 8;
    unsigned char tail[72] = {0x80};
    const std::size_t pad = (sha.used < 56 ? 56 : 120) - sha.used;
    for (int i = 0; i < 8; ++i) tail[pad + static_cast<std::size_t>(i)] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    sha1_update(sha, tail, pad + 8);
    Sha1Digest digest;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[static_cast<std::size_t>(4 * i + j)] = static_cast<unsigned char>(sha.h[i] >> (24 - 8 * j));
    return digest;
}

std::string sha1_text(const Sha1Digest& digest) {
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text.push_back(HEX[byte >> 4]);
        text.push_back(HEX[byte & 15]);
    }
    return text;
}

}  // namespace hc
