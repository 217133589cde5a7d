#include "diagnostics/diagnostics.h"

#include <algorithm>
#include <cstdio>

#include "text/printable.h"

namespace hc {
namespace {

// A line longer than this is shown as a window around the place.
constexpr std::int64_t SHOWN_BEFORE = 160;
constexpr std::size_t SHOWN_LENGTH = 320;
constexpr std::int64_t SHOWN_BLOCK = 65536;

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

// Up to count bytes of the script from offset from.
std::string script_bytes_at(ShownLines& lines, std::int64_t from, std::size_t count) {
    std::int64_t end = from + static_cast<std::int64_t>(count);
    bool cached = lines.BlockFrom >= 0 && from >= lines.BlockFrom &&
                  end <= lines.BlockFrom + static_cast<std::int64_t>(lines.Block.size());
    if (!cached) {
        if (!lines.File.is_open()) lines.File = OwnedFile(open_for_read(SCRIPT_NAME));
        lines.BlockFrom = from;
        lines.Block.resize(static_cast<std::size_t>(std::max<std::int64_t>(SHOWN_BLOCK, static_cast<std::int64_t>(count))));
        std::int32_t got = lines.File.is_open() && set_position(lines.File.get(), from)
                               ? read_bytes(lines.File.get(), lines.Block.data(), static_cast<std::int32_t>(lines.Block.size()))
                               : 0;
        lines.Block.resize(static_cast<std::size_t>(std::max(got, 0)));
    }
    std::size_t at = static_cast<std::size_t>(from - lines.BlockFrom);
    if (at >= lines.Block.size()) return "";
    return std::string(lines.Block.begin() + static_cast<std::ptrdiff_t>(at),
                       lines.Block.begin() + static_cast<std::ptrdiff_t>(std::min(lines.Block.size(), at + count)));
}

// The script's line that holds a place, or the part of a long line around
// it; From is the offset of its first byte.
struct ShownLine {
    std::string Text;
    std::int64_t From = 0;
};

ShownLine script_line_at(ShownLines& lines, const Place& place) {
    ShownLine line;
    line.From = std::max(line_start_of(place), place.Offset - SHOWN_BEFORE);
    std::string bytes = script_bytes_at(lines, line.From, SHOWN_LENGTH);
    for (std::size_t i = 0; i < bytes.size() && !ends_shown_line(static_cast<unsigned char>(bytes[i])); ++i) {
        line.Text.push_back(bytes[i]);
        if (bytes[i] == 0x1A) break;  // the script ends here: shown, nothing after it
    }
    return line;
}

// A message holding a name of megabytes is shown cut, as a long line of
// the script is: its head and its tail, and how much was left out between.
constexpr std::size_t MESSAGE_HEAD = 240;
constexpr std::size_t MESSAGE_TAIL = 40;

// Where a cut may fall: not inside a UTF-8 character, which would show as
// bytes that are none.
std::size_t character_start(const std::string& text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

std::string shown_message(const std::string& text) {
    if (text.size() <= MESSAGE_HEAD + MESSAGE_TAIL + 64) return printable(text);
    const std::size_t head = character_start(text, MESSAGE_HEAD);
    const std::size_t tail = character_start(text, text.size() - MESSAGE_TAIL);
    return printable(text.substr(0, head)) + "...(" + std::to_string(tail - head) + " bytes not shown)..." +
           printable(text.substr(tail));
}

// The located form of one message or warning.
std::string located_text(const char* severity, const std::string& text, const Place& place, const ShownLine& line) {
    if (place.Line == 0) return std::string(SCRIPT_NAME) + ": " + severity + ": " + shown_message(text) + "\n";
    return std::string(SCRIPT_NAME) + ":" + std::to_string(place.Line) + ":" + std::to_string(column_of(place)) + ": " +
           severity + ": " + shown_message(text) + "\n" + shown_with_caret(line.Text, place.Offset - line.From);
}

constexpr std::size_t LOCATED_HELD = 1 << 16;

FindingKind kind_named(const char* severity) {
    if (severity[0] == 'e') return FindingKind::Error;
    return severity[0] == 'w' ? FindingKind::Warning : FindingKind::Note;
}

void show_located(Reporter& reporter, const char* severity, const std::string& text, const Place& place) {
    if (reporter.Gathered != nullptr) {
        reporter.Gathered->push_back(Finding{kind_named(severity), text, place});
        return;
    }
    ShownLine line;
    if (place.Line != 0) line = script_line_at(reporter.Lines, place);
    reporter.Pending += located_text(severity, text, place, line);
    if (reporter.AtOnce || reporter.Pending.size() >= LOCATED_HELD) flush_located(reporter);
}

}  // namespace

void flush_located(Reporter& reporter) {
    if (reporter.Pending.empty()) return;
    end_message_line(false);
    reporter.WriteLocated(reporter.Pending.data(), reporter.Pending.size());
    reporter.Pending.clear();
}

void close_reporter(Reporter& reporter) {
    flush_located(reporter);
    reporter.Lines.File.close();
}

void report_at(Reporter& reporter, const std::string& text, const Place& place) {
    ++reporter.Messages;
    // What was located before the message is shown before it.
    flush_located(reporter);
    if (reporter.PlainMessages) report_error(text.c_str());
    if (reporter.Located) show_located(reporter, "error", text, place);
}

void stop_at(Reporter& reporter, const std::string& text, const Place& place) {
    if (!reporter.Stopped) {
        reporter.Stopped = true;
        reporter.StopText = text;
        reporter.StopAt = place;
    }
    if (reporter.BeforeStop != nullptr) {
        reporter.BeforeStop(reporter.BeforeStopContext);
        reporter.BeforeStop = nullptr;
    }
    report_at(reporter, text, place);
}

void note(Reporter& reporter, const std::string& text, const Place& place) {
    if (!reporter.Located) return;
    show_located(reporter, "note", text, place);
}

bool warnings_wanted(const Reporter& reporter) { return reporter.Located || reporter.CountWarnings; }

void warn(Reporter& reporter, const std::string& text, const Place& place) {
    if (!warnings_wanted(reporter)) return;
    ++reporter.Warnings;
    if (reporter.Located) show_located(reporter, "warning", text, place);
}

int fail(const std::string& program, const std::string& text) {
    const std::string line = program + ": " + printable(text) + "\n";
    write_standard_error(line.data(), line.size());
    return 1;
}

void begin_form_warnings(Reporter& reporter, const ScriptCommand& command) {
    reporter.Form.clear();
    reporter.FormShown = 0;
    if (warnings_wanted(reporter)) add_form_warnings(command, reporter.Form);
}

void begin_header_warnings(Reporter& reporter, const ScriptHeader& header) {
    reporter.Form.clear();
    reporter.FormShown = 0;
    if (warnings_wanted(reporter)) add_header_warnings(header, reporter.Form);
}

void show_form_warnings(Reporter& reporter, FormStep through) {
    while (reporter.FormShown < reporter.Form.size() && reporter.Form[reporter.FormShown].Step <= through) {
        const FormWarning& shown = reporter.Form[reporter.FormShown++];
        warn(reporter, shown.Text, shown.At);
    }
}

}  // namespace hc
