// SHA-1 (FIPS 180-4), the digest release notes and dump databases name a
// file by. Not for security: only to tell one file from another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace hc {

struct Sha1 {
    std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::uint64_t length = 0;   // bytes taken
    unsigned char block[64] = {};
    std::size_t used = 0;       // bytes waiting in block
};

using Sha1Digest = std::array<unsigned char, 20>;

void sha1_update(Sha1& sha, const void* data, std::size_t size);
Sha1Digest sha1_finish(Sha1& sha);

// 40 lower-case hexadecimal digits.
std::string sha1_text(const Sha1Digest& digest);

}  // namespace hc
