#include "script/script_reader.h"

#include <algorithm>
#include <iterator>

namespace hc {
namespace {

constexpr int END = -1;
constexpr int NO_CHARACTER = -1;
constexpr unsigned char END_OF_TEXT = 0x1A;

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_white_space(int c) { return is_blank(c) || c == '\v' || c == '\f'; }

constexpr unsigned char BYTE_ORDER_MARK[] = {0xEF, 0xBB, 0xBF};

std::int64_t file_offset(const ScriptReader& reader) { return reader.BufferStart + reader.BufferPos; }

// Text in memory is handed on where it lies, a gigabyte at most at a time.
constexpr std::size_t MOST_TEXT_AT_ONCE = std::size_t{1} << 30;

// Up to most bytes from a file or a function.
std::int32_t read_into(ScriptReader& reader, unsigned char* into, std::int32_t most) {
    if (reader.File.is_open()) return read_bytes(reader.File.get(), into, most);
    return reader.Blocks ? reader.Blocks(into, most) : 0;
}

// The next block from the source into reader.Block: its length, 0 at the
// end, -1 when reading failed.
std::int32_t next_block(ScriptReader& reader) {
    if (reader.FromText) {
        const std::size_t length = std::min(reader.TextLength, MOST_TEXT_AT_ONCE);
        reader.Block = reader.TextLeft;
        reader.TextLeft += length;
        reader.TextLength -= length;
        return static_cast<std::int32_t>(length);
    }
    reader.Block = reader.Buffer.data();
    return read_into(reader, reader.Buffer.data(), static_cast<std::int32_t>(reader.Buffer.size()));
}

// Reads the next block; false at the end of the script or when reading fails.
bool refill(ScriptReader& reader) {
    const std::int32_t got = next_block(reader);
    if (got <= 0) {
        reader.ReadFailed = got < 0;
        reader.Ended = true;
        return false;
    }
    reader.BufferStart += reader.BufferLen;
    reader.BufferPos = 0;
    reader.BufferLen = got;
    return true;
}

// The place of the character at offset on the line being read.
Place place_at(const ScriptReader& reader, std::int64_t offset) {
    return place_on_line(reader.Line, reader.LineStart, offset);
}

// The next byte of the file without taking it; END at the end of the file,
// at its first 0x1A, or when reading fails.
int peek_file_byte(ScriptReader& reader) {
    if (reader.Ended) return END;
    if (reader.BufferPos == reader.BufferLen && !refill(reader)) return END;
    unsigned char byte = reader.Block[reader.BufferPos];
    if (byte == END_OF_TEXT) {
        reader.Ended = true;
        reader.EndedAtEndOfText = true;
        reader.EndOfText = place_at(reader, file_offset(reader));
        return END;
    }
    return byte;
}

// Takes one character: the handed-back one first, and CR LF as one LF. Lines
// are counted as their breaks come from the file, once each.
int take_char(ScriptReader& reader) {
    if (reader.LookAhead != NO_CHARACTER) {
        int c = reader.LookAhead;
        reader.LookAhead = NO_CHARACTER;
        reader.TakenFrom = reader.LookAheadFrom;
        return c;
    }
    int c = peek_file_byte(reader);
    reader.TakenFrom = file_offset(reader);
    if (c == END) return END;
    ++reader.BufferPos;
    if (c == '\r' && peek_file_byte(reader) == '\n') {
        ++reader.BufferPos;
        c = '\n';
    }
    if (c == '\n') {
        ++reader.Line;
        reader.LineStart = file_offset(reader);
    }
    return c;
}

// Marks c, the character just taken, as the place of what is being read.
// The place of a blank is never shown, so the line a break opens does not
// matter.
void mark_taken(ScriptReader& reader, int c) {
    reader.Mark = place_at(reader, c == END ? file_offset(reader) : reader.TakenFrom);
}

// Whether a byte ends a stretch of a token taken at once: a line break or
// an end, which take_char must see; in a bare token a blank, in a quoted one
// the closing quote.
bool ends_stretch(unsigned char byte, bool quoted) {
    if (byte == '\n' || byte == '\r' || byte == END_OF_TEXT) return true;
    return quoted ? byte == '"' : byte == ' ' || byte == '\t';
}

// Takes the bytes after the one just taken that end no stretch, as far as
// the block at hand goes, onto text: a token's bytes a stretch at a time
// rather than one by one.
void take_plain_run(ScriptReader& reader, std::string& text, bool quoted) {
    if (reader.LookAhead != NO_CHARACTER) return;
    const std::int32_t from = reader.BufferPos;
    std::int32_t end = from;
    while (end < reader.BufferLen && !ends_stretch(reader.Block[end], quoted)) ++end;
    if (end == from) return;
    text.append(reinterpret_cast<const char*>(reader.Block + from), static_cast<std::size_t>(end - from));
    reader.BufferPos = end;
    reader.TakenFrom = file_offset(reader) - 1;
}

void hand_back(ScriptReader& reader, int c) {
    if (c == END) return;
    reader.LookAhead = c;
    reader.LookAheadFrom = reader.TakenFrom;
}

int take_after_white_space(ScriptReader& reader) {
    int c = take_char(reader);
    while (is_white_space(c)) c = take_char(reader);
    mark_taken(reader, c);
    return c;
}

constexpr std::size_t NUMBER_TEXT_KEPT = 40;

void keep_number_text(std::string& text, int c) {
    if (text.size() < NUMBER_TEXT_KEPT) text.push_back(static_cast<char>(c));
}

ScriptNumber read_number(ScriptReader& reader, std::uint32_t base) {
    int c = take_after_white_space(reader);
    ScriptNumber read;
    read.At = reader.Mark;
    std::string text;  // as written, sign and prefix included
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        keep_number_text(text, c);
        c = take_char(reader);
    }
    std::uint32_t number = 0;
    bool any_digit = false;
    bool past_32_bits = false;
    if (base == 16 && c == '0') {
        int next = take_char(reader);
        if (next == 'x' || next == 'X') {
            keep_number_text(text, '0');
            keep_number_text(text, next);
            c = take_char(reader);
        } else {
            any_digit = true;
            keep_number_text(text, '0');
            c = next;
        }
    }
    for (int digit = digit_value(c, base); digit >= 0; digit = digit_value(c, base)) {
        // Past 32 bits the number wraps around; only its last 32 bits count.
        past_32_bits = past_32_bits || number > (0xFFFFFFFFu - static_cast<std::uint32_t>(digit)) / base;
        number = number * base + static_cast<std::uint32_t>(digit);
        any_digit = true;
        keep_number_text(text, c);
        c = take_char(reader);
    }
    hand_back(reader, c);
    if (!any_digit) {
        read.StoppedBefore = static_cast<std::int16_t>(reader.LookAhead);
        return read;
    }
    read.Read = true;
    // Hexadecimal numbers take all 32 bits (FFFFFFFF is -1); decimal ones
    // wrap past the signed range.
    read.Wrapped = past_32_bits || (base == 10 && number > (negative ? 0x80000000u : 0x7FFFFFFFu));
    if (read.Wrapped) read.Written = SeldomText(text);
    if (negative) number = 0u - number;
    read.Value = static_cast<std::int32_t>(number);
    return read;
}

}  // namespace

