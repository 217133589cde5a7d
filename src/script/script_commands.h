// The script as the build sees it: its header and its commands, each with
// its place and its operands as written, read once by the command reader.
// Nothing here is evaluated: an offset expression is its type and operands,
// not a position, since its value depends on what the build has placed.
//
// A command is a small head (its place) and a body of its own kind that
// holds only its own fields. Commands read ahead are held by the workers'
// window, so their size is kept down: places are 16 bytes, texts that are
// seldom there cost a pointer, and a name in an offset expression is an
// entry of the table of placed names rather than a copy of it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "script/script_reader.h"

namespace hc {

// What made an offset expression yield 0 with a message.
enum class OffsetFault : std::uint8_t {
    None,
    TypeExpected,        // the script ended where the type should stand
    ArchiveIdExpected,   // A without a decimal number
    HexAddressExpected,  // P without a hexadecimal number
    DataNotFound,        // D naming data no earlier D placed: the expression ends after the name
};

enum class OffsetType : std::uint8_t {
    Archive,   // A: an entry of the archive table
    Data,      // D: where named data was placed
    NextFree,  // N
    Position,  // P: a hexadecimal position
    Missing,   // the script ended where the type should stand
    Other,     // no type (counts as 0); the byte that stood there is kept
};

// A name in an offset expression: the entry of the table of placed names
// it found, or the name itself when it found none.
struct NameUse {
    Place At;
    std::int32_t Entry = -1;  // -1: no D read before placed it
    TokenForm Form;
    SeldomText Unplaced;      // the name, when it names nothing placed
};

// What follows the pluses of a relative expression. Kept apart, as most
// expressions are not relative: their type stands at their first character.
struct RelativePart {
    Place TypeAt;
    ScriptNumber Distance;  // Read: one was looked for and found
};

// [+...] TYPE [operand] [relative number], as written.
struct OffsetExpr {
    Place At;                   // its first character: the first + or the type
    OffsetType Type = OffsetType::Missing;
    std::uint8_t TypeByte = 0;  // Other: the byte that stood where the type should
    bool Relative = false;      // one or more + in front
    OffsetFault Fault = OffsetFault::None;
    // A: the archive id; P: the address (both numbers); D: the data name.
    std::variant<std::monostate, ScriptNumber, NameUse> Operand;
    Seldom<RelativePart> Relation;  // given when Relative
};

inline const Place& type_place(const OffsetExpr& expr) {
    return expr.Relation.given() ? expr.Relation.get().TypeAt : expr.At;
}

// The operand of an A or P expression, and of a D expression.
inline const ScriptNumber& number_operand(const OffsetExpr& expr) { return *std::get_if<ScriptNumber>(&expr.Operand); }
inline const NameUse& name_operand(const OffsetExpr& expr) { return *std::get_if<NameUse>(&expr.Operand); }

// The mode of a D command.
enum class DataMode : std::uint8_t {
    Compressed,  // Z: an LZSS stream
    Headed,      // A: an LZSS stream behind its 2-byte length
    Raw,         // any other character
    Missing,     // the script ended where the mode should stand: raw too
};

// Where a command's reading of the script failed: the part then being read,
// in the order the command's fields come. Each kind has its own parts.
enum class DataPart : std::uint8_t { None, Name, Position, Mode };
enum class NumberPart : std::uint8_t { None, Position, Count, Value };
enum class HexPart : std::uint8_t { None, Position, Digits };
enum class HeaderPart : std::uint8_t { None, DataOffset, ArchiveTableOffset, Names };

template <typename Part>
struct ReadFailure {
    Part In = Part::None;
    Place At;  // where the reading was
};

// Whether reading the script had failed by the end of a part of the command.
template <typename Part>
bool read_failed_by(Part failed_in, Part part) {
    return failed_in != Part::None && failed_in <= part;
}

template <typename Part>
bool read_failed_by(const ReadFailure<Part>& failure, Part part) {
    return read_failed_by(failure.In, part);
}

// The role of a quoted comment that reads as a line stating the source.
enum class SourceRole : std::uint8_t {
    None,    // no source line
    Header,  // among the comments before the first command: the header's, checked
    Late,    // after a command: not checked
    Far,     // after more comments than the header looks through: not checked
};

// Why the reading stopped inside a number patch: every build stops there.
enum class CountFault : std::uint8_t { None, Missing, TooLarge };

// The most bytes an O writes; a larger count stops the build.
inline constexpr std::int32_t MAX_NUMBER_BYTES = 4;

// # and one token.
struct CommentCommand {
    ScriptToken Word;
    // A bare word with more after it on its line, which is read as
    // commands; RestAt is where that rest begins.
    bool CutShort = false;
    SourceRole Role = SourceRole::None;
    Place RestAt;
};

// D name position mode.
struct DataCommand {
    std::int64_t Ordinal = 0;   // counted from 0 among the D commands read
    ScriptToken Name;
    std::int32_t Entry = 0;     // the name's entry in the table of placed names
    DataMode Mode = DataMode::Missing;
    std::int16_t ModeByte = -1;  // the character read as the mode, or -1 at the end
    Place ModeAt;
    OffsetExpr Position;
    ReadFailure<DataPart> Failed;
};

// O position count value.
struct NumberCommand {
    OffsetExpr Position;
    ScriptNumber Count;
    CountFault BadCount = CountFault::None;
    ReadFailure<NumberPart> Failed;
    OffsetExpr Value;
};

// P position digits.
struct HexCommand {
    OffsetExpr Position;
    ScriptToken Digits;  // the bytes are made from it when the build writes them
    ReadFailure<HexPart> Failed;
};

// Characters between commands on one line, which are no command.
struct SkippedCommand {
    // As shown: controls as \xNN, runs apart one blank, cut after 40 with "...".
    std::string Shown;
    bool Covered = false;  // a comment's warning covers them already
};

// How the script ended.
enum class ScriptEnd : std::uint8_t {
    Normal,      // its last byte was read
    AtByteFF,    // a byte 0xFF where a command letter should stand
    AtEndOfText, // a byte 0x1A
    ReadFailed,  // reading the file failed (where: the end's place)
    Stopped,     // after a command that stops every build (a missing or too large count)
};

// The end of the script, or where the reading stopped.
struct EndCommand {
    ScriptEnd Ended = ScriptEnd::Normal;
    bool MeaningfulAfter = false;    // more than blanks, zero bytes and 0x1A after the end byte
    Place EndByteAt;                 // the 0xFF or 0x1A
    std::int64_t BytesAfter = 0;     // the bytes behind it, when counted
};

// The kinds in the order of CommandBody's alternatives.
enum class CommandKind : std::uint8_t { Comment, Data, Number, Hex, Skipped, End };

using CommandBody =
    std::variant<CommentCommand, DataCommand, NumberCommand, HexCommand, SkippedCommand, EndCommand>;

struct ScriptCommand {
    Place At;  // the letter (Skipped: the first character; End: where)
    CommandBody Body{EndCommand{}};
};

inline CommandKind kind_of(const ScriptCommand& command) { return static_cast<CommandKind>(command.Body.index()); }

// The body of a command whose kind is known.
template <typename Body>
const Body& body_of(const ScriptCommand& command) {
    return *std::get_if<Body>(&command.Body);
}

static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(CommandKind::Data), CommandBody>,
                             DataCommand>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(CommandKind::End), CommandBody>,
                             EndCommand>);

