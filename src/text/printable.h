// Text made safe to show on a terminal: every well-formed, printable UTF-8
// character as itself, everything else escaped (\n, \t, \r, \xNN; the
// marks that turn the text's direction as \u202E), so that nothing in a
// name from a script or the command line can move the cursor, change the
// terminal or show itself as another name. Pure functions; the error sinks and the engine's messages on
// standard error share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hc {

// One character as shown: its bytes, and how many columns a terminal gives
// it (2 for East Asian wide characters, 0 for combining marks).
struct ShownCharacter {
    std::string Text;
    int Width = 1;
    std::size_t From = 0;  // its first byte in the text
};

// The text as shown, character by character; with keep_tabs a tab stays a
// tab (for lines shown with a caret under them).
std::vector<ShownCharacter> shown_characters(const std::string& text, bool keep_tabs = false);

// The text as shown, as one string.
std::string printable(const std::string& text);

// A name as every message quotes it: "NAME", as it is. Escaping is the
// sink's: the whole message goes through printable once, where it is shown.
std::string quoted(const std::string& name);

// "TEXT \"NAME\"": a message that names one file.
std::string named(const char* text, const std::string& name);

// "0x20000", "-0x10": a signed value in hexadecimal, for messages and maps.
std::string signed_hex(std::int64_t value);

// "00 10 02": the first 8 of count bytes in hexadecimal, " ..." after them
// when there are more, "nothing" for none; what warnings say is written.
std::string shown_bytes(const unsigned char* bytes, std::size_t count);

// "1 byte", "2 bytes".
std::string plural(std::int64_t count, const char* one, const char* many);

// Pieces of text set on lines of at most width bytes, starting at column:
// a piece goes to a new line, indented by indent, when it would pass the
// width and its line holds something already (a piece longer than a line
// has one of its own); joiner stands between two pieces on one line. For
// the help's words and its usage lines, which are ASCII.
std::string wrapped_pieces(const std::vector<std::string>& pieces, std::size_t column, std::size_t indent,
                           std::size_t width, const std::string& joiner);

// Whether the name ends in ending (lowercase ASCII), its letters in either
// case: how a file's form is told by its name (".html", ".BPS").
bool has_ending(const std::string& name, const char* ending);

}  // namespace hc
