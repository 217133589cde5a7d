#include "workers/command_window.h"

#include <algorithm>
#include <functional>
#include <new>
#include <string>

namespace hc {
namespace {

// What a text holds beside itself: nothing while it is short enough to be
// kept inside the string, whose capacity is then that of an empty one.
std::size_t heap_bytes(const std::string& text) {
    static const std::size_t kept_inside = std::string().capacity();
    return text.capacity() > kept_inside ? text.capacity() + 1 : 0;
}

std::size_t heap_bytes(const SeldomText& text) { return text.given() ? sizeof(std::string) + heap_bytes(text.get()) : 0; }

std::size_t heap_bytes(const ScriptNumber& number) { return heap_bytes(number.Written); }

std::size_t heap_bytes(const OffsetExpr& expr) {
    std::size_t held = 0;
    if (const auto* number = std::get_if<ScriptNumber>(&expr.Operand)) held += heap_bytes(*number);
    if (const auto* name = std::get_if<NameUse>(&expr.Operand)) held += heap_bytes(name->Unplaced);
    if (expr.Relation.given()) held += sizeof(RelativePart) + heap_bytes(expr.Relation.get().Distance);
    return held;
}

std::size_t heap_bytes(const CommentCommand& comment) { return heap_bytes(comment.Word.Text); }
std::size_t heap_bytes(const DataCommand& data) { return heap_bytes(data.Name.Text) + heap_bytes(data.Position); }
std::size_t heap_bytes(const NumberCommand& number) {
    return heap_bytes(number.Position) + heap_bytes(number.Count) + heap_bytes(number.Value);
}
std::size_t heap_bytes(const HexCommand& hex) { return heap_bytes(hex.Position) + heap_bytes(hex.Digits.Text); }
std::size_t heap_bytes(const SkippedCommand& skipped) { return heap_bytes(skipped.Shown); }
std::size_t heap_bytes(const EndCommand&) { return 0; }

// What a command read ahead takes: its record and what its texts hold.
std::int64_t held_by(const ScriptCommand& command) {
    const std::size_t texts = std::visit([](const auto& body) { return heap_bytes(body); }, command.Body);
    return static_cast<std::int64_t>(sizeof(ScriptCommand) + texts);
}

// --- The ring of commands

ScriptCommand& slot(CommandRing& ring, std::size_t index) {
    std::size_t at = ring.First + index;
    if (at >= ring.Slots.size()) at -= ring.Slots.size();
    return ring.Slots[at];
}

// A slot given up is emptied: what its texts held is freed at once.
void empty_slot(ScriptCommand& command) { command.Body.emplace<EndCommand>(); }

ScriptCommand& front(CommandRing& ring) { return slot(ring, 0); }
ScriptCommand& back(CommandRing& ring) { return slot(ring, ring.Count - 1); }

// A slot after the last, made when every slot is taken (the commands keep
// their order); throws std::bad_alloc when none can be made.
ScriptCommand& push_back(CommandRing& ring) {
    if (ring.Count == ring.Slots.size()) {
        std::vector<ScriptCommand> larger;
        larger.reserve(std::max<std::size_t>(4, 2 * ring.Slots.size()));
        for (std::size_t i = 0; i < ring.Count; ++i) larger.push_back(std::move(slot(ring, i)));
        larger.resize(larger.capacity());
        ring.Slots = std::move(larger);
        ring.First = 0;
    }
    ++ring.Count;
    return back(ring);
}

void pop_back(CommandRing& ring) {
    empty_slot(back(ring));
    --ring.Count;
}

void pop_front(CommandRing& ring) {
    empty_slot(front(ring));
    if (++ring.First == ring.Slots.size()) ring.First = 0;
    --ring.Count;
}

// --- The window

bool ended(CommandWindow& window) {
    return window.Commands.Count > 0 && kind_of(back(window.Commands)) == CommandKind::End;
}

// A D command in mode Z or A goes to the workers, unless its stream is
// likely known already, or the scout handed it on before it ended.
void hand_on(CommandWindow& window, const ScriptCommand& command) {
    if (window.Ahead == nullptr || kind_of(command) != CommandKind::Data) return;
    const DataCommand& data = body_of<DataCommand>(command);
    if (data.Ordinal <= window.ScoutHanded) return;
    if (data.Mode != DataMode::Compressed && data.Mode != DataMode::Headed) return;
    if (window.Known != nullptr && stream_likely_known(*window.Known, data.Name.Text.c_str(), data.Mode)) return;
    add_ahead_job(*window.Ahead, data.Ordinal, data.Name.Text, data.Mode);
}

void read_one(CommandWindow& window) {
    bool added = false;
    try {
        ScriptCommand& command = push_back(window.Commands);
        added = true;
        read_command(window.Reader, command);
    } catch (const std::bad_alloc&) {
        // The reader is left inside the command: nothing more is read.
        if (added) pop_back(window.Commands);
        window.OutOfMemory = true;
        window.FailedAt = window.Reader.Script->Mark;
        return;
    }
    ScriptCommand& command = back(window.Commands);
    if (window.Commands.Count > 1) window.HeldAhead += held_by(command);
    // The scout is ahead of the window: the D commands it read are its own.
    if (window.Scout == nullptr) hand_on(window, command);
}

// --- The scout

void end_scout(CommandWindow& window) { window.Scout.reset(); }

// Reads one command more with the scout and hands it on; false when the
// scout has ended.
bool scout_one(CommandWindow& window, ScriptCommand& command) {
    try {
        read_command(*window.Scout, command);
        if (kind_of(command) == CommandKind::End) {
            end_scout(window);
            return false;
        }
        if (kind_of(command) == CommandKind::Data) {
            hand_on(window, command);
            window.ScoutHanded = body_of<DataCommand>(command).Ordinal;
            // The scout's commands go nowhere: their names need no entries,
            // which would grow with the script.
            window.Scout->Placed.Entries.clear();
            window.Scout->Placed.Names.clear();
        }
        return true;
    } catch (const std::bad_alloc&) {
        // The window takes over from the first D command not handed on.
        end_scout(window);
        return false;
    }
}

// The scout reads on until it has handed on every D command the window has
// read, then a few commands more a step, up to SCOUT_DATA_AHEAD beyond.
void scout(CommandWindow& window) {
    ScriptCommand command;
    for (std::int64_t steps = 0; window.Scout != nullptr; ++steps) {
        const std::int64_t found = window.Scout->DataRead;
        const std::int64_t seen = window.Reader.DataRead;
        if (found >= seen + SCOUT_DATA_AHEAD || (found >= seen && steps >= SCOUT_STEP)) return;
        if (!scout_one(window, command)) return;
    }
}

void fill(CommandWindow& window) {
    if (window.Commands.Count == 0 && !window.OutOfMemory) read_one(window);
    while (!window.OutOfMemory && !ended(window) && window.Commands.Count < window.MostCommands &&
           window.HeldAhead < window.MostHeld)
        read_one(window);
    scout(window);
}

}  // namespace

void look_ahead(CommandWindow& window, EncodeAhead& ahead, std::int64_t most_held) {
    window.Ahead = &ahead;
    window.MostCommands = WINDOW_COMMANDS;
    window.MostHeld = most_held;
}

void scout_ahead(CommandWindow& window, const char* path, const std::string* text) {
    try {
        auto reader = std::make_unique<CommandReader>();
        ScriptHeader header;
        const bool opened = text != nullptr
                                ? open_commands_text(*reader, reinterpret_cast<const unsigned char*>(text->data()),
                                                     text->size(), header)
                                : open_commands(*reader, path, header);
        if (opened) window.Scout = std::move(reader);
    } catch (const std::bad_alloc&) {
    }
}

const ScriptCommand& current_command(CommandWindow& window) {
    fill(window);
    if (window.Commands.Count == 0) throw std::bad_alloc();
    return front(window.Commands);
}

void next_command(CommandWindow& window) {
    if (window.Commands.Count == 0) return;
    pop_front(window.Commands);
    if (window.Commands.Count > 0) window.HeldAhead -= held_by(front(window.Commands));
    fill(window);
}

}  // namespace hc
