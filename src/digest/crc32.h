// CRC-32 as zip, PNG and the BPS and IPS patchers compute it (the
// reflected polynomial 0xEDB88320, all ones in and out): what release notes
// and patch files name a file by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hc {

struct Crc32 {
    std::uint32_t state = 0xFFFFFFFFu;
};

void crc32_update(Crc32& crc, const void* data, std::size_t size);
std::uint32_t crc32_value(const Crc32& crc);

// The CRC-32 of one buffer.
std::uint32_t crc32_of(const void* data, std::size_t size);

// "1A2B3C4D": eight uppercase hex digits, as release notes and patchers show it.
std::string crc32_text(std::uint32_t value);

}  // namespace hc
