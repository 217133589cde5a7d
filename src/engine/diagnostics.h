// Messages and warnings with their place in the script, as compilers print
// them: "conf.txt:LINE:COLUMN: error: TEXT", the script's line, a caret.
#pragma once

#include <string>

#include "script/script_reader.h"

namespace hc {

// The script's line that holds a place, or the part of a long line around
// it, as read back from the script; From is the offset of its first byte.
struct ShownLine {
    std::string Text;
    std::int64_t From = 0;
};

// The located form of one message or warning.
std::string located_text(const char* script, const char* severity, const std::string& text,
                         const ScriptLocation& place, const ShownLine& line);

// Reads the line back from the script.
ShownLine script_line_at(ScriptReader& reader, const char* script, const ScriptLocation& place);

}  // namespace hc
