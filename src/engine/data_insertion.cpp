#include "engine/data_insertion.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "engine/build_driver.h"
#include "engine/diagnostics.h"
#include "engine/encode_ahead.h"
#include "engine/placement_map.h"
#include "engine/file_bytes.h"
#include "engine/offset_expr.h"

namespace hc {
namespace {

constexpr std::int64_t LAST_END = std::numeric_limits<std::int32_t>::max();

// Room left between position and the end of what a position can address.
std::int64_t room_after(std::int32_t position) { return LAST_END - position; }

// Near the end of what positions can address, the data is read first, so
// that data too long for the room left writes nothing.
std::int64_t insert_raw_near_end(FileTransfer& transfer) {
    TransferBlock& block = *transfer.InputBlock;
    std::int32_t room = static_cast<std::int32_t>(transfer.Room);
    while (block.Filled <= room) {
        std::int32_t got = read_bytes(transfer.Input, block.Bytes + block.Filled, room + 1 - block.Filled);
        if (got < 0) transfer.ReadFailed = true;
        if (got <= 0) break;
        block.Filled += got;
    }
    transfer.OutOfRoom = block.Filled > room;
    if (transfer_failed(transfer) || block.Filled == 0) return 0;
    if (!transfer.Discard)
        transfer.WriteFailed = !write_bytes(transfer.Output, block.Bytes, block.Filled);
    return block.Filled;
}

// A dry run reads the whole data file, to learn its size and meet its read
// failures, and writes nothing.
std::int64_t count_raw(FileTransfer& transfer) {
    TransferBlock& block = *transfer.InputBlock;
    std::int64_t total = 0;
    for (;;) {
        std::int32_t got = read_bytes(transfer.Input, block.Bytes, TRANSFER_BLOCK);
        if (got < 0) transfer.ReadFailed = true;
        if (got <= 0) break;
        total += got;
    }
    transfer.OutOfRoom = !transfer.ReadFailed && total > transfer.Room;
    return transfer_failed(transfer) ? 0 : total;
}

std::int64_t insert_raw(HackBuild& build, FileTransfer& transfer) {
    if (transfer.Discard) return count_raw(transfer);
    if (transfer.Room < TRANSFER_BLOCK) return insert_raw_near_end(transfer);
    CopyResult copy = copy_bytes(transfer.Input, transfer.Output, transfer.Room);
    transfer.ReadFailed = copy.ReadFailed;
    transfer.WriteFailed = copy.WriteFailed;
    if (!transfer_failed(transfer) && copy.Copied == transfer.Room) {
        // All the room is taken: one more byte of data would not fit.
        std::int32_t more = read_bytes(transfer.Input, build.Scratch.data(), 1);
        transfer.ReadFailed = more < 0;
        transfer.OutOfRoom = more > 0;
    }
    return copy.Copied;
}

// A stream encoded ahead, written as the encoder would have written it: in
// mode Z as much of it as the room takes (then it is too long), in mode A
// whole behind its header or, too long, not at all.
std::int64_t insert_prepared(HackBuild& build, FileTransfer& transfer, int mode, const AheadStream& stream) {
    transfer.InputCount = stream.InputCount;
    const auto length = static_cast<std::int64_t>(stream.Bytes.size());
    if (mode == 'A') {
        if (length > headed_stream_room(transfer.Room)) {
            transfer.OutOfRoom = true;
            return 0;
        }
        build.HeldStream.resize(static_cast<std::size_t>(LENGTH_HEADER_SIZE + length));
        std::copy(stream.Bytes.begin(), stream.Bytes.end(), build.HeldStream.begin() + LENGTH_HEADER_SIZE);
        return write_headed(transfer, build.HeldStream.data(), length);
    }
    const std::int64_t fits = std::min(length, transfer.Room);
    if (!transfer.Discard && fits > 0)
        transfer.WriteFailed = !write_bytes(transfer.Output, stream.Bytes.data(), static_cast<std::int32_t>(fits));
    transfer.OutOfRoom = !transfer.WriteFailed && length > transfer.Room;
    return length;
}

std::int64_t insert_by_mode(HackBuild& build, FileTransfer& transfer, int mode) {
    if (mode == 'Z') return write_stream(*build.Encoder, transfer);
    if (mode == 'A') return write_headed_stream(*build.Encoder, transfer, build.HeldStream);
    return insert_raw(build, transfer);
}

void report_transfer_failure(HackBuild& build, const FileTransfer& transfer) {
    if (transfer.ReadFailed)
        report_at(build, "Can't read \"" + build.DataName + "\"", build.DataNameMark);
    else if (transfer.WriteFailed)
        report_at(build, "Can't write hack", build.CommandMark);
    else
        report_at(build, "Data too long \"" + build.DataName + "\"", build.DataNameMark);
}

void warn_of_mode(HackBuild& build, int mode) {
    // A command letter right after the position (on the next line, say) is
    // taken as the mode, and its command is lost.
    if (mode == 'D' || mode == 'O' || mode == 'P' || mode == '#') {
        std::int32_t line = locate(build.Script, build.CommandMark).Line;
        std::string text = std::string("\"").append(1, static_cast<char>(mode));
        warn(build, text + "\" is taken as the mode of the D on line " + std::to_string(line) + ", so the data is placed raw",
             build.Script.Mark);
        return;
    }
    if (mode != 'z' && mode != 'a') return;
    std::string written(1, static_cast<char>(mode));
    std::string meant(1, static_cast<char>(mode - 'a' + 'A'));
    warn(build, "Mode \"" + written + "\" places the data raw; did you mean \"" + meant + "\"",
         build.Script.Mark);
}

// Data placed over data placed earlier by this script is worth a warning,
// and a mark in the map.
void note_placement(HackBuild& build, int mode, std::int32_t position, const FileTransfer& transfer,
                    std::int64_t inserted) {
    ++build.DataPlaced;
    build.BytesWritten += inserted;
    if (!warnings_wanted(build) && !map_wanted(build)) return;
    const std::int64_t end = position + inserted;
    const PlacedStretch* over = placed_under(build, position, end);
    if (over != nullptr && warnings_wanted(build))
        warn(build, "Data \"" + build.DataName + "\" is placed over data \"" + over->Name + "\" placed earlier",
             build.DataNameMark);
    if (map_wanted(build)) {
        bool raw = mode != 'Z' && mode != 'A';
        note_data_row(build, mode, position, raw ? inserted : transfer.InputCount, inserted, over);
    }
    remember_placed(build, position, end);
}

// NextFree only grows, to an even position when it moves; the last position
// is odd and has no even one behind it, so it stays as it is.
void raise_next_free(HackBuild& build, std::int32_t end) {
    if (end <= build.NextFree) return;
    build.NextFree = (end % 2 != 0 && end < LAST_END) ? end + 1 : end;
}

Outcome insert_opened_data(HackBuild& build, FileHandle data) {
    std::int32_t position = read_offset(build);
    if (seek_destination(build, position) == Outcome::Stop) return Outcome::Stop;
    build.DataTable.emplace(build.DataName, position);  // the first insertion under a name wins
    int mode = next_nonblank(build.Script);
    if (script_failed(build)) return Outcome::Stop;
    if (warnings_wanted(build)) warn_of_mode(build, mode);

    FileTransfer transfer;
    transfer.Input = data;
    transfer.Output = build.Destination;
    transfer.Discard = build.Options.DryRun;
    transfer.InputBlock = &build.DataBlock;
    transfer.OutputBlock = &build.StreamBlock;
    build.DataBlock.Used = build.DataBlock.Filled = 0;
    build.StreamBlock.Used = 0;
    transfer.Room = room_after(position);
    AheadStream ahead;
    bool encoded_ahead = (mode == 'Z' || mode == 'A') &&
                         take_encoded(build, build.DataCommands - 1, build.DataName, data, ahead);
    std::int64_t inserted =
        encoded_ahead ? insert_prepared(build, transfer, mode, ahead) : insert_by_mode(build, transfer, mode);
    if (transfer_failed(transfer)) {
        report_transfer_failure(build, transfer);
        return Outcome::Stop;
    }
    raise_next_free(build, static_cast<std::int32_t>(position + inserted));
    note_placement(build, mode, position, transfer, inserted);
    return Outcome::GoOn;
}

}  // namespace

Outcome insert_data(HackBuild& build) {
    ++build.DataCommands;
    build.DataName = read_script_token(build);
    build.DataNameMark = build.Script.Mark;
    if (script_failed(build)) return Outcome::Stop;
    // In a dry run the destination may not exist yet; a real build holds it
    // open, so that it cannot be opened as data.
    bool is_destination = build.DestinationPlanned &&
                          names_same_entry(build.DataName.c_str(), build.DestinationName.c_str());
    FileHandle data = is_destination ? INVALID_FILE : open_for_read(build.DataName.c_str());
    if (data == INVALID_FILE) {
        report_at(build, "Can't open \"" + build.DataName + "\"", build.DataNameMark);
        return Outcome::Stop;
    }
    FileId id;
    if (map_wanted(build) && identify_file(data, id)) build.FilesRead.insert(id);  // never the map's target
    Outcome outcome = insert_opened_data(build, data);
    close_file(data);
    return outcome;
}

}  // namespace hc
