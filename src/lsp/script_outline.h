// What an editor needs of a script's text, from the one reader: where each
// command and its parts stand, the names D places and where expressions
// name them, and the warnings each command earns by its form. Positions are
// byte offsets into the text; TextLines turns them into the protocol's
// lines and UTF-16 columns and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/form_warnings.h"
#include "script/script_commands.h"

namespace hc::lsp {

// Bytes From to To (exclusive) of the text.
struct Span {
    std::int64_t From = 0;
    std::int64_t To = 0;
};

inline bool holds(const Span& span, std::int64_t offset) { return offset >= span.From && offset < span.To; }
inline bool given(const Span& span) { return span.To > span.From; }

// A name in an offset expression (O Dtitle.bin): which D name it uses.
struct NameRef {
    Span At;
    std::int32_t Entry = -1;  // -1: no D before it placed that name
};

struct OutlineCommand {
    CommandKind Kind = CommandKind::End;
    std::int32_t Line = 0;
    Span Whole;               // the letter to the end of the last part read
    Span NameAt;              // D: the data's name as written
    std::int32_t Entry = -1;  // D: its name's entry among the outline's Names
    DataMode Mode = DataMode::Missing;
    Span PositionAt;           // D, O, P: the position's expression
    Span ValueAt;              // O: the value's expression
    std::int32_t Digits = -1;  // P: its hex digits, among the outline's HexDigits
    char Meant = 0;            // Skipped: the command letter it was likely meant to be, or 0
    Span CommentRest;          // Comment, not quoted and cut short: the rest of its line, read as commands
    Span CommentWord;
};

struct ScriptOutline {
    bool HeaderRead = false;
    Span SourceAt, DestinationAt;
    std::string Source, Destination;
    std::int64_t HeaderEnd = 0;  // the offset after the header's names
    bool SourceLineGiven = false;
    std::vector<OutlineCommand> Commands;
    std::vector<NameRef> Refs;
    std::vector<std::string> Names;  // by entry
    std::vector<std::string> HexDigits;
    std::vector<FormWarning> Warnings;
    std::vector<std::int32_t> WarningLines;  // the line of each warning's command
};

ScriptOutline outline_script(const std::string& text);

// A D command's name.
inline const std::string& data_name(const ScriptOutline& outline, const OutlineCommand& command) {
    static const std::string NONE;
    return command.Entry >= 0 && static_cast<std::size_t>(command.Entry) < outline.Names.size()
               ? outline.Names[static_cast<std::size_t>(command.Entry)]
               : NONE;
}

// Where a token that starts at from ends: after its closing quote, or at
// the blank or line end after a bare word.
std::int64_t token_end(const std::string& text, std::int64_t from);

// The text's lines, for the protocol's positions: a line and a column in
// UTF-16 code units, as clients count by default.
struct TextLines {
    std::vector<std::int64_t> Starts;
};
TextLines lines_of(const std::string& text);

struct LinePosition {
    std::int64_t Line = 0;       // from 0
    std::int64_t Character = 0;  // UTF-16 code units from the line's start
};
LinePosition position_of(const std::string& text, const TextLines& lines, std::int64_t offset);
// The byte offset of a position; past its line's end: the line's end.
std::int64_t offset_of(const std::string& text, const TextLines& lines, const LinePosition& position);

}  // namespace hc::lsp