int digit_value(int c, std::uint32_t base) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    return value >= 0 && static_cast<std::uint32_t>(value) < base ? value : -1;
}

namespace {

void start_reading(ScriptReader& reader) {
    // A failed first read is reported where the script is first read.
    if (!refill(reader)) return;
    // The opening bytes tell a byte-order mark, however few the first read gave.
    while (!reader.FromText && reader.BufferLen < OPENING_KEPT) {
        const std::int32_t more = read_into(reader, reader.Buffer.data() + reader.BufferLen,
                                            static_cast<std::int32_t>(reader.Buffer.size()) - reader.BufferLen);
        if (more <= 0) break;  // an end or a failure comes again at the next read
        reader.BufferLen += more;
    }
    reader.OpeningLength = std::min<std::int32_t>(reader.BufferLen, OPENING_KEPT);
    std::copy_n(reader.Block, reader.OpeningLength, reader.Opening.begin());
    // Windows editors may start a UTF-8 file with a byte-order mark.
    if (reader.BufferLen >= 3 && std::equal(std::begin(BYTE_ORDER_MARK), std::end(BYTE_ORDER_MARK), reader.Block)) {
        reader.BufferPos = 3;
        reader.ContentStart = 3;
        reader.LineStart = 3;
    }
}

}  // namespace

bool open_script(ScriptReader& reader, const char* path) {
    reader.File = OwnedFile(open_for_read(path));
    if (!reader.File.is_open()) return false;
    start_reading(reader);
    return true;
}

void open_script_text(ScriptReader& reader, const unsigned char* text, std::size_t length) {
    reader.FromText = true;
    reader.TextLeft = text;
    reader.TextLength = length;
    start_reading(reader);
}

void open_script_blocks(ScriptReader& reader, ReadBlock blocks) {
    reader.Blocks = std::move(blocks);
    start_reading(reader);
}

void read_rest(ScriptReader& reader, std::int64_t offset,
               const std::function<void(const unsigned char*, std::int32_t)>& take) {
    if (offset < reader.BufferStart || offset > reader.BufferStart + reader.BufferLen) return;
    const auto from = static_cast<std::int32_t>(offset - reader.BufferStart);
    if (from < reader.BufferLen) take(reader.Block + from, reader.BufferLen - from);
    if (reader.ReadFailed) return;
    for (std::int32_t got; (got = next_block(reader)) > 0;) take(reader.Block, got);
}

int next_nonblank(ScriptReader& reader) {
    int c = take_char(reader);
    while (is_blank(c)) c = take_char(reader);
    mark_taken(reader, c);
    return c;
}

ScriptToken read_token(ScriptReader& reader) {
    ScriptToken token;
    std::string& text = token.Text;
    int c = next_nonblank(reader);
    token.At = reader.Mark;
    token.Form.Quoted = c == '"';
    if (token.Form.Quoted) {
        for (c = take_char(reader); c != END && c != '"'; c = take_char(reader)) {
            text.push_back(static_cast<char>(c));
            take_plain_run(reader, text, true);
        }
        // Left open by the end of the script; a failed read is said apart.
        token.Form.Unclosed = c != '"' && !reader.ReadFailed;
    } else {
        for (; c != END && !is_blank(c); c = take_char(reader)) {
            text.push_back(static_cast<char>(c));
            take_plain_run(reader, text, false);
        }
        token.Form.EndedBy = static_cast<std::int16_t>(c);
    }
    // A zero byte ends the token's value; what followed it is dropped.
    std::size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return token;
}

ScriptNumber read_decimal(ScriptReader& reader) { return read_number(reader, 10); }

ScriptNumber read_hex(ScriptReader& reader) { return read_number(reader, 16); }

void skip_white_space(ScriptReader& reader) { hand_back(reader, take_after_white_space(reader)); }

bool more_on_line(ScriptReader& reader) {
    int c = take_char(reader);
    while (c == ' ' || c == '\t') c = take_char(reader);
    mark_taken(reader, c);
    hand_back(reader, c);
    return c != END && c != '\n' && c != '\r';
}

void close_script(ScriptReader& reader) {
    reader.File.close();
}

}  // namespace hc
