#include "script/command_reader.h"

#include <bitset>
#include <vector>

namespace hc {
namespace {

// --- Operands

ScriptNumber read_number(ScriptReader& script, bool hex) { return hex ? read_hex(script) : read_decimal(script); }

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

ScriptToken read_named_token(ScriptReader& script) {
    ScriptToken token = read_token(script);
    TokenForm& form = token.Form;
    if (form.Quoted && !form.Unclosed) form.SwallowedLine = swallowed_command_line(token.Text, token.At.Line);
    return token;
}

OffsetType offset_type_of(int type) {
    switch (type) {
        case -1: return OffsetType::Missing;
        case 'A': return OffsetType::Archive;
        case 'D': return OffsetType::Data;
        case 'N': return OffsetType::NextFree;
        case 'P': return OffsetType::Position;
        default: return OffsetType::Other;
    }
}

// A name in an offset expression finds the entry a D read before it made.
NameUse name_use(const CommandReader& reader, ScriptToken&& token) {
    NameUse use;
    use.At = token.At;
    use.Form = token.Form;
    const auto found = reader.Placed.Entries.find(token.Text);
    if (found != reader.Placed.Entries.end()) use.Entry = found->second;
    else use.Unplaced = SeldomText(token.Text);
    return use;
}

// One offset expression, consumed as far as a build reads it.
OffsetExpr read_offset_expr(CommandReader& reader) {
    ScriptReader& script = *reader.Script;
    OffsetExpr expr;
    int type = next_nonblank(script);
    expr.At = script.Mark;
    for (; type == '+'; type = next_nonblank(script)) expr.Relative = true;
    expr.Type = offset_type_of(type);
    if (expr.Type == OffsetType::Other) expr.TypeByte = static_cast<std::uint8_t>(type);
    RelativePart relation;
    relation.TypeAt = script.Mark;
    switch (expr.Type) {
        case OffsetType::Missing:
            expr.Fault = OffsetFault::TypeExpected;
            break;
        case OffsetType::Archive: {
            const ScriptNumber& id = expr.Operand.emplace<ScriptNumber>(read_number(script, false));
            if (!id.Read) expr.Fault = OffsetFault::ArchiveIdExpected;
            break;
        }
        case OffsetType::Data: {
            const NameUse& name = expr.Operand.emplace<NameUse>(name_use(reader, read_named_token(script)));
            if (name.Entry < 0) expr.Fault = OffsetFault::DataNotFound;
            break;
        }
        case OffsetType::Position: {
            const ScriptNumber& address = expr.Operand.emplace<ScriptNumber>(read_number(script, true));
            if (!address.Read) expr.Fault = OffsetFault::HexAddressExpected;
            break;
        }
        case OffsetType::NextFree:
        case OffsetType::Other:  // nothing more to read
            break;
    }
    if (!expr.Relative) return expr;
    // After a fault no relative number is read.
    if (expr.Fault == OffsetFault::None) relation.Distance = read_number(script, true);
    expr.Relation = Seldom<RelativePart>(std::move(relation));
    return expr;
}

// --- Commands

// Notes the first part of a command during which reading the script failed.
template <typename Part>
void note_failure(const ScriptReader& script, ReadFailure<Part>& failure, Part part) {
    if (!script.ReadFailed || failure.In != Part::None) return;
    failure.In = part;
    failure.At = script.Mark;
}

CommentCommand read_comment(CommandReader& reader) {
    ScriptReader& script = *reader.Script;
    CommentCommand comment;
    comment.Word = read_named_token(script);
    // Only the first word of a bare comment is skipped: the rest of its line
    // is read as commands.
    const int ended_by = comment.Word.Form.EndedBy;
    if (comment.Word.Form.Quoted || ended_by == '\n' || ended_by == -1 || !more_on_line(script)) return comment;
    comment.CutShort = true;
    comment.RestAt = script.Mark;
    reader.CoveredFrom = script.Mark.Offset;
    return comment;
}

DataMode data_mode_of(int mode) {
    if (mode == 'Z') return DataMode::Compressed;
    if (mode == 'A') return DataMode::Headed;
    return mode == -1 ? DataMode::Missing : DataMode::Raw;
}

DataCommand read_data(CommandReader& reader) {
    ScriptReader& script = *reader.Script;
    DataCommand data;
    data.Ordinal = reader.DataRead++;
    data.Name = read_named_token(script);
    note_failure(script, data.Failed, DataPart::Name);
    data.Position = read_offset_expr(reader);
    note_failure(script, data.Failed, DataPart::Position);
    const int mode = next_nonblank(script);
    data.Mode = data_mode_of(mode);
    data.ModeByte = static_cast<std::int16_t>(mode);
    data.ModeAt = script.Mark;
    note_failure(script, data.Failed, DataPart::Mode);
    data.Entry = enter_name(reader.Placed, data.Name.Text);  // after its own position, as the build records it
    return data;
}

// Every build stops at a count that is missing or too large: nothing after
// it is read, and the end comes next.
void stop_reading(CommandReader& reader) {
    EndCommand end;
    end.Ended = ScriptEnd::Stopped;
    reader.Finished = true;
    reader.Last = ScriptCommand{reader.Script->Mark, end};
}

NumberCommand read_number_patch(CommandReader& reader) {
    ScriptReader& script = *reader.Script;
    NumberCommand number;
    number.Position = read_offset_expr(reader);
    note_failure(script, number.Failed, NumberPart::Position);
    number.Count = read_number(script, false);
    note_failure(script, number.Failed, NumberPart::Count);
    if (!number.Count.Read) number.BadCount = CountFault::Missing;
    else if (number.Count.Value > MAX_NUMBER_BYTES) number.BadCount = CountFault::TooLarge;
    if (number.BadCount != CountFault::None) {
        stop_reading(reader);
        return number;
    }
    number.Value = read_offset_expr(reader);
    note_failure(script, number.Failed, NumberPart::Value);
    return number;
}

HexCommand read_hex_patch(CommandReader& reader) {
    ScriptReader& script = *reader.Script;
    HexCommand hex;
    hex.Position = read_offset_expr(reader);
    note_failure(script, hex.Failed, HexPart::Position);
    hex.Digits = read_named_token(script);
    note_failure(script, hex.Failed, HexPart::Digits);
    return hex;
}

bool is_command_letter(int letter) { return letter == '#' || letter == 'D' || letter == 'O' || letter == 'P'; }

// --- The source line

// Blanks, as everywhere in the script: a line break separates fields too.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool all_hex(const std::string& text) {
    for (char c : text)
        if (digit_value(static_cast<unsigned char>(c), 16) < 0) return false;
    return true;
}

std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The words of a quoted comment, split at blanks.
std::vector<std::string> comment_words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at])) ++at;
        std::size_t end = at;
        while (end < text.size() && !is_space(text[end])) ++end;
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

