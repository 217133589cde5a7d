#include "lsp/requests.h"

#include <algorithm>
#include <vector>

#include "files/file_sums.h"
#include "lsp/file_uris.h"
#include "placement/placement_records.h"
#include "platform/platform.h"
#include "script/script_commands.h"
#include "text/printable.h"

namespace hc::lsp {

namespace {

const OutlineCommand* command_at(const ScriptOutline& outline, std::int64_t offset) {
    for (const OutlineCommand& command : outline.Commands)
        if (holds(command.Whole, offset) || (command.Whole.To == offset && offset > command.Whole.From))
            return &command;
    return nullptr;
}

std::string bytes_of_hex(const std::string& digits) {
    const HexString hex = hex_string_of(digits);
    return shown_bytes(reinterpret_cast<const unsigned char*>(hex.Bytes.data()), hex.Bytes.size());
}

std::string data_hover(const PlacementRecords& records, const PlacementRow& row, const std::string& name) {
    std::string text = "**D " + map_name(name) + "**\n\n";
    if (row.Size == 0) {
        text += "places nothing: the file is empty\n\n";
    } else {
        text +=
            "- first byte " + map_position(row.First) + ", last byte " + map_position(row.First + row.Size - 1) + "\n";
    }
    text += "- stored: " + map_size(row.Size) + ", mode " + map_mode(row.Mode) + "\n";
    text += "- file: " + map_size(row.FileSize) + "\n";
    text += "- NextFree after it: " + map_position(row.NextFreeAfter) + "\n";
    if (row.OverLine != 0)
        text += "- over the data of line " + std::to_string(row.OverLine) + " (" +
                map_name(name_of(records, row.OverName)) + ")\n";
    if (row.OverSource) text += "- over the source's own bytes\n";
    return text;
}

std::string number_hover(const PlacementRow& row, const OutlineCommand& command, std::int64_t offset) {
    if (holds(command.PositionAt, offset)) return "position: " + map_position(row.First);
    if (holds(command.ValueAt, offset)) return "value: " + signed_hex(row.Value);
    std::string text = "**O** writes " + map_size(row.Size) + " at " + map_position(row.First) + ": value " +
                       signed_hex(row.Value) + ", written " + map_value(row);
    if (row.Cut) text += " (the value does not fit)";
    return text;
}

std::string hex_hover(const PlacementRow& row, const ScriptOutline& outline, const OutlineCommand& command,
                      std::int64_t offset) {
    if (holds(command.PositionAt, offset)) return "position: " + map_position(row.First);
    const std::string& digits = outline.HexDigits[static_cast<std::size_t>(command.Digits)];
    return "**P** writes " + map_size(row.Size) + " at " + map_position(row.First) + ": " + bytes_of_hex(digits);
}

}  // namespace

json hover(const Snapshot& snapshot, const json& params) {
    if (!snapshot.Last) return nullptr;
    const Analysis& analysis = *snapshot.Last;
    const std::int64_t offset = requested_offset(params, analysis.Text, analysis.Lines);
    const OutlineCommand* command = offset < 0 ? nullptr : command_at(*analysis.Outline, offset);
    if (command == nullptr) return nullptr;
    const PlacementRow* row = row_of_line(analysis, command->Line);
    std::string text;
    if (row == nullptr) {
        const BuildStop& stop = analysis.Records.Stop;
        if (command->Kind != CommandKind::Data && command->Kind != CommandKind::Number &&
            command->Kind != CommandKind::Hex)
            return nullptr;
        text = stop.Stopped && stop.Line != 0 && command->Line > stop.Line
                   ? "Not reached: the build stops at line " + std::to_string(stop.Line)
                   : "Writes nothing";
    } else if (row->Kind == 'D') {
        text = holds(command->PositionAt, offset)
                   ? "position: " + map_position(row->First)
                   : data_hover(analysis.Records, *row, data_name(*analysis.Outline, *command));
    } else if (row->Kind == 'O') {
        text = number_hover(*row, *command, offset);
    } else {
        text = hex_hover(*row, *analysis.Outline, *command, offset);
    }
    return json{{"contents", {{"kind", "markdown"}, {"value", text}}},
                {"range", range_json(analysis.Text, analysis.Lines, command->Whole)}};
}

namespace {

json location(const std::string& uri, const json& range) { return json{{"uri", uri}, {"range", range}}; }

json file_location(const std::string& folder, const std::string& name) {
    const json start{{"line", 0}, {"character", 0}};
    return location(uri_of_path(beside(folder, name)), json{{"start", start}, {"end", start}});
}

}  // namespace

json definition(const Snapshot& snapshot, const json& params) {
    const ScriptOutline& outline = *snapshot.Outline;
    const std::int64_t offset = requested_offset(params, snapshot.text(), snapshot.lines());
    if (offset < 0) return nullptr;
    if (holds(outline.SourceAt, offset)) return file_location(snapshot.Folder, outline.Source);
    if (holds(outline.DestinationAt, offset)) return file_location(snapshot.Folder, outline.Destination);
    for (const NameRef& ref : outline.Refs) {
        if (!holds(ref.At, offset) || ref.Entry < 0) continue;
        const OutlineCommand* placed = nullptr;
        for (const OutlineCommand& command : outline.Commands)
            if (command.Kind == CommandKind::Data && command.Entry == ref.Entry && command.Whole.From < ref.At.From)
                placed = &command;
        if (placed == nullptr) return nullptr;
        return location(snapshot.Uri, range_json(snapshot.text(), snapshot.lines(), placed->Whole));
    }
    for (const OutlineCommand& command : outline.Commands)
        if (command.Kind == CommandKind::Data && holds(command.NameAt, offset))
            return file_location(snapshot.Folder, data_name(outline, command));
    return nullptr;
}

namespace {

std::string written_text(const std::string& text, Span span) {
    return text.substr(static_cast<std::size_t>(span.From), static_cast<std::size_t>(span.To - span.From));
}

}  // namespace

json document_symbols(const Snapshot& snapshot) {
    json symbols = json::array();
    for (const OutlineCommand& command : snapshot.Outline->Commands) {
        std::string name;
        int kind = 0;
        Span chosen = command.PositionAt;
        switch (command.Kind) {
            case CommandKind::Data:
                name = data_name(*snapshot.Outline, command);
                if (name.empty()) name = "D";
                kind = 17;  // File
                chosen = given(command.NameAt) ? command.NameAt : command.Whole;
                break;
            case CommandKind::Number:
                name = "O " + written_text(snapshot.text(), command.PositionAt);
                kind = 16;
                break;
            case CommandKind::Hex:
                name = "P " + written_text(snapshot.text(), command.PositionAt);
                kind = 18;
                break;
            default:
                continue;
        }
        if (!given(chosen)) chosen = command.Whole;
        json symbol{{"name", printable(name)},
                    {"kind", kind},
                    {"range", range_json(snapshot.text(), snapshot.lines(), command.Whole)},
                    {"selectionRange", range_json(snapshot.text(), snapshot.lines(), chosen)}};
        if (snapshot.Last) {
            if (const PlacementRow* row = row_of_line(*snapshot.Last, command.Line))
                symbol["detail"] = map_position(row->First) + ", " + map_size(row->Size);
        }
        symbols.push_back(std::move(symbol));
    }
    return symbols;
}

// --- Completion: what may stand where the cursor is

namespace {

json item(const std::string& label, int kind, const std::string& detail) {
    json made{{"label", label}, {"kind", kind}};
    if (!detail.empty()) made["detail"] = detail;
    return made;
}

void add_file_items(const std::string& folder, json& items) {
    for (const std::string& name : folder_entries(folder))
        if (name != "." && name != "..") items.push_back(item(name, 17, "file"));
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

json completion(const Snapshot& snapshot, const json& params) {
    json items = json::array();
    const std::int64_t offset = requested_offset(params, snapshot.text(), snapshot.lines());
    if (offset < 0) return items;
    const ScriptOutline& outline = *snapshot.Outline;
    const std::string before = snapshot.text().substr(0, static_cast<std::size_t>(offset));
    const bool typing_word = !before.empty() && before.back() != ' ' && before.back() != '\t' &&
                             before.back() != '\n' && before.back() != '\r';
    // The header: its third and fourth words name the source and the destination.
    if (!outline.HeaderRead || offset <= outline.HeaderEnd) {
        const std::size_t done = words_of(before).size() - (typing_word ? 1 : 0);
        if (done == 2 || done == 3) add_file_items(snapshot.Folder, items);
        return items;
    }
    const LinePosition position = position_of(snapshot.text(), snapshot.lines(), offset);
    const std::int64_t line_start = snapshot.lines().Starts[static_cast<std::size_t>(position.Line)];
    const std::vector<std::string> words = words_of(
        snapshot.text().substr(static_cast<std::size_t>(line_start), static_cast<std::size_t>(offset - line_start)));
    const std::size_t done = words.size() - (typing_word ? 1 : 0);
    const std::string typed = typing_word ? words.back() : "";
    if (done == 0) {
        items.push_back(item("D", 14, "place a data file: D NAME POSITION MODE"));
        items.push_back(item("O", 14, "write a number: O POSITION COUNT VALUE"));
        items.push_back(item("P", 14, "write hex bytes: P POSITION DIGITS"));
        items.push_back(item("#", 14, "a comment: quote it when it has several words"));
        return items;
    }
    const std::string& letter = words[0];
    if (letter == "D" && done == 1) {
        add_file_items(snapshot.Folder, items);
        return items;
    }
    if (letter == "D" && done == 3) {
        items.push_back(item("Z", 14, "LZSS-compressed"));
        items.push_back(item("A", 14, "LZSS-compressed behind its 2-byte length"));
        items.push_back(item("R", 14, "raw: any other letter places the file as it is"));
        return items;
    }
    // A data name in an offset expression: after its D, with any pluses.
    const std::size_t pluses = typed.find_first_not_of('+');
    if ((letter == "D" || letter == "O" || letter == "P") && done >= 1 && pluses != std::string::npos &&
        typed[pluses] == 'D') {
        const std::int64_t name_from = offset - static_cast<std::int64_t>(typed.size() - pluses - 1);
        const json range = range_json(snapshot.text(), snapshot.lines(), Span{name_from, offset});
        for (const std::string& name : outline.Names) {
            json made = item(name, 6, "data placed by a D before");
            made["filterText"] = name;
            made["textEdit"] = json{{"range", range}, {"newText", name}};
            items.push_back(std::move(made));
        }
    }
    return items;
}

// --- Inlay hints: where each D lands, at the end of its line

json inlay_hints(const Snapshot& snapshot) {
    json hints = json::array();
    if (!snapshot.Last) return hints;
    const Analysis& analysis = *snapshot.Last;
    for (const OutlineCommand& command : analysis.Outline->Commands) {
        if (command.Kind != CommandKind::Data) continue;
        const PlacementRow* row = row_of_line(analysis, command.Line);
        if (row == nullptr) continue;
        std::int64_t end = command.Whole.To;
        while (end < static_cast<std::int64_t>(analysis.Text.size()) &&
               analysis.Text[static_cast<std::size_t>(end)] != '\n' &&
               analysis.Text[static_cast<std::size_t>(end)] != '\r')
            ++end;
        hints.push_back(json{{"position", position_json(position_of(analysis.Text, analysis.Lines, end))},
                             {"label", "at " + map_position(row->First)},
                             {"paddingLeft", true}});
    }
    return hints;
}

// --- Quick fixes where the fix is sure

namespace {

json edit_action(const Snapshot& snapshot, const std::string& title, Span span, const std::string& text) {
    json edit{{"range", range_json(snapshot.text(), snapshot.lines(), span)}, {"newText", text}};
    return json{{"title", title},
                {"kind", "quickfix"},
                {"isPreferred", true},
                {"edit", {{"changes", {{snapshot.Uri, json::array({edit})}}}}}};
}

bool overlaps_lines(const Snapshot& snapshot, Span span, std::int64_t first_line, std::int64_t last_line) {
    const std::int64_t from = position_of(snapshot.text(), snapshot.lines(), span.From).Line;
    const std::int64_t to = position_of(snapshot.text(), snapshot.lines(), span.To).Line;
    return from <= last_line && to >= first_line;
}

}  // namespace

json code_actions(const Snapshot& snapshot, const json& params) {
    json actions = json::array();
    const json* range = member(params, "range");
    const json* start = range == nullptr ? nullptr : member(*range, "start");
    const json* end = range == nullptr ? nullptr : member(*range, "end");
    std::int64_t first_line = 0, last_line = 0;
    if (start == nullptr || end == nullptr || !number_member(*start, "line", first_line) ||
        !number_member(*end, "line", last_line))
        return actions;
    const ScriptOutline& outline = *snapshot.Outline;
    for (const OutlineCommand& command : outline.Commands) {
        if (!overlaps_lines(snapshot, command.Whole, first_line, last_line) &&
            !overlaps_lines(snapshot, command.CommentRest, first_line, last_line))
            continue;
        if (command.Kind == CommandKind::Skipped && command.Meant != 0) {
            const std::string meant(1, command.Meant);
            const std::string written = written_text(snapshot.text(), Span{command.Whole.From, command.Whole.From + 1});
            actions.push_back(edit_action(snapshot, "Write \"" + meant + "\" for \"" + written + "\"",
                                          Span{command.Whole.From, command.Whole.From + 1}, meant));
        }
        if (command.Kind == CommandKind::Comment && given(command.CommentRest)) {
            const Span words{command.CommentWord.From, command.CommentRest.To};
            std::string text = written_text(snapshot.text(), words);
            text.erase(text.find_last_not_of(" \t") + 1);
            if (text.find('"') == std::string::npos)
                actions.push_back(edit_action(snapshot, "Quote the comment",
                                              Span{words.From, words.From + static_cast<std::int64_t>(text.size())},
                                              "\"" + text + "\""));
        }
    }
    // The source line, made from the source on disk, right after the header.
    const std::int64_t header_line = position_of(snapshot.text(), snapshot.lines(), outline.HeaderEnd).Line;
    if (outline.HeaderRead && !outline.SourceLineGiven && first_line <= header_line + 1) {
        const FileSums sums = sum_file(beside(snapshot.Folder, outline.Source));
        if (sums.Known) {
            const std::string end_of_line = snapshot.text().find("\r\n") != std::string::npos ? "\r\n" : "\n";
            actions.push_back(edit_action(snapshot, "Add the source line of " + hc::quoted(outline.Source),
                                          Span{outline.HeaderEnd, outline.HeaderEnd},
                                          end_of_line + source_line_for(sums)));
        }
    }
    return actions;
}

}  // namespace hc::lsp
