// The grammar, one row per case: a script's text in, the commands the one
// reader makes of it out, each shown on a line of its own with its place
// and its fields. The same text read from memory, from a file and from
// blocks of one byte gives the same commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "script/command_reader.h"
#include "support.h"

namespace hc::test {
namespace {

std::string at(const Place& place) { return "@" + std::to_string(place.Line) + ":" + std::to_string(column_of(place)); }

// Wraps text in brackets, keeping printable ASCII bytes as they are and writing every other byte
// as \xHH in upper-case hex, so a line break shows as "\x0A".
std::string shown_text(const std::string& text) {
    // Caps what is shown at 24 bytes so that long tokens still fit in a one-line expectation; the
    // row with a 999-byte token depends on this exact limit.
    constexpr std::size_t SHOWN = 24;
    std::string shown = "[";
    for (std::size_t i = 0; i < text.size() && i < SHOWN; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Covers space through tilde, so blanks inside quoted tokens show as plain spaces rather
        // than escapes.
        if (c >= 0x20 && c < 0x7F) {
            shown.push_back(static_cast<char>(c));
        } else {
            char escaped[8];
            // Eight bytes is enough here: the backslash, the x, two hex digits and the terminator
            // take five.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    // The full length is added only when the text was cut, so 999 bytes of 'n' show as 24 n's
    // followed by "...(999)".
    if (text.size() > SHOWN) shown += "...(" + std::to_string(text.size()) + ")";
    return shown + "]";
}

std::string shown_token(const ScriptToken& token) {
    std::string shown = shown_text(token.Text) + at(token.At);
    if (token.Form.Quoted) shown += token.Form.Unclosed ? " unclosed" : " quoted";
    if (token.Form.SwallowedLine != 0) shown += " takes-in-line-" + std::to_string(token.Form.SwallowedLine);
    return shown;
}

// An unread number shows "none", its place and the byte it stopped before; a read one shows its
// decimal value. The rows show digits read as hex: "100" becomes 256 and "P10" becomes 16.
std::string shown_number(const ScriptNumber& number) {
    if (!number.Read) {
        // A negative StoppedBefore means the text ran out, shown as "end"; otherwise the raw byte
        // is placed in the string as it is, which is why the UTF-16 row expects an unescaped 0xFF
        // there.
        std::string stood = number.StoppedBefore < 0 ? "end" : std::string(1, static_cast<char>(number.StoppedBefore));
        return "none" + at(number.At) + "(before " + stood + ")";
    }
    std::string shown = std::to_string(number.Value) + at(number.At);
    // A wrapped number also shows the digits as written, so "FFFFFFFFF" shows as -1 followed by
    // "wrapped FFFFFFFFF".
    if (number.Wrapped) shown += " wrapped " + text_of(number.Written);
    return shown;
}

// Builds an offset expression as an optional "+" for relative forms, the type, its place, the
// type's own place when relative, the operand (a number, a resolved entry or an unplaced name), a
// "by" distance and any fault.
std::string shown_expr(const OffsetExpr& expr) {
    // These tables are indexed by enum values, so their entries must follow the enumerators'
    // order; each new enumerator needs a string added here.
    static const char* const TYPES[] = {"A", "D", "N", "P", "missing", "other"};
    static const char* const FAULTS[] = {"", " type-expected", " id-expected", " address-expected", " not-found"};
    std::string shown = std::string(expr.Relative ? "+" : "") + TYPES[static_cast<int>(expr.Type)];
    // An unrecognised type letter also shows its byte value in decimal; 'q' shows as other(113).
    if (expr.Type == OffsetType::Other) shown += "(" + std::to_string(expr.TypeByte) + ")";
    shown += at(expr.At);
    if (expr.Relative) shown += " type" + at(type_place(expr));
    if (const auto* number = std::get_if<ScriptNumber>(&expr.Operand)) shown += " " + shown_number(*number);
    // A name with Entry of 0 or more has been matched to a D already read; a negative Entry shows
    // the name's text instead. This is why "Da.bin" is not-found inside the first D but resolves
    // to entry 0 on the O after it.
    if (const auto* name = std::get_if<NameUse>(&expr.Operand))
        shown += name->Entry >= 0 ? " entry " + std::to_string(name->Entry) + at(name->At)
                                  : " " + shown_text(text_of(name->Unplaced)) + at(name->At);
    // The distance is shown only when a relation was given and its number was actually read.
    if (expr.Relation.given() && expr.Relation.get().Distance.Read)
        shown += " by " + shown_number(expr.Relation.get().Distance);
    return shown + FAULTS[static_cast<int>(expr.Fault)];
}

// Shared by every command kind's part enum: nothing is shown when no read failed; otherwise the
// part's index and the place where reading stood.
template <typename Part>
std::string shown_failure(const ReadFailure<Part>& failure) {
    if (failure.In == Part::None) return "";
    return " read-failed-in-part-" + std::to_string(static_cast<int>(failure.In)) + at(failure.At);
}

// Writes one command on one line, starting with a kind marker: "#", "D", "O", "P", "skipped" or an
// end name. A kind that no case covers yields an empty string.
std::string shown_command(const ScriptCommand& command) {
    std::string shown;
    switch (kind_of(command)) {
        case CommandKind::Comment: {
            static const char* const ROLES[] = {"", " source-line", " late-source-line", " far-source-line"};
            const auto& comment = body_of<CommentCommand>(command);
            shown = "#" + at(command.At) + " " + shown_token(comment.Word) + ROLES[static_cast<int>(comment.Role)];
            // A comment cut short records where the rest starts; in the "#one two" row that rest
            // then comes back as a separate skipped command marked covered.
            if (comment.CutShort) shown += " cut-short rest" + at(comment.RestAt);
            break;
        }
        case CommandKind::Data: {
            static const char* const MODES[] = {"Z", "A", "raw", "none"};
            const auto& data = body_of<DataCommand>(command);
            shown = "D" + at(command.At) + " #" + std::to_string(data.Ordinal) + " " + shown_token(data.Name) + " entry " +
                    std::to_string(data.Entry) + " at " + shown_expr(data.Position) + " mode " +
                    MODES[static_cast<int>(data.Mode)] + at(data.ModeAt) + shown_failure(data.Failed);
            break;
        }
        case CommandKind::Number: {
            static const char* const COUNT_FAULTS[] = {"", " count-missing", " count-too-large"};
            const auto& number = body_of<NumberCommand>(command);
            shown = "O" + at(command.At) + " at " + shown_expr(number.Position) + " count " + shown_number(number.Count) +
                    COUNT_FAULTS[static_cast<int>(number.BadCount)];
            // The value is shown only when the count was accepted, because a bad count stops the
            // reading before any value is read, as the "stopped" rows show.
            if (number.BadCount == CountFault::None) shown += " value " + shown_expr(number.Value);
            shown += shown_failure(number.Failed);
            break;
        }
        case CommandKind::Hex: {
            const auto& hex = body_of<HexCommand>(command);
            // Decodes the digit text into bytes, setting aside characters that are not hex digits.
            // In the rows, "0g1-2 3" gives 0x01 and 0x23 (shown as '#') with "g-" dropped, and
            // "abc" gives 0xAB then 0x0C.
            const HexString bytes = hex_string_of(hex.Digits.Text);
            shown = "P" + at(command.At) + " at " + shown_expr(hex.Position) + " digits " + shown_token(hex.Digits) +
                    " bytes " + shown_text(bytes.Bytes) + (bytes.Dropped.empty() ? "" : " dropped " + shown_text(bytes.Dropped)) +
                    shown_failure(hex.Failed);
            break;
        }
        case CommandKind::Skipped: {
            const auto& skipped = body_of<SkippedCommand>(command);
            shown = "skipped" + at(command.At) + " " + shown_text(skipped.Shown) + (skipped.Covered ? " covered" : "");
            break;
        }
        case CommandKind::End: {
            static const char* const ENDS[] = {"end", "end at 0xFF", "end at 0x1A", "read failed", "stopped"};
            const auto& end = body_of<EndCommand>(command);
            shown = std::string(ENDS[static_cast<int>(end.Ended)]) + at(command.At);
            // Only the 0xFF and 0x1A endings carry the byte's place and the count of bytes after
            // it, plus "meaningful" when something other than blanks follows.
            if (end.Ended == ScriptEnd::AtByteFF || end.Ended == ScriptEnd::AtEndOfText)
                shown += " byte" + at(end.EndByteAt) + " then " + std::to_string(end.BytesAfter) +
                         (end.MeaningfulAfter ? " meaningful" : "");
            break;
        }
    }
    return shown;
}

// The header on a line, then each command until the end.
std::string read_all(CommandReader& reader, bool opened, const ScriptHeader& header) {
    // The header line always shows both offsets; the names appear only when the script opened,
    // followed by any failed part, a UTF-16 mark and the source-line place.
    std::string shown = "header " + shown_number(header.DataOffset) + " " + shown_number(header.ArchiveTableOffset);
    if (opened) shown += " " + shown_token(header.Source) + " " + shown_token(header.Destination);
    if (header.FailedIn != HeaderPart::None) shown += " read-failed-in-part-" + std::to_string(static_cast<int>(header.FailedIn));
    if (header.LooksUtf16) shown += " utf-16";
    if (header.Expected.Given)
        shown += " source-line" + at(header.Expected.At) + (header.Expected.Problem.empty() ? "" : " not read");
    shown += "\n";
    // A script that did not open produces just the header line and no commands.
    if (!opened) return shown;
    // The guard caps the loop at 1000 commands so that a reader that never yields End cannot hang
    // the test; normally the loop stops at the End command.
    for (int guard = 0; guard < 1000; ++guard) {
        ScriptCommand command;
        read_command(reader, command);
        shown += shown_command(command) + "\n";
        if (kind_of(command) == CommandKind::End) break;
    }
    return shown;
}

std::string read_from_memory(const std::string& text) {
    CommandReader reader;
    // The same setting is used in all three readers, so their renderings can be compared string
    // for string.
    reader.CountAfterEnd = true;
    ScriptHeader header;
    const bool opened =
        open_commands_text(reader, reinterpret_cast<const unsigned char*>(text.data()), text.size(), header);
    std::string shown = read_all(reader, opened, header);
    close_commands(reader);
    return shown;
}

std::string read_from_file(const std::string& text) {
    // The scratch folder lives until the function returns, so conf.txt stays in place for the
    // whole read.
    ScratchFolder folder;
    write_file("conf.txt", text);
    CommandReader reader;
    reader.CountAfterEnd = true;
    ScriptHeader header;
    const bool opened = open_commands(reader, "conf.txt", header);
    std::string shown = read_all(reader, opened, header);
    close_commands(reader);
    return shown;
}

// A block of one byte at a time, failing after fail_after bytes (never, when negative).
std::string read_by_bytes(const std::string& text, std::int64_t fail_after = -1) {
    CommandReader reader;
    reader.CountAfterEnd = true;
    ScriptHeader header;
    std::size_t next = 0;
    // Gives one byte per call whatever size is asked for, returns -1 once fail_after bytes have
    // been served and 0 at the end of the text. With HEADER's 22 bytes and fail_after 25, only "D
    // a" of the second line gets through.
    auto blocks = [&text, &next, fail_after](unsigned char* into, std::int32_t) -> std::int32_t {
        // The failure check comes before the end check, so a fail_after equal to the text's length
        // reports a failure instead of a normal end.
        if (fail_after >= 0 && next >= static_cast<std::size_t>(fail_after)) return -1;
        if (next >= text.size()) return 0;
        into[0] = static_cast<unsigned char>(text[next++]);
        return 1;
    };
    const bool opened = open_commands_blocks(reader, blocks, header);
    std::string shown = read_all(reader, opened, header);
    close_commands(reader);
    return shown;
}

// One grammar case: a label for failure messages, the script's text and the exact rendering that
// read_all must produce for it.
struct Row {
    const char* Name;
    std::string Text;
    std::string Read;
};

// Twenty-two bytes long; the failure cases count their FailAfter values from this length. Its
// first field, "100", reads as 256, as HEADER_READ shows.
const std::string HEADER = "100 0 src.bin out.bin\n";
const std::string HEADER_READ = "header 256@1:1 0@1:5 [src.bin]@1:7 [out.bin]@1:15\n";

std::vector<Row> rows() {
    // 999 bytes long, so the name's rendering is cut and the mode's column lands at 1005.
    const std::string long_name(999, 'n');
    return {
        {"every kind of command", HEADER + "# note\nD a.bin N Z\nO A2 4 Da.bin\nP P10 \"01 02\"\nx\n",
         HEADER_READ +
             "#@2:1 [note]@2:3\n"
             "D@3:1 #0 [a.bin]@3:3 entry 0 at N@3:9 mode Z@3:11\n"
             "O@4:1 at A@4:3 2@4:4 count 4@4:6 value D@4:8 entry 0@4:9\n"
             "P@5:1 at P@5:3 16@5:4 digits [01 02]@5:7 quoted bytes [\\x01\\x02]\n"
             "skipped@6:1 [x]\n"
             "end@7:1\n"},
        {"modes, and a mode that is a command letter", HEADER + "D a.bin N A\nD b.bin N z\nD c.bin N\nD d.bin N Z\n",
         HEADER_READ +
             "D@2:1 #0 [a.bin]@2:3 entry 0 at N@2:9 mode A@2:11\n"
             "D@3:1 #1 [b.bin]@3:3 entry 1 at N@3:9 mode raw@3:11\n"
             "D@4:1 #2 [c.bin]@4:3 entry 2 at N@4:9 mode raw@5:1\n"
             "skipped@5:3 [d.bin N Z]\n"
             "end@6:1\n"},
        {"a name is its D's entry once the D is read, and not before", HEADER + "D a.bin Da.bin Z\nO N 2 Da.bin\nD a.bin N Z\n",
         HEADER_READ +
             "D@2:1 #0 [a.bin]@2:3 entry 0 at D@2:9 [a.bin]@2:10 not-found mode Z@2:16\n"
             "O@3:1 at N@3:3 count 2@3:5 value D@3:7 entry 0@3:8\n"
             "D@4:1 #1 [a.bin]@4:3 entry 0 at N@4:9 mode Z@4:11\n"
             "end@5:1\n"},
        {"relative expressions, a type that is none, a missing operand",
         HEADER + "O ++P10 8 4 +N -1\nO q 1 A\nP +Dx 5 00\n",
         HEADER_READ +
             "O@2:1 at +P@2:3 type@2:5 16@2:6 by 8@2:9 count 4@2:11 value +N@2:13 type@2:14 by -1@2:16\n"
             "O@3:1 at other(113)@3:3 count 1@3:5 value A@3:7 none@4:1(before P) id-expected\n"
             "P@4:1 at +D@4:3 type@4:4 [x]@4:5 not-found digits [5]@4:7 bytes [\\x05]\n"
             "skipped@4:9 [00]\n"
             "end@5:1\n"},
        {"numbers that wrap", "FFFFFFFFF 0 s d\nO P1FFFFFFFF 4 A99999999999\n",
         "header -1@1:1 wrapped FFFFFFFFF 0@1:11 [s]@1:13 [d]@1:15\n"
         "O@2:1 at P@2:3 -1@2:4 wrapped 1FFFFFFFF count 4@2:14 value A@2:16 1215752191@2:17 wrapped 99999999999\n"
         "end@3:1\n"},
        {"a count missing or too large stops the reading", HEADER + "O A0C 4 N\nP P0 00\n",
         HEADER_READ + "O@2:1 at A@2:3 0@2:4 count none@2:5(before C) count-missing\nstopped@2:5\n"},
        {"a count too large", HEADER + "O N 5 N\n", HEADER_READ + "O@2:1 at N@2:3 count 5@2:5 count-too-large\nstopped@2:5\n"},
        {"hex digits with slips", HEADER + "P N \"0g1-2 3\"\nP N abc\n",
         HEADER_READ +
             "P@2:1 at N@2:3 digits [0g1-2 3]@2:5 quoted bytes [\\x01#] dropped [g-]\n"
             "P@3:1 at N@3:3 digits [abc]@3:5 bytes [\\xAB\\x0C]\n"
             "end@4:1\n"},
        {"comments: bare words, quoted over lines, cut short", HEADER + "#one two\n#\"a\nD a.bin N Z\"\n#\"open",
         HEADER_READ +
             "#@2:1 [one]@2:2 cut-short rest@2:6\n"
             "skipped@2:6 [two] covered\n"
             "#@3:1 [a\\x0AD a.bin N Z]@3:2 quoted takes-in-line-4\n"
             "#@5:1 [open]@5:2 unclosed\n"
             "end@5:7\n"},
        {"the source line, a late one", HEADER + "#\"source size=12\"\nP N 00\n#\"SOURCE crc32=1\"\n",
         "header 256@1:1 0@1:5 [src.bin]@1:7 [out.bin]@1:15 source-line@2:2\n"
         "#@2:1 [source size=12]@2:2 quoted source-line\n"
         "P@3:1 at N@3:3 digits [00]@3:5 bytes [\\x00]\n"
         "#@4:1 [SOURCE crc32=1]@4:2 quoted late-source-line\n"
         "end@5:1\n"},
        {"CR LF line breaks and a byte-order mark", "\xEF\xBB\xBF" "100 0 s d\r\nP N 01\r\nP P2 02\r\n",
         "header 256@1:1 0@1:5 [s]@1:7 [d]@1:9\n"
         "P@2:1 at N@2:3 digits [01]@2:5 bytes [\\x01]\n"
         "P@3:1 at P@3:3 2@3:4 digits [02]@3:6 bytes [\\x02]\n"
         "end@4:1\n"},
        {"a byte 0xFF where a command should stand", HEADER + "P N 01\n\xFF P N 02\n",
         HEADER_READ + "P@2:1 at N@2:3 digits [01]@2:5 bytes [\\x01]\nend at 0xFF@3:1 byte@3:1 then 8 meaningful\n"},
        {"a byte 0x1A, blanks after it", HEADER + "P N 01\x1A \n\x1A",
         HEADER_READ + "P@2:1 at N@2:3 digits [01]@2:5 bytes [\\x01]\nend at 0x1A@2:7 byte@2:7 then 3\n"},
        {"a token of 999 bytes", HEADER + "D " + long_name + " N Z\n",
         HEADER_READ + "D@2:1 #0 [nnnnnnnnnnnnnnnnnnnnnnnn...(999)]@2:3 entry 0 at N@2:1003 mode Z@2:1005\nend@3:1\n"},
        {"a header cut short", "100", "header 256@1:1 none@1:4(before end)\n"},
        {"a script saved as UTF-16", std::string("\xFF\xFE" "1\0" "0\0", 6), "header none@1:1(before \xFF) none@0:0(before end) utf-16\n"},
    };
}

TEST(CommandReader, EachRowReadsAsWritten) {
    // Each row is checked against the reader that works from memory; the next test compares the
    // other two reading paths against that same result.
    for (const Row& row : rows()) EXPECT_EQ(read_from_memory(row.Text), row.Read) << row.Name;
}

TEST(CommandReader, MemoryFilesAndBlocksOfOneByteReadTheSame) {
    for (const Row& row : rows()) {
        const std::string from_memory = read_from_memory(row.Text);
        EXPECT_EQ(read_from_file(row.Text), from_memory) << row.Name;
        // Serving one byte per block makes every token cross block boundaries, so any reader state
        // lost between blocks would show up as a difference from the memory reading.
        EXPECT_EQ(read_by_bytes(row.Text), from_memory) << row.Name;
    }
}

// A read failure in each part of each kind is noted in that part, at the
// place where the reading was; the end that follows says the reading failed.
TEST(CommandReader, AReadFailureIsNotedInThePartItFellIn) {
    const struct {
        const char* Name;
        std::string Text;
        std::int64_t FailAfter;
        std::string Read;
    } cases[] = {
        // The script's bytes up to the failure: HEADER is 22.
        {"D, in its name", HEADER + "D a.bin", 25,
         HEADER_READ + "D@2:1 #0 [a]@2:3 entry 0 at missing@2:4 type-expected mode none@2:4 read-failed-in-part-1@2:3\n"
                       "read failed@2:4\n"},
        {"D, in its position", HEADER + "D a.bin P10 Z", 31,
         HEADER_READ + "D@2:1 #0 [a.bin]@2:3 entry 0 at P@2:9 none@2:10(before end) address-expected mode none@2:10 "
                       "read-failed-in-part-2@2:10\nread failed@2:10\n"},
        {"D, in its mode", HEADER + "D a.bin P10 Z", 34,
         HEADER_READ + "D@2:1 #0 [a.bin]@2:3 entry 0 at P@2:9 16@2:10 mode none@2:13 read-failed-in-part-3@2:13\n"
                       "read failed@2:13\n"},
        {"O, in its count", HEADER + "O N 4", 26,
         HEADER_READ + "O@2:1 at N@2:3 count none@2:5(before end) count-missing read-failed-in-part-2@2:5\n"
                       "stopped@2:5\n"},
        {"O, in its value", HEADER + "O N 4 P1", 29,
         HEADER_READ + "O@2:1 at N@2:3 count 4@2:5 value P@2:7 none@2:8(before end) address-expected "
                       "read-failed-in-part-3@2:8\nread failed@2:8\n"},
        {"P, in its position", HEADER + "P A1 00", 24,
         HEADER_READ + "P@2:1 at missing@2:3 type-expected digits []@2:3 bytes [] read-failed-in-part-1@2:3\n"
                       "read failed@2:3\n"},
        {"P, in its digits", HEADER + "P N 0102", 27,
         HEADER_READ + "P@2:1 at N@2:3 digits [0]@2:5 bytes [\\x00] read-failed-in-part-2@2:5\nread failed@2:6\n"},
        {"the header, in its names", "100 0 src dst", 8, "header 256@1:1 0@1:5 read-failed-in-part-3\n"},
        {"the header, in ArchiveTableOffset", "100 0 src dst", 5, "header 256@1:1 0@1:5 read-failed-in-part-2\n"},
        {"the header, in the blanks after DataOffset", "100 0 src dst", 4,
         "header 256@1:1 none@1:5(before end) read-failed-in-part-1\n"},
    };
    // Each case runs through the one-byte reader with its failure count, so the failure falls at
    // an exact byte of the chosen part.
    for (const auto& c : cases) EXPECT_EQ(read_by_bytes(c.Text, c.FailAfter), c.Read) << c.Name;
}

}  // namespace
}  // namespace hc::test