bool is_source_key(const std::string& word) {
    const std::string key = lower_case(word.substr(0, word.find('=')));
    return word.find('=') != std::string::npos && (key == "size" || key == "crc32" || key == "sha1");
}

// A quoted comment whose first word is "source" in any case, or starts so
// and goes on with the fields of one: a line meant to state the source,
// which is checked or, when it cannot be read, stops the build. A comment
// that only mentions sources ("sources of the art") is none.
bool looks_like_source_line(const CommentCommand& comment) {
    if (!comment.Word.Form.Quoted) return false;
    const std::string& text = comment.Word.Text;
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) ++at;
    if (lower_case(text.substr(at, 6)) != "source") return false;
    const std::vector<std::string> words = comment_words(text);
    if (lower_case(words.front()) == "source") return true;
    for (std::size_t i = 1; i < words.size(); ++i)
        if (is_source_key(words[i])) return true;
    return false;
}

// One field of the source line into line; false with a problem otherwise.
bool read_source_field(const std::string& field, SourceLine& line) {
    const std::size_t equals = field.find('=');
    const std::string key = lower_case(field.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : field.substr(equals + 1);
    auto problem = [&](const std::string& text) {
        line.Problem = text;
        return false;
    };
    if (equals != std::string::npos && key == "size") {
        if (line.Size >= 0) return problem("size given twice");
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
            return problem("size=" + value + " is no decimal number of bytes");
        line.Size = std::stoll(value);
    } else if (equals != std::string::npos && key == "crc32") {
        if (line.HasCrc) return problem("crc32 given twice");
        if (value.size() != 8 || !all_hex(value)) return problem("crc32=" + value + " is not 8 hexadecimal digits");
        line.HasCrc = true;
        line.Crc = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
    } else if (equals != std::string::npos && key == "sha1") {
        if (!line.Sha1.empty()) return problem("sha1 given twice");
        if (value.size() != 40 || !all_hex(value)) return problem("sha1=" + value + " is not 40 hexadecimal digits");
        line.Sha1 = lower_case(value);
    } else {
        return problem("\"" + field + "\" is none of size=, crc32= and sha1=");
    }
    return true;
}

SourceLine read_source_line(const CommentCommand& comment) {
    SourceLine line;
    line.Given = true;
    line.At = comment.Word.At;
    const std::vector<std::string> words = comment_words(comment.Word.Text);
    if (lower_case(words.front()) != "source") {
        line.Problem = "\"" + words.front() + "\" is not the word source";
        return line;
    }
    for (std::size_t i = 1; i < words.size(); ++i)
        if (!read_source_field(words[i], line)) return line;
    if (words.size() == 1) line.Problem = "it states nothing: give size=, crc32= or sha1=";
    return line;
}

SourceRole source_role_of(const CommandReader& reader, const CommentCommand& comment) {
    if (!looks_like_source_line(comment)) return SourceRole::None;
    if (reader.CommandSeen) return SourceRole::Late;
    return reader.SourceLookEnded ? SourceRole::Far : SourceRole::Header;
}

void read_command_body(CommandReader& reader, int letter, ScriptCommand& command) {
    command.At = reader.Script->Mark;
    switch (letter) {
        case '#': {
            CommentCommand comment = read_comment(reader);
            comment.Role = source_role_of(reader, comment);
            command.Body = std::move(comment);
            return;
        }
        case 'D': command.Body = read_data(reader); break;
        case 'O': command.Body = read_number_patch(reader); break;
        default: command.Body = read_hex_patch(reader); break;
    }
    reader.CommandSeen = true;
}

// --- The end

// The bytes of the script after the byte that ended it, and whether any of
// them is more than a blank, a zero byte or a 0x1A.
void count_bytes_after(ScriptReader& script, EndCommand& end) {
    read_rest(script, end.EndByteAt.Offset + 1, [&end](const unsigned char* bytes, std::int32_t count) {
        end.BytesAfter += count;
        for (std::int32_t i = 0; i < count && !end.MeaningfulAfter; ++i) {
            const unsigned char c = bytes[i];
            end.MeaningfulAfter = !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0 || c == 0x1A);
        }
    });
}

