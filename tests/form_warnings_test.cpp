// Warnings of form, one row per case: a script's text in, each warning its
// commands earn from their text alone out, with its step and place. An
// editor shows these without running a build, and the build shows them
// step by step, so both their order and what a fault leaves out matter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/command_reader.h"
#include "script/form_warnings.h"

namespace hc::test {
namespace {

// The name shown for a warning is the entry at the integer value of its Step, so this list must
// follow that enumeration's order or every step name shifts.
const char* const STEPS[] = {"data-offset", "table-offset", "names", "name", "position", "position+",
                             "mode", "count", "value", "value+", "digits", "whole"};

// Turns a script into one line per warning, "step line:column text", in the order found: header
// warnings first, then each command's warnings in reading order up to the End command.
std::string warnings_of(const std::string& text) {
    CommandReader reader;
    // The last row expects a count of the bytes after the end-of-text byte, and this reader
    // setting is turned on for every row.
    reader.CountAfterEnd = true;
    ScriptHeader header;
    std::vector<FormWarning> found;
    // If the text cannot be opened, no warnings are collected, not even the header's, and the
    // result is an empty string.
    if (open_commands_text(reader, reinterpret_cast<const unsigned char*>(text.data()), text.size(), header)) {
        add_header_warnings(header, found);
        // The guard stops a reader that never yields End from hanging the test; it allows 100
        // commands, and no row has more than a handful.
        for (int guard = 0; guard < 100; ++guard) {
            ScriptCommand command;
            read_command(reader, command);
            // Warnings are added before the End check, so the End command's own warnings are kept
            // too.
            add_form_warnings(command, found);
            if (kind_of(command) == CommandKind::End) break;
        }
    }
    // Called whether or not opening succeeded.
    close_commands(reader);
    std::string shown;
    for (const FormWarning& warning : found)
        shown += std::string(STEPS[static_cast<int>(warning.Step)]) + " " + std::to_string(warning.At.Line) + ":" +
                 std::to_string(column_of(warning.At)) + " " + warning.Text + "\n";
    return shown;
}

// Name is only printed when a row fails; an empty Warnings means the script must earn no warning
// at all.
struct Row {
    const char* Name;
    std::string Script;
    std::string Warnings;
};

const std::string HEADER = "0 0 s.bin d.bin\n";

std::vector<Row> rows() {
    // Each row is run on its own, so the rows do not depend on one another.
    return {
        {"nothing to say", HEADER + "D a.bin N Z\nO A1 4 Da.bin\nP P10 \"00 11\"\n", ""},
        {"the header's numbers and an open quote in its names",
         "1FFFFFFFF 123456789 s.bin \"d.bin\n",
         "data-offset 1:1 Number 1FFFFFFFF wraps around to -0x1; numbers are 32-bit\n"
         "table-offset 1:11 Number 123456789 wraps around to 0x23456789; numbers are 32-bit\n"
         "names 1:27 Quote not closed before the end of the script\n"},
        {"an O's parts in the order they are taken: a decimal id, a hex distance, the count",
         HEADER + "O +A99999999999 1FFFFFFFF 4 +P1FFFFFFFF 100000000\n",
         "position 2:5 Number 99999999999 wraps around to 1215752191; numbers are 32-bit\n"
         "position+ 2:17 Number 1FFFFFFFF wraps around to -0x1; numbers are 32-bit\n"
         "value 2:31 Number 1FFFFFFFF wraps around to -0x1; numbers are 32-bit\n"
         "value+ 2:41 Number 100000000 wraps around to 0x0; numbers are 32-bit\n"},
        {"a count that stops every build leaves the value unsaid",
         HEADER + "O P0 99999999999 P1FFFFFFFF\n",
         "count 2:6 Number 99999999999 wraps around to 1215752191; numbers are 32-bit\n"},
        {"an expression that faults has no distance", HEADER + "O +Pg 1FFFFFFFF 1 N\n", ""},
        {"a byte that is no type, a lower-case mode",
         HEADER + "D a.bin x z\n",
         "position 2:9 \"x\" is not an offset type and counts as 0; use A, D, N or P\n"
         "mode 2:11 Mode \"z\" places the data raw; did you mean \"Z\"\n"},
        {"a command letter taken as the mode",
         HEADER + "D a.bin N\nD b.bin N Z\n",
         "mode 3:1 \"D\" is taken as the mode of the D on line 2, so the data is placed raw\n"
         "whole 3:3 Skipped \"b.bin N Z\": not a command\n"},
        {"hex digits dropped and an odd count",
         HEADER + "P P0 \"1g2 3\"\n",
         "digits 2:6 Hex string \"1g2 3\" holds \"g\", which is no hex digit and is dropped, and has an odd number of "
         "digits, so the last is a byte of its own: 12 03 is written\n"},
        {"a quoted name that takes in the next command",
         HEADER + "D \"a.bin N Z\nD b.bin\" N Z\n",
         "name 2:3 Quoted text runs past its line and takes in the command on line 3\n"},
        {"comments: one ending early (its rest is not warned of again), a late source line, a lower-case letter",
         HEADER + "#two words\nD a.bin N Z\n#\"source size=1\"\no A1 4 N\n",
         "whole 2:6 Comment not quoted: it ends after \"two\" and the rest of the line is read as commands\n"
         "whole 4:2 Source line after the first command is not checked; put it before the first command\n"
         "whole 5:1 Skipped \"o A1 4 N\": not a command; did you mean \"O\"\n"},
        {"a digit 0 typed for O, which then takes a D from the next line",
         HEADER + "0 A1 4 Dfont.bin\nO P0 4 N\n0x10 N\n0 5\n",
         "whole 2:1 Skipped \"0 A1 4\": not a command; did you mean \"O\"\n"
         "position 3:1 \"O\" is not an offset type and counts as 0; use A, D, N or P\n"
         "mode 3:3 \"P\" is taken as the mode of the D on line 2, so the data is placed raw\n"
         "whole 3:4 Skipped \"0 4 N\": not a command\n"
         "whole 4:1 Skipped \"0x10 N\": not a command\n"
         "whole 5:1 Skipped \"0 5\": not a command\n"},
        {"bytes after the end of text", HEADER + "D a.bin N Z\n\x1a D b.bin N Z\n",
         "whole 3:1 The script ends at this byte 0x1A (end of text): the 13 bytes after it are not read\n"},
    };
}

TEST(FormWarnings, EachRowWarnsAsWritten) {
    // The whole string is compared, so a warning out of order, an extra one or a missing one each
    // fail the row, and the row's name says which.
    for (const Row& row : rows()) EXPECT_EQ(warnings_of(row.Script), row.Warnings) << row.Name;
}

}  // namespace
}  // namespace hc::test
