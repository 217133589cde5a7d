// Messages and warnings with their place in the script, as compilers print
// them: "conf.txt:LINE:COLUMN: error: TEXT", the script's line, a caret.
// Places come with the commands the reader made; the line itself is read
// back from the script only to be shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/form_warnings.h"
#include "script/script_commands.h"

namespace hc {

inline constexpr const char* SCRIPT_NAME = "conf.txt";

// The script read back for showing lines: one block kept, so that places
// shown near each other cost no further read.
struct ShownLines {
    OwnedFile File;
    std::vector<unsigned char> Block;
    std::int64_t BlockFrom = -1;
};

// Where messages and warnings go, and what was reported.
// A message, warning or note with its place, gathered for an editor rather
// than written.
enum class FindingKind : std::uint8_t { Error, Warning, Note };
struct Finding {
    FindingKind Kind = FindingKind::Error;
    std::string Text;
    Place At;
};

struct Reporter {
    bool Located = false;        // with their place on WriteLocated; warnings shown only then
    bool CountWarnings = false;  // warnings found and counted though not shown: a plain build says how many
    bool PlainMessages = true;   // messages through the program's own sink
    void (*WriteLocated)(const char* text, std::size_t count) = write_standard_error;
    bool AtOnce = false;         // shown as they come (a terminal), not gathered
    std::int32_t Messages = 0;
    std::int32_t Warnings = 0;
    std::string Pending;         // located text waiting to be written
    std::vector<Finding>* Gathered = nullptr;  // when set, located findings go here instead
    ShownLines Lines;
    // The warnings of form of the command being taken, and how many of
    // them are shown: only when warnings are wanted.
    std::vector<FormWarning> Form;
    std::size_t FormShown = 0;
    // Called once before the first message that stops the build is shown:
    // what runs beside the build ends first.
    void (*BeforeStop)(void* context) = nullptr;
    void* BeforeStopContext = nullptr;
    // The message that stopped the build, and where: for the map.
    bool Stopped = false;
    std::string StopText;
    Place StopAt;
};

// A message after which the build goes on (the value of an expression
// becomes 0), and one that stops it.
void report_at(Reporter& reporter, const std::string& text, const Place& place);
void stop_at(Reporter& reporter, const std::string& text, const Place& place);

bool warnings_wanted(const Reporter& reporter);
void warn(Reporter& reporter, const std::string& text, const Place& place);

// A note that follows a message or warning, when places are shown.
void note(Reporter& reporter, const std::string& text, const Place& place);

// A command's (or the header's) warnings of form, found when the build
// reaches it and shown step by step as the build takes its parts: a step's
// warnings come before what the build finds in that part.
void begin_form_warnings(Reporter& reporter, const ScriptCommand& command);
void begin_header_warnings(Reporter& reporter, const ScriptHeader& header);
void show_form_warnings(Reporter& reporter, FormStep through);

// Writes the located text gathered so far; closes the script read back.
void flush_located(Reporter& reporter);
void close_reporter(Reporter& reporter);

// A failure of a command other than the build, as one line on standard
// error: "PROGRAM: TEXT", the text shown escaped. Returns the exit status, 1.
int fail(const std::string& program, const std::string& text);

}  // namespace hc
