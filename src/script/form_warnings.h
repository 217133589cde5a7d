// Warnings a script earns by how it is written, found from its commands
// alone: numbers that wrap around, quotes left open or taking in later
// commands, a mode or a type that means something else, hex digits that
// are dropped, comments that end early, text that is no command, bytes
// after the script's end. What depends on the build (sums that wrap,
// values cut to their count, data placed over data) is not among them.
//
// The build shows each when it reaches its step of the command, so that a
// command's warnings come in the order its parts are taken and among the
// messages the build finds itself; an editor shows them all at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/script_commands.h"

namespace hc {

// The steps of taking a command (or the header), in the order the build
// takes them. An offset expression takes two: its operand, then the number
// added to it.
enum class FormStep : std::uint8_t {
    DataOffset,          // the header's two numbers and its names
    ArchiveTableOffset,
    Names,
    Name,                // D: the data's name
    PositionOperand,     // A id, P address, D name, or the byte that is no type
    PositionDistance,
    Mode,                // D: the mode
    Count,               // O: the count
    ValueOperand,
    ValueDistance,
    Digits,              // P: the hex digits
    Whole,               // a comment, text that is no command, the end
};

// The distance step of an expression follows its operand's.
inline FormStep distance_step(FormStep operand) { return static_cast<FormStep>(static_cast<int>(operand) + 1); }

struct FormWarning {
    FormStep Step = FormStep::Whole;
    Place At;
    std::string Text;
};

// Appends the command's warnings in the order the build shows them.
void add_form_warnings(const ScriptCommand& command, std::vector<FormWarning>& into);

// The same for the header: its numbers and the two names.
void add_header_warnings(const ScriptHeader& header, std::vector<FormWarning>& into);

// The command letter a run of text that is no command was likely meant to
// start with: a letter typed in lower case, or a 0 typed for O before a
// position; 0 when none.
char meant_letter(const std::string& shown);

}  // namespace hc
