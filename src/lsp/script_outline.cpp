#include "lsp/script_outline.h"

#include <algorithm>

#include "script/command_reader.h"

namespace hc::lsp {
namespace {

bool ends_bare_word(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Span token_span(const std::string& text, const Place& at) { return Span{at.Offset, token_end(text, at.Offset)}; }

std::int64_t line_end(const std::string& text, std::int64_t from) {
    const std::size_t end = text.find_first_of("\r\n", static_cast<std::size_t>(from));
    return end == std::string::npos ? static_cast<std::int64_t>(text.size()) : static_cast<std::int64_t>(end);
}

// An expression from its first + or type to the end of the last part read.
Span expression_span(const std::string& text, const OffsetExpr& expr) {
    if (expr.Type == OffsetType::Missing) return Span{expr.At.Offset, expr.At.Offset};
    std::int64_t last = expr.At.Offset;
    if (const auto* number = std::get_if<ScriptNumber>(&expr.Operand); number != nullptr && number->Read)
        last = std::max(last, number->At.Offset);
    if (const auto* name = std::get_if<NameUse>(&expr.Operand)) last = std::max(last, name->At.Offset);
    if (expr.Relation.given() && expr.Relation.get().Distance.Read)
        last = std::max(last, expr.Relation.get().Distance.At.Offset);
    return Span{expr.At.Offset, std::max(token_end(text, last), expr.At.Offset + 1)};
}

void note_reference(const std::string& text, const OffsetExpr& expr, ScriptOutline& outline) {
    if (expr.Type != OffsetType::Data) return;
    const auto* name = std::get_if<NameUse>(&expr.Operand);
    if (name == nullptr) return;
    outline.Refs.push_back(NameRef{token_span(text, name->At), name->Entry});
}

void outline_data(const std::string& text, const DataCommand& data, OutlineCommand& out, ScriptOutline& outline) {
    out.NameAt = token_span(text, data.Name.At);
    out.Entry = data.Entry;
    out.Mode = data.Mode;
    out.PositionAt = expression_span(text, data.Position);
    note_reference(text, data.Position, outline);
    out.Whole.To =
        std::max({out.NameAt.To, out.PositionAt.To, data.ModeByte >= 0 ? token_end(text, data.ModeAt.Offset) : 0});
}

void outline_command(const std::string& text, const ScriptCommand& command, ScriptOutline& outline) {
    OutlineCommand out;
    out.Kind = kind_of(command);
    out.Line = command.At.Line;
    out.Whole = Span{command.At.Offset, command.At.Offset + 1};
    switch (out.Kind) {
        case CommandKind::Data:
            outline_data(text, body_of<DataCommand>(command), out, outline);
            break;
        case CommandKind::Number: {
            const NumberCommand& number = body_of<NumberCommand>(command);
            out.PositionAt = expression_span(text, number.Position);
            out.ValueAt = expression_span(text, number.Value);
            note_reference(text, number.Position, outline);
            note_reference(text, number.Value, outline);
            out.Whole.To = std::max({out.Whole.To, out.PositionAt.To, out.ValueAt.To});
            break;
        }
        case CommandKind::Hex: {
            const HexCommand& hex = body_of<HexCommand>(command);
            out.PositionAt = expression_span(text, hex.Position);
            note_reference(text, hex.Position, outline);
            out.Digits = static_cast<std::int32_t>(outline.HexDigits.size());
            outline.HexDigits.push_back(hex.Digits.Text);
            out.Whole.To = std::max({out.Whole.To, out.PositionAt.To, token_end(text, hex.Digits.At.Offset)});
            break;
        }
        case CommandKind::Comment: {
            const CommentCommand& comment = body_of<CommentCommand>(command);
            out.CommentWord = token_span(text, comment.Word.At);
            out.Whole.To = std::max(out.Whole.To, out.CommentWord.To);
            if (comment.CutShort) out.CommentRest = Span{comment.RestAt.Offset, line_end(text, comment.RestAt.Offset)};
            break;
        }
        case CommandKind::Skipped: {
            const SkippedCommand& skipped = body_of<SkippedCommand>(command);
            out.Meant = meant_letter(skipped.Shown);
            out.Whole.To =
                command.At.Offset + static_cast<std::int64_t>(std::max<std::size_t>(skipped.Shown.size(), 1));
            break;
        }
        default:
            break;
    }
    add_form_warnings(command, outline.Warnings);
    outline.WarningLines.resize(outline.Warnings.size(), out.Line);
    outline.Commands.push_back(std::move(out));
}

}  // namespace

std::int64_t token_end(const std::string& text, std::int64_t from) {
    const auto size = static_cast<std::int64_t>(text.size());
    if (from >= size) return size;
    if (text[static_cast<std::size_t>(from)] == '"') {
        const std::size_t close = text.find('"', static_cast<std::size_t>(from + 1));
        const std::int64_t end = line_end(text, from);
        return close == std::string::npos || static_cast<std::int64_t>(close) > end
                   ? end
                   : static_cast<std::int64_t>(close) + 1;
    }
    std::int64_t end = from;
    while (end < size && !ends_bare_word(text[static_cast<std::size_t>(end)])) ++end;
    return end;
}

ScriptOutline outline_script(const std::string& text) {
    ScriptOutline outline;
    CommandReader reader;
    ScriptHeader header;
    outline.HeaderRead =
        open_commands_text(reader, reinterpret_cast<const unsigned char*>(text.data()), text.size(), header);
    add_header_warnings(header, outline.Warnings);
    outline.WarningLines.resize(outline.Warnings.size(), 0);
    if (!header.Source.Text.empty() || header.Source.At.Line != 0) {
        outline.SourceAt = token_span(text, header.Source.At);
        outline.Source = header.Source.Text;
    }
    if (outline.HeaderRead) {
        outline.DestinationAt = token_span(text, header.Destination.At);
        outline.Destination = header.Destination.Text;
        outline.HeaderEnd = outline.DestinationAt.To;
        outline.SourceLineGiven = header.Expected.Given;
        // A command a line, roughly: the records are not moved as they grow.
        outline.Commands.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
        ScriptCommand command;
        for (;;) {
            read_command(reader, command);
            if (kind_of(command) == CommandKind::End) {
                add_form_warnings(command, outline.Warnings);
                outline.WarningLines.resize(outline.Warnings.size(), command.At.Line);
                break;
            }
            outline_command(text, command, outline);
        }
        for (const std::string* name : reader.Placed.Names) outline.Names.push_back(*name);
    }
    close_commands(reader);
    return outline;
}

TextLines lines_of(const std::string& text) {
    TextLines lines;
    lines.Starts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            lines.Starts.push_back(static_cast<std::int64_t>(i + 1));
        else if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            lines.Starts.push_back(static_cast<std::int64_t>(i + 1));
    }
    return lines;
}

namespace {

// The UTF-16 code units of the UTF-8 character whose lead byte is c; a byte
// that leads nothing counts as one.
int units_of(unsigned char c) { return c >= 0xF0 && c < 0xF8 ? 2 : 1; }
bool continues(unsigned char c) { return (c & 0xC0) == 0x80; }

std::int64_t line_content_end(const std::string& text, const TextLines& lines, std::size_t line) {
    const std::int64_t end =
        line + 1 < lines.Starts.size() ? lines.Starts[line + 1] : static_cast<std::int64_t>(text.size());
    return std::min(end, line_end(text, lines.Starts[line]));
}

}  // namespace

LinePosition position_of(const std::string& text, const TextLines& lines, std::int64_t offset) {
    offset = std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(text.size()));
    const auto after = std::upper_bound(lines.Starts.begin(), lines.Starts.end(), offset);
    const auto line = static_cast<std::size_t>(after - lines.Starts.begin() - 1);
    LinePosition position{static_cast<std::int64_t>(line), 0};
    for (std::int64_t at = lines.Starts[line]; at < offset; ++at) {
        const auto c = static_cast<unsigned char>(text[static_cast<std::size_t>(at)]);
        if (!continues(c)) position.Character += units_of(c);
    }
    return position;
}

std::int64_t offset_of(const std::string& text, const TextLines& lines, const LinePosition& position) {
    if (position.Line < 0) return 0;
    if (static_cast<std::size_t>(position.Line) >= lines.Starts.size()) return static_cast<std::int64_t>(text.size());
    const auto line = static_cast<std::size_t>(position.Line);
    const std::int64_t end = line_content_end(text, lines, line);
    std::int64_t at = lines.Starts[line];
    std::int64_t units = 0;
    while (at < end && units < position.Character) {
        units += units_of(static_cast<unsigned char>(text[static_cast<std::size_t>(at)]));
        ++at;
        while (at < end && continues(static_cast<unsigned char>(text[static_cast<std::size_t>(at)]))) ++at;
    }
    return at;
}

}  // namespace hc::lsp
