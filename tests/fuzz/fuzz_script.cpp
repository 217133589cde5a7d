// The script reader over arbitrary bytes: every lexical operation in turn
// until the script has ended, checking what each may return and the line
// of every place; then the command reader to its end, checking that the
// commands come in the order of the script, each place on the line its
// offset lies on, and that the end comes and stays.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "script/command_reader.h"
#include "script/script_reader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hc_fuzz::enter_scratch_folder("hackcomp-fuzz-script-");
    return 0;
}

namespace {

const std::uint8_t* bytes = nullptr;
std::size_t length = 0;

// A place's line: one more than the line breaks before it, counted from the
// end of a byte-order mark; and its column.
void check_place(const hc::Place& place, std::int64_t content_start) {
    if (place.Line == 0) return;
    const auto offset = static_cast<std::size_t>(std::max<std::int64_t>(place.Offset, content_start));
    const auto breaks = std::count(bytes + content_start, bytes + std::min(offset, length), '\n');
    if (place.Line != breaks + 1 || place.Column < 1) std::abort();
    // Its column counts from the line's first byte: the byte-order mark's end
    // on the first line, the byte after a line break on the others.
    const std::int64_t line_start = hc::line_start_of(place);
    const bool starts_line = place.Line == 1 ? line_start == content_start
                                             : line_start > 0 && line_start <= static_cast<std::int64_t>(length) &&
                                                   bytes[line_start - 1] == '\n';
    if (!starts_line) std::abort();
}

void read_lexically() {
    auto reader = std::make_unique<hc::ScriptReader>();
    if (!hc::open_script(*reader, "conf.txt")) std::abort();
    std::size_t steps = 0;
    for (;;) {
        int c = hc::next_nonblank(*reader);
        if (c < -1 || c > 255 || c == ' ' || c == '\t' || c == '\n' || c == '\r') std::abort();
        check_place(reader->Mark, reader->ContentStart);
        if (c == -1) break;
        const std::string token = hc::read_token(*reader).Text;
        if (token.find('\0') != std::string::npos || token.size() > length) std::abort();
        // A number read has its digits; one that wrapped keeps its text.
        for (const hc::ScriptNumber& number : {hc::read_decimal(*reader), hc::read_hex(*reader)})
            if ((!number.Read && (number.Wrapped || number.Value != 0)) || number.Wrapped != number.Written.given())
                std::abort();
        hc::skip_white_space(*reader);
        if (++steps > length + 1) std::abort();  // every round consumes at least one byte
    }
    if (hc::next_nonblank(*reader) != -1 || !hc::read_token(*reader).Text.empty()) std::abort();
    hc::close_script(*reader);
}

// What a command is and where, to compare two readings of one script.
struct Seen {
    hc::CommandKind Kind;
    std::int64_t Offset;
    std::int32_t Line;
    std::uint32_t Column;
    bool operator==(const Seen&) const = default;
};

// The script read from memory, where it lies.
std::vector<Seen> read_from_memory() {
    hc::CommandReader reader;
    reader.CountAfterEnd = true;
    hc::ScriptHeader header;
    std::vector<Seen> seen;
    if (hc::open_commands_text(reader, bytes, length, header)) {
        for (;;) {
            hc::ScriptCommand command;
            hc::read_command(reader, command);
            seen.push_back({hc::kind_of(command), command.At.Offset, command.At.Line, command.At.Column});
            if (hc::kind_of(command) == hc::CommandKind::End) break;
        }
    }
    hc::close_commands(reader);
    return seen;
}

void read_commands() {
    hc::CommandReader reader;
    reader.CountAfterEnd = true;
    hc::ScriptHeader header;
    if (!hc::open_commands(reader, "conf.txt", header)) {
        if (!header.Opened) std::abort();
        hc::close_commands(reader);
        if (!read_from_memory().empty()) std::abort();  // the header reads the same from memory
        return;
    }
    std::vector<Seen> seen;
    const std::int64_t start = reader.Script->ContentStart;
    std::int64_t last = -1;
    std::int64_t data = 0;
    for (std::size_t read = 0;; ++read) {
        hc::ScriptCommand command;
        hc::read_command(reader, command);
        if (read > length + 2) std::abort();  // every command takes at least one byte
        const hc::CommandKind kind = hc::kind_of(command);
        seen.push_back({kind, command.At.Offset, command.At.Line, command.At.Column});
        if (kind == hc::CommandKind::End) {
            hc::ScriptCommand again;
            hc::read_command(reader, again);
            if (hc::kind_of(again) != hc::CommandKind::End ||
                hc::body_of<hc::EndCommand>(again).Ended != hc::body_of<hc::EndCommand>(command).Ended)
                std::abort();
            break;
        }
        check_place(command.At, start);
        // Commands and skipped runs come in the order of the script.
        if (command.At.Offset <= last || command.At.Offset >= static_cast<std::int64_t>(length)) std::abort();
        last = command.At.Offset;
        if (kind == hc::CommandKind::Data && hc::body_of<hc::DataCommand>(command).Ordinal != data++) std::abort();
        if (kind == hc::CommandKind::Hex) {
            const hc::HexString hex = hc::hex_string_of(hc::body_of<hc::HexCommand>(command).Digits.Text);
            if (hex.Bytes.size() != (hex.Digits + 1) / 2) std::abort();
        }
    }
    hc::close_commands(reader);
    if (read_from_memory() != seen) std::abort();  // a file and memory read alike
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream("conf.txt", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    bytes = data;
    length = size;
    read_lexically();
    read_commands();
    return 0;
}
