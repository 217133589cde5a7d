// Messages and warnings with their place in the script, as compilers print
// them: "conf.txt:LINE:COLUMN: error: TEXT", the script's line, a caret; and
// the script read through the checks that warn of what it holds.
#pragma once

#include <cstdint>
#include <string>

#include "engine/hack_build.h"
#include "script/script_reader.h"

namespace hc {

// Shows one message and remembers that the build had one; placed at the
// script's last mark, or at the place given.
void report(HackBuild& build, const std::string& text);
void report_at(HackBuild& build, const std::string& text, ScriptPlace place);

// Shows one warning with its place, when the options ask for them.
void warn(HackBuild& build, const std::string& text, ScriptPlace place);
bool warnings_wanted(const HackBuild& build);

// A note that follows a message or warning, with its place, when the
// options ask for places.
void note(HackBuild& build, const std::string& text, ScriptPlace place);

// Writes the located text gathered so far.
void flush_located(HackBuild& build);

// The next token; with warnings wanted, warns of a quote left open that
// made it swallow commands.
std::string read_script_token(HackBuild& build);

// A number from the script, hexadecimal or decimal; with warnings wanted,
// warns of one that wraps around.
bool read_script_hex(HackBuild& build, std::int32_t& value);
bool read_script_decimal(HackBuild& build, std::int32_t& value);

// "0x20000", "-0x10": a signed value in hex for messages.
std::string hex_text(std::int64_t value);

}  // namespace hc
