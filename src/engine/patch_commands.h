// O: a big-endian number of 1 to 4 bytes. P: bytes given as hexadecimal
// digits.
#pragma once

#include <cstdint>

#include "engine/hack_build.h"

namespace hc {

// The most bytes an O writes; a larger count stops the build.
inline constexpr std::int32_t MAX_NUMBER_BYTES = 4;

Outcome patch_number(HackBuild& build);
Outcome patch_hex(HackBuild& build);

}  // namespace hc
