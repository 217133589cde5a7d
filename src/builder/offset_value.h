// What the build has laid out so far (the header's two offsets, NextFree,
// the data table) and the value of an offset expression over it. The
// expression comes read; this only evaluates it, warning and reporting as
// its parts come.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "diagnostics/diagnostics.h"
#include "script/script_commands.h"

namespace hc {

struct Layout {
    std::int32_t DataOffset = 0;
    std::int32_t ArchiveTableOffset = 0;
    std::int32_t NextFree = 0;
    // Data names, exactly as written, to where their first D placed them.
    std::map<std::string, std::int32_t> DataTable;
};

// The value of an expression; a malformed one reports its message and
// yields 0, and the build goes on.
std::int32_t offset_value(const OffsetExpr& expr, const Layout& layout, Reporter& reporter);

}  // namespace hc
