// O: a big-endian number of 1 to 4 bytes. P: bytes given as hexadecimal
// digits.
#pragma once

#include "builder/command_parts.h"
#include "script/script_commands.h"

namespace hc {

Outcome patch_number(const ScriptCommand& command, CommandParts& parts);
Outcome patch_hex(const ScriptCommand& command, CommandParts& parts);

}  // namespace hc
