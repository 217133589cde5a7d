#include "builder/patch_commands.h"

#include <algorithm>
#include <string>

#include "text/printable.h"
#include "script/command_reader.h"

namespace hc {
namespace {

constexpr std::int64_t LAST_POSITION = 0x7FFFFFFF;
// A hex patch is written in pieces no larger than one write takes.
constexpr std::size_t MAX_PIECE = 1 << 30;

// A patch whose last byte would lie past the last position writes nothing.
bool ends_in_range(Reporter& reporter, std::int32_t position, std::uint64_t count, const Place& at) {
    if (count <= static_cast<std::uint64_t>(LAST_POSITION - position + 1)) return true;
    stop_at(reporter, "Offset out of range", at);
    return false;
}

// A value wider than its count of bytes loses its high bytes; a negative
// value that fits in two's complement (-1 as FF FF) keeps its meaning.
bool fits(std::int32_t value, std::int32_t count) {
    if (count >= MAX_NUMBER_BYTES) return true;
    std::int64_t limit = std::int64_t{1} << (8 * count);
    return value >= -(limit / 2) && value < limit;
}

void warn_if_cut(Reporter& reporter, std::int32_t value, const unsigned char* bytes, std::int32_t count,
                 const Place& at) {
    if (fits(value, count)) return;
    warn(reporter, "Value " + signed_hex(value) + " does not fit in " + std::to_string(count) +
                       (count == 1 ? " byte: " : " bytes: ") + shown_bytes(bytes, static_cast<std::size_t>(count)) +
                       " is written",
         at);
}

// Archive ids are decimal: "A0C" reads as entry 0, and the C where the count
// should stand.
void explain_missing_count(Reporter& reporter, const NumberCommand& command) {
    const int next = command.Count.StoppedBefore;
    bool hex_letter = (next >= 'a' && next <= 'f') || (next >= 'A' && next <= 'F');
    const OffsetExpr& position = command.Position;
    if (position.Type != OffsetType::Archive || position.Fault != OffsetFault::None || !hex_letter) return;
    std::string letter(1, static_cast<char>(next));
    std::string id = std::to_string(number_operand(position).Value);
    note(reporter, "archive ids are decimal: \"A" + id + letter + "\" reads as entry " + id + " followed by \"" + letter +
                       "\"",
         command.Count.At);
}

}  // namespace

Outcome patch_number(const Place& at, const NumberCommand& command, CommandParts& parts) {
    Reporter& reporter = parts.Report;
    const OffsetExpr& where = command.Position;
    std::int32_t position = offset_value(where, parts.Offsets, reporter, FormStep::PositionOperand);
    if (!seek_destination(parts.Target, reporter, position, where.At, at)) return Outcome::Stop;
    // An O at an archive table's entry (A id, nothing added) is shown as one in the map.
    const bool at_entry = where.Type == OffsetType::Archive && where.Fault == OffsetFault::None && !where.Relative;
    const std::int32_t entry = at_entry ? number_operand(where).Value : -1;
    show_form_warnings(reporter, FormStep::Count);
    if (command.BadCount == CountFault::Missing) {
        if (read_failed_by(command.Failed, NumberPart::Count)) return stop_for_script(reporter, command.Failed.At);
        stop_at(reporter, "Length of offset patching expected", command.Count.At);
        explain_missing_count(reporter, command);
        return Outcome::Stop;
    }
    if (command.BadCount == CountFault::TooLarge) {
        stop_at(reporter, "Length of offset patching out of range", command.Count.At);
        return Outcome::Stop;
    }
    const std::int32_t count = command.Count.Value;
    const OffsetExpr& what = command.Value;
    std::int32_t signed_value = offset_value(what, parts.Offsets, reporter, FormStep::ValueOperand);
    auto value = static_cast<std::uint32_t>(signed_value);
    if (read_failed_by(command.Failed, NumberPart::Value)) return stop_for_script(reporter, command.Failed.At);
    if (count <= 0) return Outcome::GoOn;
    if (!ends_in_range(reporter, position, static_cast<std::uint64_t>(count), where.At)) return Outcome::Stop;
    unsigned char bytes[MAX_NUMBER_BYTES];
    for (std::int32_t i = 0; i < count; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * (count - 1 - i)));
    if (warnings_wanted(reporter)) warn_if_cut(reporter, signed_value, bytes, count, what.At);
    if (!write_destination(parts.Target, reporter, bytes, count, at)) return Outcome::Stop;
    if (parts.Records.RowsWanted) {
        static const std::string NO_NAME;
        const bool named = what.Type == OffsetType::Data && what.Fault == OffsetFault::None;
        note_number_row(parts.Records, at.Line, position, count, signed_value, !fits(signed_value, count), entry,
                        named ? name_of(parts.Names, name_operand(what).Entry)
                              : what.Type == OffsetType::Data ? text_of(name_operand(what).Unplaced) : NO_NAME);
    }
    return Outcome::GoOn;
}

Outcome patch_hex(const Place& at, const HexCommand& command, CommandParts& parts) {
    Reporter& reporter = parts.Report;
    const OffsetExpr& where = command.Position;
    std::int32_t position = offset_value(where, parts.Offsets, reporter, FormStep::PositionOperand);
    if (!seek_destination(parts.Target, reporter, position, where.At, at)) return Outcome::Stop;
    show_form_warnings(reporter, FormStep::Digits);
    if (read_failed_by(command.Failed, HexPart::Digits)) return stop_for_script(reporter, command.Failed.At);
    const HexString hex = hex_string_of(command.Digits.Text);
    const std::string& bytes = hex.Bytes;
    if (bytes.empty()) return Outcome::GoOn;
    if (!ends_in_range(reporter, position, bytes.size(), where.At)) return Outcome::Stop;
    for (std::size_t done = 0; done < bytes.size(); done += MAX_PIECE) {
        std::size_t piece = std::min(MAX_PIECE, bytes.size() - done);
        if (!write_destination(parts.Target, reporter, bytes.data() + done, static_cast<std::int32_t>(piece), at))
            return Outcome::Stop;
    }
    if (parts.Records.RowsWanted)
        note_hex_row(parts.Records, at.Line, position, static_cast<std::int64_t>(bytes.size()));
    return Outcome::GoOn;
}

}  // namespace hc
