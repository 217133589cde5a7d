// O: a big-endian number of 1 to 4 bytes. P: bytes given as hexadecimal
// digits.
#pragma once

#include "builder/command_parts.h"
#include "script/script_commands.h"

namespace hc {

// at: the command's letter.
Outcome patch_number(const Place& at, const NumberCommand& command, CommandParts& parts);
Outcome patch_hex(const Place& at, const HexCommand& command, CommandParts& parts);

}  // namespace hc