void read_end(CommandReader& reader, int letter, ScriptCommand& command) {
    ScriptReader& script = *reader.Script;
    EndCommand end;
    if (letter == 0xFF) {
        end.Ended = ScriptEnd::AtByteFF;
        end.EndByteAt = script.Mark;
    } else if (script.ReadFailed) {
        end.Ended = ScriptEnd::ReadFailed;
    } else if (script.EndedAtEndOfText) {
        end.Ended = ScriptEnd::AtEndOfText;
        end.EndByteAt = script.EndOfText;
    }
    if (reader.CountAfterEnd && (end.Ended == ScriptEnd::AtByteFF || end.Ended == ScriptEnd::AtEndOfText))
        count_bytes_after(script, end);
    command.At = script.Mark;
    command.Body = end;
    reader.Finished = true;
    reader.Last = command;
}

// --- Skipped characters: a run of them on one line is one item.

constexpr std::size_t SKIPPED_SHOWN = 40;

void shown_byte(std::string& text, int c) {
    static const char HEX[] = "0123456789ABCDEF";
    if (c < 0x20 || c == 0x7F) text += std::string("\\x") + HEX[c >> 4] + HEX[c & 15];
    else text.push_back(static_cast<char>(c));
}

// Ends the run being gathered, as an item; false when none was open.
bool close_run(CommandReader& reader, ScriptCommand& item) {
    SkippedRun& run = reader.Run;
    if (!run.Open) return false;
    run.Open = false;
    item.At = run.Start;
    item.Body = SkippedCommand{std::move(run.Shown), run.Start.Offset == reader.CoveredFrom};
    run.Shown.clear();
    return true;
}

