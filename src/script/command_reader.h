// The one reader of the script language: the header, then one command at a
// time, each with its place and operands. Every part of the program that
// needs the script (the build, its dry run, the warnings, the map, the
// workers that look ahead) takes its commands from here.
//
// The grammar depends on the build in one place only: an offset expression
// naming data that is not placed yet ends before its relative number. Data
// is placed by every D a build gets past, so the names of the D commands
// read so far decide it, as the build's own table would: a build that stops
// before a command never reads it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "script/script_commands.h"
#include "script/script_reader.h"

namespace hc {

// Characters skipped between commands, gathered into runs of one line.
struct SkippedRun {
    bool Open = false;
    Place Start;
    std::int64_t LastOffset = 0;
    std::string Shown;
};

// The names of the D commands read, each once, by entry: the one table of
// placed names. An offset expression names its entry; the build keeps where
// each entry was placed first.
struct PlacedNames {
    std::unordered_map<std::string, std::int32_t> Entries;
    std::vector<const std::string*> Names;  // by entry
};

// The entry of a name, made when it is new.
std::int32_t enter_name(PlacedNames& names, const std::string& name);

inline const std::string& name_of(const PlacedNames& names, std::int32_t entry) {
    return *names.Names[static_cast<std::size_t>(entry)];
}

struct CommandReader {
    std::unique_ptr<ScriptReader> Script = std::make_unique<ScriptReader>();
    PlacedNames Placed;              // the names of the D commands read
    std::int64_t DataRead = 0;       // D commands read
    // Whether to count the bytes after an early end of the script (a byte
    // 0xFF or 0x1A), which reads the rest of it: only for its warning.
    bool CountAfterEnd = false;
    SkippedRun Run;
    std::int64_t CoveredFrom = -1;   // a run starting here is covered by a comment's warning
    bool Finished = false;           // the end was read; it comes again on every call
    ScriptCommand Last;              // the end, once Finished
    // Commands read but not yet given: behind a run of skipped characters,
    // and those the header looked through for a source line.
    std::deque<ScriptCommand> Pending;
    bool CommandSeen = false;        // a D, O or P was read: a source line after it is late
    // The look for a source line ended before the first command, at its
    // bound: a source line after that is too far to be the header's.
    bool SourceLookEnded = false;
};

// How far the header looks for a source line among the comments before the
// first command: what it looked through is held until the build takes it,
// so a script of nothing but comments must not be held whole.
inline constexpr std::size_t SOURCE_LOOK_COMMENTS = 1024;
inline constexpr std::size_t SOURCE_LOOK_BYTES = 1 << 20;

// Opens the script and reads its header, and the comments before the first
// command for a source line; false when the script could not be opened or
// the header is incomplete (the header says which part).
bool open_commands(CommandReader& reader, const char* path, ScriptHeader& header);

// The same over text in memory (an editor's), which must stay where it is
// until the reading is closed, and over blocks from a function.
bool open_commands_text(CommandReader& reader, const unsigned char* text, std::size_t length, ScriptHeader& header);
bool open_commands_blocks(CommandReader& reader, ReadBlock blocks, ScriptHeader& header);

// The next command. After the end (or a command that stops every build) the
// end comes again.
void read_command(CommandReader& reader, ScriptCommand& command);

void close_commands(CommandReader& reader);

}  // namespace hc
