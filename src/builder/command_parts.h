// What a command works on: the layout its expressions read and data moves
// on, the destination it writes, where its messages go, and the records of
// what it placed. Each part is owned by the build, which hands them to
// every command.
#pragma once

#include <string>

#include "builder/destination.h"
#include "diagnostics/diagnostics.h"
#include "builder/offset_value.h"
#include "placement/placement_records.h"
#include "script/script_commands.h"

namespace hc {

enum class Outcome { GoOn, Stop };

struct CommandParts {
    Layout& Offsets;
    Destination& Target;
    Reporter& Report;
    PlacementRecords& Records;
    const PlacedNames& Names;  // the reader's table, whose entries Offsets and the commands name
};

// Reading the script failed inside the command, at: the build stops there.
inline Outcome stop_for_script(Reporter& reporter, const Place& at) {
    stop_at(reporter, std::string("Can't read \"") + SCRIPT_NAME + "\"", at);
    return Outcome::Stop;
}

}  // namespace hc