// The bytes of a P command's digits: hexadecimal digits taken in pairs, an
// odd last one a byte of its own; and what else stood there, dropped.
struct HexString {
    std::string Bytes;
    std::size_t Digits = 0;
    std::string Dropped;  // the characters dropped that are no blanks, each once, in order
};

HexString hex_string_of(const std::string& digits);

// Whether the digits drop nothing but blanks and pair up (or are one).
bool hex_string_is_clean(const std::string& digits);

// What a script says its source must be: a quoted comment among those
// before the first command, which builds that know nothing of it skip:
//     #"source size=4194304 crc32=1A2B3C4D sha1=<40 hexadecimal digits>"
// Any of the three may be left out, none given twice; fields are apart by
// blanks, line breaks included, and "source" and the keys may be in any case.
struct SourceLine {
    bool Given = false;
    Place At;
    std::int64_t Size = -1;        // -1: not stated
    bool HasCrc = false;
    std::uint32_t Crc = 0;
    std::string Sha1;              // 40 lower-case hexadecimal digits, or empty: not stated
    std::string Problem;           // what could not be read: the build stops, as for a wrong source
    Place SecondAt;                // a second source line among the same comments (Line 0: none)
};

// The header: two hexadecimal numbers and two names.
struct ScriptHeader {
    bool Opened = false;         // conf.txt could be opened
    ScriptNumber DataOffset;
    ScriptNumber ArchiveTableOffset;
    ScriptToken Source;
    ScriptToken Destination;
    HeaderPart FailedIn = HeaderPart::None;  // reading the script failed within the header
    bool LooksUtf16 = false;     // a UTF-16 byte-order mark or zero bytes at its start
    SourceLine Expected;         // what the source must be, from the comments before the first command
};

}  // namespace hc
