#include "text/printable.h"

#include <cstdio>

#include <cstdint>
#include <cstring>

namespace hc {
namespace {

// The length of the UTF-8 sequence that starts text[at] and its code point,
// or 0 when the bytes there are not one well-formed character.
std::size_t utf8_character(const std::string& text, std::size_t at, std::uint32_t& code) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    static const std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < SMALLEST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

// Controls, C1 controls included (U+0080 to U+009F act on a terminal like
// C0 ones), are shown escaped; so are the marks and overrides that turn the
// direction of the text after them, which would make evil<U+202E>txt.exe
// read as evilexe.txt.
bool is_control(std::uint32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

bool turns_direction(std::uint32_t code) {
    return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

std::string escaped_code(std::uint32_t code) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(code >> shift) & 15];
    return text;
}

// Columns a terminal gives a character: wide East Asian forms take two,
// combining marks none.
int width_of(std::uint32_t code) {
    if ((code >= 0x0300 && code <= 0x036F) || (code >= 0x1AB0 && code <= 0x1AFF) ||
        (code >= 0x1DC0 && code <= 0x1DFF) || (code >= 0x20D0 && code <= 0x20FF) || (code >= 0xFE20 && code <= 0xFE2F) ||
        code == 0x200B || code == 0x200C || code == 0x200D)
        return 0;
    if ((code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0x303E) || (code >= 0x3041 && code <= 0x33FF) ||
        (code >= 0x3400 && code <= 0x4DBF) || (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0xA000 && code <= 0xA4CF) ||
        (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFE30 && code <= 0xFE4F) ||
        (code >= 0xFF00 && code <= 0xFF60) || (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1F64F) ||
        (code >= 0x1F900 && code <= 0x1F9FF) || (code >= 0x20000 && code <= 0x3FFFD))
        return 2;
    return 1;
}

std::string escaped(unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    if (byte == '\n') return "\\n";
    if (byte == '\t') return "\\t";
    if (byte == '\r') return "\\r";
    return std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
}

}  // namespace

std::vector<ShownCharacter> shown_characters(const std::string& text, bool keep_tabs) {
    std::vector<ShownCharacter> characters;
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        std::size_t length = utf8_character(text, at, code);
        if (length > 0 && turns_direction(code)) {
            std::string shown = escaped_code(code);
            characters.push_back({shown, static_cast<int>(shown.size()), at});
            at += length;
            continue;
        }
        if (length > 0 && (!is_control(code) || (keep_tabs && code == '\t'))) {
            characters.push_back({text.substr(at, length), code == '\t' ? 1 : width_of(code), at});
            at += length;
            continue;
        }
        std::string shown = escaped(static_cast<unsigned char>(text[at]));
        characters.push_back({shown, static_cast<int>(shown.size()), at});
        at += 1;
    }
    return characters;
}

std::string printable(const std::string& text) {
    std::string shown;
    for (const ShownCharacter& character : shown_characters(text)) shown += character.Text;
    return shown;
}

std::string shown_bytes(const unsigned char* bytes, std::size_t count) {
    constexpr std::size_t SHOWN = 8;
    if (count == 0) return "nothing";
    std::string text;
    for (std::size_t i = 0; i < count && i < SHOWN; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text.append(i > 0 ? " " : "").append(pair);
    }
    return count > SHOWN ? text + " ..." : text;
}

std::string plural(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string wrapped_pieces(const std::vector<std::string>& pieces, std::size_t column, std::size_t indent,
                           std::size_t width, const std::string& joiner) {
    std::string text;
    std::size_t line_start = column;
    for (const std::string& piece : pieces) {
        if (column > line_start && column + joiner.size() + piece.size() > width) {
            text.append(1, '\n').append(indent, ' ');
            column = line_start = indent;
        } else if (column > line_start) {
            text += joiner;
            column += joiner.size();
        }
        text += piece;
        column += piece.size();
    }
    return text;
}

bool has_ending(const std::string& name, const char* ending) {
    const std::size_t length = std::strlen(ending);
    if (name.size() < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        char c = name[name.size() - length + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::string named(const char* text, const std::string& name) { return std::string(text) + " " + quoted(name); }

std::string signed_hex(std::int64_t value) {
    char text[24];
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::snprintf(text, sizeof text, "%s0x%llX", value < 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
    return text;
}

}  // namespace hc
