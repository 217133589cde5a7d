#include "digest/crc32.h"

#include <array>
#include <cstdio>

namespace hc {
namespace {

constexpr std::uint32_t POLYNOMIAL = 0xEDB88320u;  // reflected 0x04C11DB7
constexpr std::size_t SLICES = 8;  // bytes taken at once

// table[0] is the byte-at-a-time table; table[k] advances a byte's
// contribution by k further bytes, so that eight bytes take eight lookups
// and no dependency chain through the running value.
constexpr std::array<std::array<std::uint32_t, 256>, SLICES> make_tables() {
    std::array<std::array<std::uint32_t, 256>, SLICES> table{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<std::uint32_t>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (POLYNOMIAL & (0u - (crc & 1u)));
        table[0][byte] = crc;
    }
    for (std::size_t byte = 0; byte < 256; ++byte)
        for (std::size_t k = 1; k < SLICES; ++k)
            table[k][byte] = (table[k - 1][byte] >> 8) ^ table[0][table[k - 1][byte] & 0xFFu];
    return table;
}

constexpr auto TABLES = make_tables();

std::uint32_t load_little(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

void crc32_update(Crc32& crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t c = crc.state;
    for (; size >= SLICES; size -= SLICES, p += SLICES) {
        const std::uint32_t low = c ^ load_little(p);
        const std::uint32_t high = load_little(p + 4);
        c = TABLES[7][low & 0xFF] ^ TABLES[6][(low >> 8) & 0xFF] ^ TABLES[5][(low >> 16) & 0xFF] ^
            TABLES[4][low >> 24] ^ TABLES[3][high & 0xFF] ^ TABLES[2][(high >> 8) & 0xFF] ^
            TABLES[1][(high >> 16) & 0xFF] ^ TABLES[0][high >> 24];
    }
    for (; size > 0; --size, ++p) c = (c >> 8) ^ TABLES[0][(c ^ *p) & 0xFFu];
    crc.state = c;
}

std::uint32_t crc32_value(const Crc32& crc) { return crc.state ^ 0xFFFFFFFFu; }

std::uint32_t crc32_of(const void* data, std::size_t size) {
    Crc32 crc;
    crc32_update(crc, data, size);
    return crc32_value(crc);
}

std::string crc32_text(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

}  // namespace hc