// Adds a skipped character to the run; a run on an earlier line, with blanks
// between, is closed first and given as an item (true).
bool note_skipped(CommandReader& reader, int letter, ScriptCommand& closed) {
    SkippedRun& run = reader.Run;
    const Place here = reader.Script->Mark;
    bool gap = here.Offset > run.LastOffset + 1;
    bool was_closed = run.Open && gap && here.Line != run.Start.Line && close_run(reader, closed);
    if (!run.Open) {
        run.Open = true;
        run.Start = here;
        run.Shown.clear();
    } else if (run.Shown.size() < SKIPPED_SHOWN && gap) {
        run.Shown.push_back(' ');
    }
    if (run.Shown.size() < SKIPPED_SHOWN) shown_byte(run.Shown, letter);
    else if (run.Shown.size() == SKIPPED_SHOWN) run.Shown += "...";
    run.LastOffset = here.Offset;
    return was_closed;
}

bool looks_like_utf16(const ScriptReader& script) {
    const auto& b = script.Opening;
    if (script.OpeningLength < 2) return false;
    bool marked = (b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF);
    return marked || b[0] == 0 || b[1] == 0;
}

void note_header_failure(const ScriptReader& script, ScriptHeader& header, HeaderPart part) {
    if (script.ReadFailed && header.FailedIn == HeaderPart::None) header.FailedIn = part;
}

}  // namespace

namespace {

// The next command from the script itself.
// A command at its letter, or the end at what ended the script.
void read_what_stands(CommandReader& reader, int letter, ScriptCommand& command) {
    if (is_command_letter(letter)) read_command_body(reader, letter, command);
    else read_end(reader, letter, command);
}

void read_from_script(CommandReader& reader, ScriptCommand& command) {
    if (reader.Finished) {
        command = reader.Last;
        return;
    }
    for (;;) {
        int letter = next_nonblank(*reader.Script);
        if (is_command_letter(letter) || letter == -1 || letter == 0xFF) {
            if (!reader.Run.Open) {
                read_what_stands(reader, letter, command);
                return;
            }
            // A run of skipped characters comes before what ended it.
            ScriptCommand body;
            read_what_stands(reader, letter, body);
            if (close_run(reader, command)) reader.Pending.push_back(std::move(body));
            else command = std::move(body);
            return;
        }
        if (note_skipped(reader, letter, command)) return;
    }
}

// The comments before the first command, read ahead and kept to be given in
// their turn, for the source line among them.
void look_for_source_line(CommandReader& reader, ScriptHeader& header) {
    std::deque<ScriptCommand> read;
    std::size_t bytes = 0;
    for (;;) {
        if (read.size() >= SOURCE_LOOK_COMMENTS || bytes >= SOURCE_LOOK_BYTES) {
            reader.SourceLookEnded = true;
            break;
        }
        read.emplace_back();
        read_from_script(reader, read.back());
        while (!reader.Pending.empty()) {
            read.push_back(std::move(reader.Pending.front()));
            reader.Pending.pop_front();
        }
        const ScriptCommand& last = read.back();
        const CommandKind kind = kind_of(last);
        if (kind == CommandKind::Skipped) continue;
        if (kind != CommandKind::Comment) break;
        const CommentCommand& comment = body_of<CommentCommand>(last);
        bytes += comment.Word.Text.size();
        if (comment.Role == SourceRole::Header) {
            if (!header.Expected.Given) header.Expected = read_source_line(comment);
            else if (header.Expected.SecondAt.Line == 0) header.Expected.SecondAt = comment.Word.At;
        }
    }
    reader.Pending = std::move(read);
}

}  // namespace

