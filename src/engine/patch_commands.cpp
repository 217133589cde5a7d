#include "engine/patch_commands.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/build_driver.h"
#include "engine/diagnostics.h"
#include "engine/offset_expr.h"
#include "engine/placement_map.h"
#include "platform/printable.h"

namespace hc {
namespace {

constexpr std::int64_t LAST_POSITION = 0x7FFFFFFF;
// A hex patch is written in pieces no larger than one write takes.
constexpr std::size_t MAX_PIECE = 1 << 30;

// A patch whose last byte would lie past the last position writes nothing.
bool ends_in_range(HackBuild& build, std::int32_t position, std::uint64_t count, ScriptPlace at) {
    if (count <= static_cast<std::uint64_t>(LAST_POSITION - position + 1)) return true;
    report_at(build, "Offset out of range", at);
    return false;
}

std::string hex_digits_of(const std::string& token) {
    std::string digits;
    for (char c : token)
        if (digit_value(static_cast<unsigned char>(c), 16) >= 0) digits.push_back(c);
    return digits;
}

// The value of the hexadecimal digits of text; other characters add nothing.
std::int32_t hex_value(const char* text) {
    std::uint32_t value = 0;
    for (; *text != '\0'; ++text) {
        int digit = digit_value(static_cast<unsigned char>(*text), 16);
        value = value * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);  // other characters add nothing
    }
    return static_cast<std::int32_t>(value);
}

// "00 10 02", the first bytes of what a patch writes, for warnings.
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

// A value wider than its count of bytes loses its high bytes; a negative
// value that fits in two's complement (-1 as FF FF) keeps its meaning.
bool fits(std::int32_t value, std::int32_t count) {
    if (count >= MAX_NUMBER_BYTES) return true;
    std::int64_t limit = std::int64_t{1} << (8 * count);
    return value >= -(limit / 2) && value < limit;
}

void warn_if_cut(HackBuild& build, std::int32_t value, std::int32_t count, ScriptPlace at) {
    if (fits(value, count)) return;
    warn(build, "Value " + hex_text(value) + " does not fit in " + std::to_string(count) +
                    (count == 1 ? " byte: " : " bytes: ") + shown_bytes(build.Scratch.data(), static_cast<std::size_t>(count)) +
                    " is written",
         at);
}

// Archive ids are decimal: "A0C" reads as entry 0, and the C where the count
// should stand.
void explain_missing_count(HackBuild& build) {
    int next = build.Script.LookAhead;
    bool hex_letter = (next >= 'a' && next <= 'f') || (next >= 'A' && next <= 'F');
    if (build.Expression.Type != 'A' || !hex_letter) return;
    std::string letter(1, static_cast<char>(next));
    note(build, "archive ids are decimal: \"A" + std::to_string(build.Expression.Id) + letter + "\" reads as entry " +
                    std::to_string(build.Expression.Id) + " followed by \"" + letter + "\"",
         build.Script.Mark);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Characters that are neither hex digits nor blanks are dropped, and an odd
// last digit becomes a byte of its own: both usually mean a typing slip.
void warn_of_hex_string(HackBuild& build, const std::string& token, std::size_t digits,
                        const std::vector<unsigned char>& bytes, ScriptPlace at) {
    constexpr std::size_t LISTED = 5;
    std::vector<std::string> dropped;
    bool more = false;
    for (char c : token) {
        if (is_blank(c) || digit_value(static_cast<unsigned char>(c), 16) >= 0) continue;
        std::string shown = std::string("\"").append(printable(std::string(1, c))).append("\"");
        if (std::find(dropped.begin(), dropped.end(), shown) != dropped.end()) continue;
        if (dropped.size() < LISTED) dropped.push_back(shown);
        else more = true;
    }
    bool odd = digits % 2 == 1 && digits > 1;
    if (dropped.empty() && !odd) return;
    constexpr std::size_t SHOWN = 40;
    std::string text = "Hex string \"" + printable(token.substr(0, SHOWN)) + (token.size() > SHOWN ? "...\"" : "\"");
    if (!dropped.empty()) {
        text += " holds ";
        for (std::size_t i = 0; i < dropped.size(); ++i) text += (i > 0 ? ", " : "") + dropped[i];
        if (more) text += " and more";
        text += dropped.size() == 1 ? ", which is no hex digit and is dropped" : ", which are no hex digits and are dropped";
        if (odd) text += ", and";
    }
    if (odd) text += " has an odd number of digits, so the last is a byte of its own";
    warn(build, text + ": " + shown_bytes(bytes.data(), bytes.size()) + " is written", at);
}

}  // namespace

Outcome patch_number(HackBuild& build) {
    std::int32_t position = read_offset(build);
    ScriptPlace at = build.Expression.Start;
    if (seek_destination(build, position) == Outcome::Stop) return Outcome::Stop;
    // An O at an archive table's entry (A id, nothing added) is shown as one in the map.
    const std::int32_t entry = build.Expression.Type == 'A' && !build.Expression.Relative ? build.Expression.Id : -1;
    std::int32_t count = 0;
    if (!read_script_decimal(build, count)) {
        if (script_failed(build)) return Outcome::Stop;
        report(build, "Length of offset patching expected");
        explain_missing_count(build);
        return Outcome::Stop;
    }
    if (count > MAX_NUMBER_BYTES) {
        report(build, "Length of offset patching out of range");
        return Outcome::Stop;
    }
    std::int32_t signed_value = read_offset(build);
    auto value = static_cast<std::uint32_t>(signed_value);
    if (script_failed(build)) return Outcome::Stop;
    if (count <= 0) return Outcome::GoOn;
    if (!ends_in_range(build, position, static_cast<std::uint64_t>(count), at)) return Outcome::Stop;
    for (std::int32_t i = 0; i < count; ++i)
        build.Scratch[static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(value >> (8 * (count - 1 - i)));
    if (warnings_wanted(build)) warn_if_cut(build, signed_value, count, build.Expression.Start);
    if (write_destination(build, build.Scratch.data(), count) == Outcome::Stop) return Outcome::Stop;
    if (map_wanted(build))
        note_number_row(build, position, count, signed_value, !fits(signed_value, count), entry,
                        build.Expression.Type == 'D' ? build.Expression.DataName : "");
    return Outcome::GoOn;
}

Outcome patch_hex(HackBuild& build) {
    std::int32_t position = read_offset(build);
    ScriptPlace at = build.Expression.Start;
    if (seek_destination(build, position) == Outcome::Stop) return Outcome::Stop;
    std::string token = read_script_token(build);
    ScriptPlace token_at = build.Script.Mark;
    std::string digits = hex_digits_of(token);
    if (script_failed(build)) return Outcome::Stop;
    std::vector<unsigned char> bytes;
    bytes.reserve(digits.size() / 2 + 1);
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(hex_value(digits.substr(i, 2).c_str())));
    if (warnings_wanted(build)) warn_of_hex_string(build, token, digits.size(), bytes, token_at);
    if (bytes.empty()) return Outcome::GoOn;
    if (!ends_in_range(build, position, bytes.size(), at)) return Outcome::Stop;
    for (std::size_t done = 0; done < bytes.size(); done += MAX_PIECE) {
        std::size_t piece = std::min(MAX_PIECE, bytes.size() - done);
        if (write_destination(build, bytes.data() + done, static_cast<std::int32_t>(piece)) == Outcome::Stop)
            return Outcome::Stop;
    }
    if (map_wanted(build)) note_hex_row(build, position, static_cast<std::int64_t>(bytes.size()));
    return Outcome::GoOn;
}

}  // namespace hc
