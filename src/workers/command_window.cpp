#include "workers/command_window.h"

#include <functional>
#include <new>
#include <string>

namespace hc {
namespace {

// What a text holds beside itself: nothing while it is short enough to be
// kept inside the string.
std::size_t heap_bytes(const std::string& text) {
    const char* data = text.data();
    const char* self = reinterpret_cast<const char*>(&text);
    const bool inside = std::greater_equal<const char*>()(data, self) &&
                        std::less<const char*>()(data, self + sizeof(std::string));
    return inside ? 0 : text.capacity() + 1;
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

bool ended(const CommandWindow& window) {
    return !window.Commands.empty() && kind_of(window.Commands.back()) == CommandKind::End;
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
    if (window.Ahead == nullptr || kind_of(command) != CommandKind::Data) return;
    const DataCommand& data = body_of<DataCommand>(command);
    if (data.Mode == DataMode::Compressed || data.Mode == DataMode::Headed)
        add_ahead_job(*window.Ahead, data.Ordinal, data.Name.Text, data.Mode);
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