namespace {

// The header, and the comments before the first command for a source line,
// from a script opened.
bool read_header(CommandReader& reader, ScriptHeader& header) {
    ScriptReader& script = *reader.Script;
    header.LooksUtf16 = looks_like_utf16(script);
    header.DataOffset = read_number(script, true);
    if (header.DataOffset.Read) skip_white_space(script);
    note_header_failure(script, header, HeaderPart::DataOffset);
    if (!header.DataOffset.Read) return false;
    header.ArchiveTableOffset = read_number(script, true);
    if (header.ArchiveTableOffset.Read) skip_white_space(script);
    note_header_failure(script, header, HeaderPart::ArchiveTableOffset);
    if (!header.ArchiveTableOffset.Read) return false;
    header.Source = read_named_token(script);
    header.Destination = read_named_token(script);
    note_header_failure(script, header, HeaderPart::Names);
    if (header.FailedIn != HeaderPart::None) return false;
    look_for_source_line(reader, header);
    return true;
}

}  // namespace

bool open_commands(CommandReader& reader, const char* path, ScriptHeader& header) {
    header.Opened = open_script(*reader.Script, path);
    return header.Opened && read_header(reader, header);
}

bool open_commands_text(CommandReader& reader, const unsigned char* text, std::size_t length, ScriptHeader& header) {
    open_script_text(*reader.Script, text, length);
    header.Opened = true;
    return read_header(reader, header);
}

bool open_commands_blocks(CommandReader& reader, ReadBlock blocks, ScriptHeader& header) {
    open_script_blocks(*reader.Script, std::move(blocks));
    header.Opened = true;
    return read_header(reader, header);
}

void read_command(CommandReader& reader, ScriptCommand& command) {
    if (!reader.Pending.empty()) {
        command = std::move(reader.Pending.front());
        reader.Pending.pop_front();
        return;
    }
    read_from_script(reader, command);
}

void close_commands(CommandReader& reader) { close_script(*reader.Script); }

std::int32_t enter_name(PlacedNames& names, const std::string& name) {
    const auto [at, added] = names.Entries.try_emplace(name, static_cast<std::int32_t>(names.Names.size()));
    if (added) names.Names.push_back(&at->first);
    return at->second;
}

bool hex_string_is_clean(const std::string& digits) {
    std::size_t count = 0;
    for (char c : digits) {
        if (digit_value(static_cast<unsigned char>(c), 16) >= 0) ++count;
        else if (!is_space(c)) return false;
    }
    return count % 2 == 0 || count == 1;
}

HexString hex_string_of(const std::string& digits) {
    HexString hex;
    std::bitset<256> dropped;
    int high = -1;
    for (char c : digits) {
        const auto byte = static_cast<unsigned char>(c);
        const int digit = digit_value(byte, 16);
        if (digit < 0) {
            if (!is_space(c) && !dropped[byte]) hex.Dropped.push_back(c);
            dropped[byte] = true;
            continue;
        }
        ++hex.Digits;
        if (high < 0) {
            high = digit;
        } else {
            hex.Bytes.push_back(static_cast<char>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) hex.Bytes.push_back(static_cast<char>(high));
    return hex;
}

}  // namespace hc
