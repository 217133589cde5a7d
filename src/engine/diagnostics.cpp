#include "engine/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/printable.h"

namespace hc {
namespace {

// A line longer than this is shown as a window around the place.
constexpr std::int64_t SHOWN_BEFORE = 160;
constexpr std::size_t SHOWN_LENGTH = 320;

bool ends_shown_line(unsigned char c) { return c == '\n' || c == '\r'; }

// The line as shown, its controls escaped but its tabs kept, and under it
// the caret, in the column of the character at offset within the line.
std::string shown_with_caret(const std::string& line, std::int64_t offset) {
    std::string shown;
    std::string caret;
    for (const ShownCharacter& character : shown_characters(line, true)) {
        shown += character.Text;
        if (static_cast<std::int64_t>(character.From) >= offset) continue;
        if (character.Text == "\t") caret += '\t';
        else caret.append(static_cast<std::size_t>(character.Width), ' ');
    }
    return shown + "\n" + caret + "^\n";
}

// The script's line that holds a place, or the part of a long line around
// it, as read back from the script; From is the offset of its first byte.
struct ShownLine {
    std::string Text;
    std::int64_t From = 0;
};

// The located form of one message or warning.
std::string located_text(const char* script, const char* severity, const std::string& text,
                         const ScriptLocation& place, const ShownLine& line) {
    if (place.Line == 0) return std::string(script) + ": " + severity + ": " + printable(text) + "\n";
    std::int64_t column = place.Offset - place.LineStart + 1;
    return std::string(script) + ":" + std::to_string(place.Line) + ":" + std::to_string(column) + ": " + severity +
           ": " + printable(text) + "\n" + shown_with_caret(line.Text, place.Offset - line.From);
}

// Reads the line back from the script.
ShownLine script_line_at(ScriptReader& reader, const char* script, const ScriptLocation& place) {
    ShownLine line;
    line.From = std::max(place.LineStart, place.Offset - SHOWN_BEFORE);
    std::string bytes = script_bytes_at(reader, script, line.From, SHOWN_LENGTH);
    for (std::size_t i = 0; i < bytes.size() && !ends_shown_line(static_cast<unsigned char>(bytes[i])); ++i) {
        line.Text.push_back(bytes[i]);
        if (bytes[i] == 0x1A) break;  // the script ends here: shown, nothing after it
    }
    return line;
}

ScriptLocation location_of(HackBuild& build, ScriptPlace place) {
    if (place == NO_PLACE) return ScriptLocation{0, 0, 0};
    return locate(build.Script, place);
}

constexpr std::size_t LOCATED_HELD = 1 << 16;

void show_located(HackBuild& build, const char* severity, const std::string& text, ScriptPlace place) {
    ScriptLocation location = location_of(build, place);
    ShownLine line;
    if (location.Line != 0) line = script_line_at(build.Script, SCRIPT_NAME, location);
    build.LocatedPending += located_text(SCRIPT_NAME, severity, text, location, line);
    if (build.LocatedAtOnce || build.LocatedPending.size() >= LOCATED_HELD) flush_located(build);
}

}  // namespace

void flush_located(HackBuild& build) {
    if (build.LocatedPending.empty()) return;
    end_message_line(false);
    build.Options.WriteLocated(build.LocatedPending.data(), build.LocatedPending.size());
    build.LocatedPending.clear();
}

void report_at(HackBuild& build, const std::string& text, ScriptPlace place) {
    ++build.MessagesReported;
    // What was located before the message is shown before it.
    flush_located(build);
    if (build.Options.PlainMessages) report_error(text.c_str());
    if (build.Options.Located)
        show_located(build, "error", text, place);
}

void report(HackBuild& build, const std::string& text) { report_at(build, text, build.Script.Mark); }

void note(HackBuild& build, const std::string& text, ScriptPlace place) {
    if (!build.Options.Located) return;
    show_located(build, "note", text, place);
}

std::string hex_text(std::int64_t value) {
    char text[24];
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::snprintf(text, sizeof text, "%s0x%llX", value < 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
    return text;
}

namespace {

bool read_script_number(HackBuild& build, std::int32_t& value, bool hex) {
    ScriptReader& script = build.Script;
    if (!(hex ? read_hex(script, value) : read_decimal(script, value))) return false;
    if (warnings_wanted(build) && script.NumberWrapped)
        warn(build, "Number " + script.NumberText + " wraps around to " + (hex ? hex_text(value) : std::to_string(value)) +
                        "; numbers are 32-bit",
             script.Mark);
    return true;
}

}  // namespace

bool warnings_wanted(const HackBuild& build) { return build.Options.Located; }

bool read_script_hex(HackBuild& build, std::int32_t& value) { return read_script_number(build, value, true); }

bool read_script_decimal(HackBuild& build, std::int32_t& value) { return read_script_number(build, value, false); }

void warn(HackBuild& build, const std::string& text, ScriptPlace place) {
    if (!warnings_wanted(build)) return;
    ++build.WarningsReported;
    show_located(build, "warning", text, place);
}

namespace {

bool is_line_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line of the first command letter that starts a later line inside a
// quoted token, or 0: a letter followed by a blank, or a # comment.
std::int32_t swallowed_command_line(const std::string& token, std::int32_t first_line) {
    std::int32_t line = first_line;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '\n') continue;
        ++line;
        std::size_t k = i + 1;
        while (k < token.size() && is_line_blank(token[k])) ++k;
        if (k >= token.size()) break;
        char c = token[k];
        bool letter = c == 'D' || c == 'O' || c == 'P';
        bool followed_by_blank = k + 1 < token.size() && (token[k + 1] == ' ' || token[k + 1] == '\t');
        if (c == '#' || (letter && followed_by_blank)) return line;
    }
    return 0;
}

// Warns of a quoted token that a quote left open made swallow commands.
void check_quoted_token(HackBuild& build, const std::string& token) {
    ScriptPlace quote = build.Script.Mark;
    if (!build.Script.TokenClosed && !build.Script.ReadFailed)
        warn(build, "Quote not closed before the end of the script", quote);
    else if (std::int32_t line = swallowed_command_line(token, locate(build.Script, quote).Line);
             line != 0)
        warn(build, "Quoted text runs past its line and takes in the command on line " +
                        std::to_string(line), quote);
}

}  // namespace

std::string read_script_token(HackBuild& build) {
    std::string token = read_token(build.Script);
    if (warnings_wanted(build) && build.Script.TokenQuoted) check_quoted_token(build, token);
    return token;
}

}  // namespace hc
