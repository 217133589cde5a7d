// The commands of the script read ahead of the build: the one reader fills
// a bounded window, the build runs its first command, and the D commands in
// modes Z and A in it are handed to the workers that encode ahead. Without
// workers the window holds the command being run and nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/known_streams.h"
#include "workers/encode_ahead.h"
#include "script/command_reader.h"

namespace hc {

// How far the window reads ahead, at most, in commands.
inline constexpr std::size_t WINDOW_COMMANDS = 4096;

// A command read ahead holds its record and what its texts hold beyond it
// (none for a name or hex string of up to 15 characters). The records of a
// full window fit its most: a table of thousands of patches between two
// data files does not hide the second from the workers.
static_assert(WINDOW_COMMANDS * sizeof(ScriptCommand) <= static_cast<std::size_t>(WINDOW_MOST),
              "the window's commands outgrow its share of the budget");

// The scout: a second reader of the same script that runs ahead of the
// window only to find the D commands whose files the workers may encode,
// holding one command at a time, so that a long table of patches between
// two data files does not keep the workers waiting. It hands on D commands
// up to this many beyond the window's, and reads at most SCOUT_STEP
// commands each time the build moves on one, once it is as far as the
// window.
inline constexpr std::int64_t SCOUT_DATA_AHEAD = 64;
inline constexpr std::int64_t SCOUT_STEP = 64;

// Commands in the order read, in slots used again as the window moves: a
// deque of records this size allocated a block for every two commands.
struct CommandRing {
    std::vector<ScriptCommand> Slots;  // as many as the window has held at once
    std::size_t First = 0;
    std::size_t Count = 0;
};

struct CommandWindow {
    CommandReader Reader;
    CommandRing Commands;                // the first is the build's
    std::int64_t HeldAhead = 0;          // the bytes the commands after the first take
    std::size_t MostCommands = 1;
    std::int64_t MostHeld = 0;
    EncodeAhead* Ahead = nullptr;        // told of the D commands read, when there are workers
    const KnownStreams* Known = nullptr;  // a dry run's known streams: files likely known are not encoded ahead
    // Reading a command ran out of memory. The commands before it run as
    // usual; the build stops there, as it would have without reading ahead.
    bool OutOfMemory = false;
    Place FailedAt;                      // where the reading was
    // The scout, while it reads; null without workers, and once it has ended
    // (the script's end, a failure to read, no memory): the window then
    // hands on the D commands past the last one the scout did.
    std::unique_ptr<CommandReader> Scout;
    std::int64_t ScoutHanded = -1;       // the last ordinal the scout handed on
};

// Lets the window read ahead (up to most_held bytes of commands) and hand
// what it reads to ahead.
void look_ahead(CommandWindow& window, EncodeAhead& ahead, std::int64_t most_held);

// Starts the scout over the same script: the file at path, or text when it
// is not null. Without it (no memory, no second reading) the window alone
// hands on the D commands.
void scout_ahead(CommandWindow& window, const char* path, const std::string* text);

// The command to run now, read when it is not yet. Throws std::bad_alloc
// when reading it ran out of memory, now or ahead.
const ScriptCommand& current_command(CommandWindow& window);

// Done with the current command; reads ahead as far as the window may.
void next_command(CommandWindow& window);

}  // namespace hc
