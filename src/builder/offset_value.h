// What the build has laid out so far (the header's two offsets, NextFree,
// the data table) and the value of an offset expression over it. The
// expression comes read; this only evaluates it, warning and reporting as
// its parts come.
#pragma once

#include <cstdint>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "script/command_reader.h"
#include "script/script_commands.h"

namespace hc {

struct Layout {
    std::int32_t DataOffset = 0;
    std::int32_t ArchiveTableOffset = 0;
    std::int32_t NextFree = 0;
    // Where the first D under each entry of the reader's table of placed
    // names placed its data; -1 until one has.
    std::vector<std::int32_t> PlacedAt;
};

// The first D under a name wins.
void note_placed_at(Layout& layout, std::int32_t entry, std::int32_t position);

// The value of an expression; a malformed one reports its message and
// yields 0, and the build goes on. operand: the step of the command's
// warnings of form that the expression's operand is.
std::int32_t offset_value(const OffsetExpr& expr, const Layout& layout, Reporter& reporter, FormStep operand);

}  // namespace hc
