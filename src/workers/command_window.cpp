#include "workers/command_window.h"

#include <new>

namespace hc {
namespace {

// What a command read ahead takes, roughly: its record and its texts.
std::int64_t held_by(const ScriptCommand& command) {
    return static_cast<std::int64_t>(sizeof(ScriptCommand) + command.Token.Text.capacity() +
                                     command.HexBytes.capacity() + command.Position.Name.Text.capacity() +
                                     command.Value.Name.Text.capacity() + command.Shown.capacity());
}

bool ended(const CommandWindow& window) {
    return !window.Commands.empty() && window.Commands.back().Kind == CommandKind::End;
}

void read_one(CommandWindow& window) {
    bool added = false;
    try {
        window.Commands.emplace_back();
        added = true;
        read_command(window.Reader, window.Commands.back());
    } catch (const std::bad_alloc&) {
        // The reader is left inside the command: nothing more is read.
        if (added) window.Commands.pop_back();
        window.OutOfMemory = true;
        window.FailedAt = window.Reader.Script->Mark;
        return;
    }
    ScriptCommand& command = window.Commands.back();
    if (window.Commands.size() > 1) window.HeldAhead += held_by(command);
    if (window.Ahead != nullptr && command.Kind == CommandKind::Data && (command.Mode == 'Z' || command.Mode == 'A'))
        add_ahead_job(*window.Ahead, command.Ordinal, command.Token.Text, command.Mode);
}

void fill(CommandWindow& window) {
    if (window.Commands.empty() && !window.OutOfMemory) read_one(window);
    while (!window.OutOfMemory && !ended(window) && window.Commands.size() < window.MostCommands &&
           window.HeldAhead < window.MostHeld)
        read_one(window);
}

}  // namespace

void look_ahead(CommandWindow& window, EncodeAhead& ahead, std::int64_t most_held) {
    window.Ahead = &ahead;
    window.MostCommands = WINDOW_COMMANDS;
    window.MostHeld = most_held;
}

const ScriptCommand& current_command(CommandWindow& window) {
    fill(window);
    if (window.Commands.empty()) throw std::bad_alloc();
    return window.Commands.front();
}

void next_command(CommandWindow& window) {
    if (window.Commands.empty()) return;
    window.Commands.pop_front();
    if (!window.Commands.empty()) window.HeldAhead -= held_by(window.Commands.front());
    fill(window);
}

}  // namespace hc
