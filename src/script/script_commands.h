// The script as the build sees it: its header and its commands, each with
// its place and its operands as written, read once by the command reader.
// Nothing here is evaluated: an offset expression is its type and operands,
// not a position, since its value depends on what the build has placed.
#pragma once

#include <cstdint>
#include <string>

#include "script/script_reader.h"

namespace hc {

// A number where the grammar wants one.
struct ScriptNumber {
    bool Read = false;          // digits stood there
    std::int32_t Value = 0;     // its 32 bits, wrapped
    bool Wrapped = false;       // outside the signed 32-bit range (decimal) or past 32 bits (hex)
    std::string Text;           // as written, when it wrapped (up to 40 characters)
    Place At;                   // its first character after white space (the sign, if any); unread: what stood there
    int Next = -1;              // the character after it, left to be read next, or -1
};

// A token: a bare word, or a text in double quotes.
struct ScriptToken {
    std::string Text;              // cut at its first zero byte
    Place At;                      // its first character (the opening quote of a quoted one)
    bool Quoted = false;
    bool Unclosed = false;         // quoted: still open at the end of the script (not at a read failure)
    std::int32_t SwallowedLine = 0;  // quoted and closed: the line of a command its text takes in, or 0
    int EndedBy = -1;              // bare: the blank that ended it, or -1 at the end
};

// What made an offset expression yield 0 with a message.
enum class OffsetFault : std::uint8_t {
    None,
    TypeExpected,        // the script ended where the type should stand
    ArchiveIdExpected,   // A without a decimal number
    HexAddressExpected,  // P without a hexadecimal number
    DataNotFound,        // D naming data no earlier D placed: the expression ends after the name
};

// [+...] TYPE [operand] [relative number], as written.
struct OffsetExpr {
    Place At;                 // its first character: the first + or the type
    int Type = -1;            // A, D, N, P, -1 at the end of the script, or whatever stood there
    Place TypeAt;
    bool Relative = false;    // one or more + in front
    ScriptNumber Operand;     // A: the archive id; P: the address
    ScriptToken Name;         // D: the data name
    ScriptNumber Distance;    // the relative number, when one was looked for
    OffsetFault Fault = OffsetFault::None;
};

enum class CommandKind : std::uint8_t {
    Comment,  // # and one token
    Data,     // D name position mode
    Number,   // O position count value
    Hex,      // P position token
    Skipped,  // characters between commands on one line, which are no command
    End,      // the end of the script, or where the reading stopped
};

// How the script ended.
enum class ScriptEnd : std::uint8_t {
    Normal,      // its last byte was read
    AtByteFF,    // a byte 0xFF where a command letter should stand
    AtEndOfText, // a byte 0x1A
    ReadFailed,  // reading the file failed
    Stopped,     // after a command that stops every build (a missing or too large count)
};

// Why the reading stopped inside a number patch: every build stops there.
enum class CountFault : std::uint8_t { None, Missing, TooLarge };

// The most bytes an O writes; a larger count stops the build.
inline constexpr std::int32_t MAX_NUMBER_BYTES = 4;

// Where in a command reading the script failed: the part then being read,
// counted from 1 in the order the command's fields come; 0 for nowhere.
using CommandPart = std::uint8_t;
inline constexpr CommandPart NO_PART = 0;

struct ScriptCommand {
    CommandKind Kind = CommandKind::End;
    Place At;                 // the letter (Skipped: the first character; End: where)
    std::int64_t Ordinal = 0; // Data: counted from 0 among the D commands read

    ScriptToken Token;        // Comment: the word; Data: the name; Hex: the digits
    // Comment: a bare word with more after it on its line, which is read as
    // commands; RestAt is where that rest begins.
    bool CutShort = false;
    Place RestAt;
    // Comment: it reads as a source line; Late when a command came before
    // it, Far when more comments than the header looks through did, so that
    // it is not the header's and is not checked.
    bool IsSourceLine = false;
    bool LateSourceLine = false;
    bool FarSourceLine = false;

    OffsetExpr Position;      // Data, Number, Hex
    int Mode = -1;            // Data: Z, A, anything else (raw), or -1 at the end
    Place ModeAt;
    ScriptNumber Count;       // Number
    CountFault BadCount = CountFault::None;
    OffsetExpr Value;         // Number

    // Skipped: the characters as shown (controls as \xNN, runs apart one
    // blank, cut after 40 with "..."), and whether a comment's warning
    // covers them already.
    std::string Shown;
    bool Covered = false;

    // Hex: the bytes the token's hexadecimal digits make, two digits a byte
    // and an odd last digit a byte of its own; every other character dropped.
    std::string HexBytes;
    std::size_t HexDigits = 0;
    std::string HexDropped;   // the characters dropped that are no blanks, each once, in order

    // End
    ScriptEnd Ended = ScriptEnd::Normal;
    Place EndByteAt;          // the 0xFF or 0x1A
    std::int64_t BytesAfter = 0;     // the bytes behind it, when counted
    bool MeaningfulAfter = false;    // more than blanks, zero bytes and 0x1A among them

    CommandPart ReadFailedIn = NO_PART;
    Place ReadFailedAt;
};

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
    // Reading the script failed within the header: while reading DataOffset
    // (1), ArchiveTableOffset (2) or the names (3).
    CommandPart ReadFailedIn = NO_PART;
    bool LooksUtf16 = false;     // a UTF-16 byte-order mark or zero bytes at its start
    SourceLine Expected;         // what the source must be, from the comments before the first command
};

}  // namespace hc
