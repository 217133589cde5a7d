// The lexical reader over the build script: characters, tokens and numbers,
// each with its place. It reports nothing; each operation says what it
// found and the caller decides what is an error. Only the command reader
// (command_reader.h) reads the script through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace hc {

// A place in the script: the offset of its first byte, its line (from 1; 0
// for no place at all) and its column (from 1, counting bytes: a tab is one,
// and so is each byte of a UTF-8 character). LF ends a line, so CR LF is one
// line break and a lone CR none. Sixteen bytes, as a command holds several:
// a column of 4 GiB or more is kept as the largest, whose line start is then
// still far enough back for every use of it.
struct Place {
    std::int64_t Offset = 0;
    std::int32_t Line = 0;
    std::uint32_t Column = 0;
};

inline std::int64_t column_of(const Place& place) { return place.Column; }

// The offset of the first byte of the place's line, or of a byte far enough
// back on a line of 4 GiB or more.
inline std::int64_t line_start_of(const Place& place) { return place.Offset - place.Column + 1; }

// The place of the byte at offset on a line that starts at line_start.
inline Place place_on_line(std::int32_t line, std::int64_t line_start, std::int64_t offset) {
    const std::int64_t column = offset - line_start + 1;
    constexpr std::int64_t MOST = 0xFFFFFFFF;
    return Place{offset, line, static_cast<std::uint32_t>(column < MOST ? column : MOST)};
}

// A value that is seldom there, kept apart so that where it is absent it
// costs one pointer; copied with what holds it.
template <typename Value>
class Seldom {
public:
    Seldom() = default;
    explicit Seldom(Value value) : Held(std::make_unique<Value>(std::move(value))) {}
    Seldom(const Seldom& other) : Held(other.Held ? std::make_unique<Value>(*other.Held) : nullptr) {}
    Seldom& operator=(const Seldom& other) {
        if (this != &other) Held = other.Held ? std::make_unique<Value>(*other.Held) : nullptr;
        return *this;
    }
    Seldom(Seldom&&) noexcept = default;
    Seldom& operator=(Seldom&&) noexcept = default;
    ~Seldom() = default;

    bool given() const { return Held != nullptr; }
    // Only when given.
    const Value& get() const { return *Held; }

private:
    std::unique_ptr<Value> Held;
};

// A text seldom there reads as empty where it is absent.
using SeldomText = Seldom<std::string>;

inline const std::string& text_of(const SeldomText& text) {
    static const std::string none;
    return text.given() ? text.get() : none;
}

// A number where the grammar wants one.
struct ScriptNumber {
    Place At;                   // its first character after white space (the sign, if any); unread: what stood there
    std::int32_t Value = 0;     // its 32 bits, wrapped
    bool Read = false;          // digits stood there
    bool Wrapped = false;       // outside the signed 32-bit range (decimal) or past 32 bits (hex)
    // Unread: the character the reading stopped before, left to be read
    // next (-1: the end of the script). Tells "A0C" from a missing count.
    std::int16_t StoppedBefore = -1;
    SeldomText Written;         // as written, when it wrapped (up to 40 characters)
};

// How a token was written, for the warnings about it.
struct TokenForm {
    std::int32_t SwallowedLine = 0;  // quoted and closed: the line of a command its text takes in, or 0
    std::int16_t EndedBy = -1;       // bare: the blank that ended it, or -1 at the end
    bool Quoted = false;
    bool Unclosed = false;           // quoted: still open at the end of the script (not at a read failure)
};

// A token: a bare word, or a text in double quotes.
struct ScriptToken {
    std::string Text;  // cut at its first zero byte
    Place At;          // its first character (the opening quote of a quoted one)
    TokenForm Form;
};

// The script's bytes read at its start, a byte-order mark included, to tell
// what a script that cannot be read was saved as.
inline constexpr std::int32_t OPENING_KEPT = 4;

// A source of the script's bytes, a block at a time: up to most bytes into
// into; how many, 0 at the end, or -1 when reading failed.
using ReadBlock = std::function<std::int32_t(unsigned char* into, std::int32_t most)>;

// The script is read from one of three sources: a file (read in blocks of
// 64 KiB), text in memory (an editor's buffer, read where it lies; it must
// outlive the reading), or blocks from a function.
struct ScriptReader {
    OwnedFile File;
    ReadBlock Blocks;
    const unsigned char* TextLeft = nullptr;  // text in memory not yet at hand
    std::size_t TextLength = 0;
    bool FromText = false;
    std::array<unsigned char, 65536> Buffer{};
    const unsigned char* Block = Buffer.data();  // the bytes at hand: Buffer, or a stretch of the text
    std::int32_t BufferPos = 0;
    std::int32_t BufferLen = 0;
    std::int64_t BufferStart = 0;  // the script offset of Block[0]
    int LookAhead = -1;      // a character handed back, or -1 for none
    std::int64_t LookAheadFrom = 0;  // the offset it was taken from
    std::int64_t TakenFrom = 0;      // the offset of the last character taken
    bool Ended = false;      // the script has ended and stays ended
    bool ReadFailed = false; // it ended because reading the file failed
    // The line being read and the offset of its first byte, counted as
    // line breaks are taken from the file.
    std::int32_t Line = 1;
    std::int64_t LineStart = 0;
    // Where the last character, token or number looked for starts (after
    // blanks; the end of the script when it ended).
    Place Mark;
    std::int64_t ContentStart = 0;  // after a byte-order mark
    // Where the script ended at a byte 0x1A, when it did.
    bool EndedAtEndOfText = false;
    Place EndOfText;
    std::array<unsigned char, OPENING_KEPT> Opening{};
    std::int32_t OpeningLength = 0;
};

// The value of c as a digit of base 10 or 16 (either case), or -1.
int digit_value(int c, std::uint32_t base);

// Opens the script and skips a UTF-8 byte-order mark at its start.
bool open_script(ScriptReader& reader, const char* path);

// The same over text in memory, which stays where it is while it is read.
void open_script_text(ScriptReader& reader, const unsigned char* text, std::size_t length);

// The same over blocks from a function.
void open_script_blocks(ScriptReader& reader, ReadBlock blocks);

// Hands the script's bytes from offset on to its end to take, a stretch at a
// time, reading the rest of the source: only once the reading has ended
// (at a byte 0x1A or 0xFF), to say what lies after that byte.
void read_rest(ScriptReader& reader, std::int64_t offset,
               const std::function<void(const unsigned char*, std::int32_t)>& take);

// The next non-blank character as 0 to 255, or -1 at the end of the script.
int next_nonblank(ScriptReader& reader);

// The next token, bare or quoted, cut at its first zero byte; empty at the
// end. Its form says how it was written, but not which command's line a
// quoted one takes in: the command reader knows what a command is.
ScriptToken read_token(ScriptReader& reader);

// Optional sign and decimal digits after white space, wrapping modulo 2^32:
// a number outside the signed 32-bit range wraps.
ScriptNumber read_decimal(ScriptReader& reader);

// Optional sign, optional 0x prefix and hexadecimal digits after white
// space: a number past 32 bits wraps.
ScriptNumber read_hex(ScriptReader& reader);

void skip_white_space(ScriptReader& reader);

// Whether anything but spaces and tabs follows on the current line; takes
// those blanks. Only meaningful right after a bare token ended by a blank
// other than a line break.
bool more_on_line(ScriptReader& reader);

void close_script(ScriptReader& reader);

}  // namespace hc
