#include "builder/data_insertion.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "script/command_reader.h"
#include "text/printable.h"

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

std::int64_t insert_raw(FileTransfer& transfer) {
    if (transfer.Discard) return count_raw(transfer);
    if (transfer.Room < TRANSFER_BLOCK) return insert_raw_near_end(transfer);
    CopyResult copy = copy_bytes(transfer.Input, transfer.Output, transfer.Room);
    transfer.ReadFailed = copy.ReadFailed;
    transfer.WriteFailed = copy.WriteFailed;
    if (!transfer_failed(transfer) && copy.Copied == transfer.Room) {
        // All the room is taken: one more byte of data would not fit.
        unsigned char byte;
        std::int32_t more = read_bytes(transfer.Input, &byte, 1);
        transfer.ReadFailed = more < 0;
        transfer.OutOfRoom = more > 0;
    }
    return copy.Copied;
}

// A stream encoded ahead, written as the encoder would have written it: in
// mode Z as much of it as the room takes (then it is too long), in mode A
// whole behind its header or, too long, not at all.
std::int64_t insert_prepared(DataWork& work, FileTransfer& transfer, DataMode mode, const AheadStream& stream) {
    transfer.InputCount = stream.InputCount;
    const std::int64_t length = stream.Length;
    if (mode == DataMode::Headed) {
        if (length > headed_stream_room(transfer.Room)) {
            transfer.OutOfRoom = true;
            return 0;
        }
        work.HeldStream.resize(static_cast<std::size_t>(LENGTH_HEADER_SIZE + length));
        auto at = work.HeldStream.begin() + LENGTH_HEADER_SIZE;
        for (const StreamChunk& chunk : stream.Chunks) at = std::copy_n(chunk.Bytes.get(), chunk.Size, at);
        return write_headed(transfer, work.HeldStream.data(), length);
    }
    std::int64_t left = std::min(length, transfer.Room);
    for (std::size_t i = 0; i < stream.Chunks.size() && left > 0 && !transfer.Discard; ++i) {
        const StreamChunk& chunk = stream.Chunks[i];
        const auto piece = static_cast<std::int32_t>(std::min<std::int64_t>(chunk.Size, left));
        if (!write_bytes(transfer.Output, chunk.Bytes.get(), piece)) {
            transfer.WriteFailed = true;
            break;
        }
        left -= piece;
    }
    transfer.OutOfRoom = !transfer.WriteFailed && length > transfer.Room;
    return length;
}

// A large file of the writer's own in mode Z goes out in pieces encoded on
// the workers' cores, within what the budget has left (the same stream);
// with no room for two pieces, it is encoded whole. An editor's dry run,
// which may be cancelled at any block, encodes whole, and so does a file
// whose stream could pass the room left before the offsets' limit.
std::int64_t insert_compressed(DataWork& work, FileTransfer& transfer, EncodeAhead* ahead) {
    const std::int64_t size = ahead != nullptr && transfer.Cancelled == nullptr ? file_size(transfer.Input) : -1;
    if (size >= 0 && split_by_writer(size, DataMode::Compressed)) {
        const std::int64_t lent = borrow_budget(*ahead, std::numeric_limits<std::int64_t>::max());
        const SplitPlan plan = plan_split(size, split_cores(*ahead), lent);
        const std::int64_t kept = split_memory(plan);
        give_back_budget(*ahead, lent - kept);
        std::int64_t length = 0;
        const bool split = plan.pieces > 1 && write_split_stream(transfer, size, plan, worker_task_runner(*ahead), length);
        give_back_budget(*ahead, kept);
        if (split) {
            count_split(*ahead);
            return length;
        }
    }
    return write_stream(*work.Encoder, transfer);
}

std::int64_t insert_by_mode(DataWork& work, FileTransfer& transfer, DataMode mode, EncodeAhead* ahead) {
    if (mode == DataMode::Compressed) return insert_compressed(work, transfer, ahead);
    if (mode == DataMode::Headed) return write_headed_stream(*work.Encoder, transfer, work.HeldStream);
    return insert_raw(transfer);
}

// Which limit the data met: the length of mode A, or the last position.
void explain_too_long(Reporter& reporter, const DataCommand& command, const FileTransfer& transfer,
                      std::int32_t position) {
    const std::int64_t room = room_after(position);
    const bool headed = command.Mode == DataMode::Headed && room - LENGTH_HEADER_SIZE >= MAX_HEADED_STREAM;
    if (headed) {
        note(reporter, headed_limit_text(file_size(transfer.Input)), command.Name.At);
        return;
    }
    note(reporter, "the last byte data may take is at " + signed_hex(LAST_END - 1) + ": " + std::to_string(room) +
                       (room == 1 ? " byte is" : " bytes are") + " left from " + signed_hex(position),
         command.Position.At);
}

void report_transfer_failure(Reporter& reporter, const Place& at, const DataCommand& command,
                             const FileTransfer& transfer, std::int32_t position) {
    const std::string& name = command.Name.Text;
    if (transfer.ReadFailed)
        stop_at(reporter, "Can't read \"" + name + "\"", command.Name.At);
    else if (transfer.WriteFailed)
        stop_at(reporter, "Can't write hack", at);
    else
        stop_at(reporter, "Data too long \"" + name + "\"", command.Name.At);
    if (reporter.Located && !transfer.ReadFailed && !transfer.WriteFailed)
        explain_too_long(reporter, command, transfer, position);
}

bool same_but_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Scripts move between systems that tell a name's case and systems that do
// not: a file that is there in another case is worth naming.
void note_other_case(Reporter& reporter, const std::string& name, const Place& at) {
    const std::size_t slash = name.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    const std::string last = name.substr(folder.size());
    for (const std::string& entry : folder_entries(folder)) {
        if (entry == last || !same_but_case(entry, last)) continue;
        note(reporter, "there is \"" + folder + entry + "\", whose name differs in case", at);
        return;
    }
}

// NextFree only grows, to an even position when it moves; the last position
// is odd and has no even one behind it, so it stays as it is.
void raise_next_free(Layout& layout, std::int32_t end) {
    if (end <= layout.NextFree) return;
    layout.NextFree = (end % 2 != 0 && end < LAST_END) ? end + 1 : end;
}

// Data placed over data placed earlier by this script is worth a warning,
// and a mark in the map.
void note_placement(const Place& at, const DataCommand& command, CommandParts& parts, std::int32_t position,
                    const FileTransfer& transfer, std::int64_t inserted) {
    PlacementRecords& records = parts.Records;
    ++records.DataPlaced;
    parts.Target.BytesWritten += inserted;
    if (!warnings_wanted(parts.Report) && !records.RowsWanted) return;
    const std::string& name = command.Name.Text;
    const std::int64_t end = position + inserted;
    const PlacedStretch* over = placed_under(records, position, end);
    if (over != nullptr)
        warn(parts.Report, "Data \"" + name + "\" is placed over data \"" + over->Name + "\" placed earlier",
             command.Name.At);
    if (records.RowsWanted) {
        const bool raw = command.Mode != DataMode::Compressed && command.Mode != DataMode::Headed;
        PlacementRow row;
        row.Line = at.Line;
        row.First = position;
        row.Size = inserted;
        row.Mode = static_cast<char>(command.ModeByte);  // only Z, A or another tells
        row.FileSize = raw ? inserted : transfer.InputCount;
        row.NextFreeAfter = parts.Offsets.NextFree;
        note_data_row(records, row, name, over);
    }
    remember_placed(records, position, end, name, at.Line);
}

bool encoded(DataMode mode) { return mode == DataMode::Compressed || mode == DataMode::Headed; }

// The bytes of the file from where it stands to its end: their CRC-32 and
// count; false when a read failed.
bool sum_rest(FileHandle file, TransferBlock& block, std::uint32_t& crc, std::int64_t& count) {
    Crc32 sum;
    count = 0;
    for (;;) {
        const std::int32_t got = read_bytes(file, block.Bytes, TRANSFER_BLOCK);
        if (got < 0) return false;
        if (got == 0) break;
        crc32_update(sum, block.Bytes, static_cast<std::size_t>(got));
        count += got;
    }
    crc = crc32_value(sum);
    return true;
}

// What a stream of the length known takes in a dry run: as inserting it
// would, too long for the room (mode Z) or for its header (mode A) included.
std::int64_t take_known_length(FileTransfer& transfer, DataMode mode, std::int64_t length) {
    if (mode == DataMode::Headed) {
        transfer.OutOfRoom = length > headed_stream_room(transfer.Room);
        return transfer.OutOfRoom ? 0 : length + LENGTH_HEADER_SIZE;
    }
    transfer.OutOfRoom = length > transfer.Room;
    return length;
}

// Whether a stream of this length takes the room as a whole: one that does
// not is encoded again, so that it fails the way encoding fails.
bool fits_room(DataMode mode, std::int64_t length, std::int64_t room) {
    return mode == DataMode::Headed ? length <= headed_stream_room(room) : length <= room;
}

// A stream kept from a build before, written as it was written then.
std::int64_t write_known(DataWork& work, FileTransfer& transfer, DataMode mode, const KeptStream& kept) {
    if (mode == DataMode::Headed) {
        work.HeldStream.resize(static_cast<std::size_t>(LENGTH_HEADER_SIZE + kept.Size));
        auto at = work.HeldStream.begin() + LENGTH_HEADER_SIZE;
        for (const std::vector<unsigned char>& piece : kept.Pieces) at = std::copy(piece.begin(), piece.end(), at);
        return write_headed(transfer, work.HeldStream.data(), kept.Size);
    }
    for (const std::vector<unsigned char>& piece : kept.Pieces) {
        if (!write_bytes(transfer.Output, piece.data(), static_cast<std::int32_t>(piece.size()))) {
            transfer.WriteFailed = true;
            break;
        }
    }
    return kept.Size;
}

// The stream of a file met before stands for encoding it again, once the
// file's bytes prove it the same: a dry run takes its length, a build its
// bytes. True when that settled the insertion (inserted, or a failure in
// transfer); false when the file must be encoded, from its start.
bool insert_known(DataWork& work, FileTransfer& transfer, DataMode mode, const FileStamp& stamp,
                  std::int64_t& inserted) {
    const KnownStream* entry = find_known_stream(*work.Known, stamp, mode);
    if (entry == nullptr) return false;
    if (!transfer.Discard && (!entry->Bytes || !fits_room(mode, entry->Length, transfer.Room))) return false;
    std::uint32_t crc = 0;
    std::int64_t count = 0;
    const bool read = sum_rest(transfer.Input, *transfer.InputBlock, crc, count);
    if (!set_position(transfer.Input, 0)) {
        transfer.ReadFailed = true;
        return true;
    }
    if (!read || count != entry->InputCount || crc != entry->Crc) return false;
    const KnownStream used = *entry;
    touch_known_stream(*work.Known, used);
    transfer.InputCount = used.InputCount;
    inserted = transfer.Discard ? take_known_length(transfer, mode, used.Length)
                                : write_known(work, transfer, mode, *used.Bytes);
    return true;
}

using StreamBytes = std::shared_ptr<const KeptStream>;

// The bytes of a stream just written, for the next build: the headed stream
// held whole, the workers' chunks, or the copy the transfer kept (null when
// it was dropped). Null when they are not wanted or find no memory: keeping
// them is a saving, never a failure.
StreamBytes bytes_to_keep(const DataWork& work, DataMode mode, std::int64_t length, const AheadStream* ahead,
                          KeptStream* copied) {
    const std::int64_t most = work.Known->MostKeptBytes;
    if (!stream_bytes_wanted(*work.Known, length)) return nullptr;
    std::shared_ptr<KeptStream> kept;
    try {
        kept = std::make_shared<KeptStream>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    bool whole = true;
    if (mode == DataMode::Headed) {
        const unsigned char* from = work.HeldStream.data() + LENGTH_HEADER_SIZE;
        for (std::int64_t done = 0; done < length && whole; done += TRANSFER_BLOCK)
            whole = add_kept_piece(*kept, from + done,
                                   static_cast<std::int32_t>(std::min<std::int64_t>(TRANSFER_BLOCK, length - done)), most);
    } else if (ahead != nullptr) {
        for (std::size_t i = 0; i < ahead->Chunks.size() && whole; ++i)
            whole = add_kept_piece(*kept, ahead->Chunks[i].Bytes.get(), ahead->Chunks[i].Size, most);
    } else if (copied != nullptr) {
        kept->Pieces.swap(copied->Pieces);
        kept->Size = copied->Size;
    }
    if (!whole || kept->Size != length) return nullptr;
    return kept;
}

void remember_encoded(DataWork& work, const FileStamp& stamp, DataMode mode, std::uint32_t crc,
                      std::int64_t input_count, std::int64_t length,
                      StreamBytes bytes) {
    remember_stream(*work.Known, KnownStream{stamp, mode, crc, input_count, length, std::move(bytes)});
}

Outcome insert_opened_data(const Place& at, const DataCommand& command, CommandParts& parts, DataWork& work,
                           EncodeAhead* ahead, FileHandle data) {
    Reporter& reporter = parts.Report;
    const std::int32_t position = offset_value(command.Position, parts.Offsets, reporter, FormStep::PositionOperand);
    if (!seek_destination(parts.Target, reporter, position, command.Position.At, at)) return Outcome::Stop;
    forget_destination_position(parts.Target);  // the data's transfer moves the file on
    note_placed_at(parts.Offsets, command.Entry, position);
    if (read_failed_by(command.Failed, DataPart::Mode)) return stop_for_script(reporter, command.Failed.At);
    show_form_warnings(reporter, FormStep::Mode);

    const DataMode mode = command.Mode;
    FileTransfer transfer;
    transfer.Input = data;
    transfer.Output = parts.Target.File.get();
    transfer.Discard = parts.Target.DryRun;
    transfer.InputBlock = &work.DataBlock;
    transfer.OutputBlock = &work.StreamBlock;
    work.DataBlock.Used = work.DataBlock.Filled = 0;
    work.StreamBlock.Used = 0;
    transfer.Room = room_after(position);
    // A run that knows streams from the runs before it takes them for files
    // that did not change, and remembers those it encodes: their lengths in
    // a dry run, their bytes too in a build that keeps them.
    FileStamp stamp;
    const bool keeping = work.Known != nullptr && !transfer.Discard && work.Known->MostKeptBytes > 0;
    const bool remembering =
        work.Known != nullptr && (transfer.Discard || keeping) && encoded(mode) && stamp_file(data, stamp);
    std::int64_t inserted = 0;
    if (!remembering || !insert_known(work, transfer, mode, stamp, inserted)) {
        Crc32 sum;
        if (remembering) transfer.InputSum = &sum;
        AheadStream stream;
        const AheadResult ahead_result = ahead != nullptr && encoded(mode)
                                             ? take_encoded(*ahead, command.Ordinal, command.Name.Text, mode, data, stream,
                                                            work.DataBlock)
                                             : AheadResult::None;
        KeptStream copy;
        if (remembering && keeping && mode == DataMode::Compressed && ahead_result == AheadResult::None) {
            transfer.Kept = &copy;
            transfer.MostKept = work.Known->MostKeptBytes;
        }
        if (ahead_result == AheadResult::Stream) inserted = insert_prepared(work, transfer, mode, stream);
        else if (ahead_result == AheadResult::TooLong) transfer.OutOfRoom = true;
        else if (ahead_result == AheadResult::Unreadable) transfer.ReadFailed = true;
        else inserted = insert_by_mode(work, transfer, mode, ahead);
        if (remembering && !transfer_failed(transfer)) {
            const std::int64_t length = mode == DataMode::Headed ? inserted - LENGTH_HEADER_SIZE : inserted;
            if (ahead_result == AheadResult::Stream)
                remember_encoded(work, stamp, mode, stream.InputCrc, stream.InputCount, length,
                                 keeping ? bytes_to_keep(work, mode, length, &stream, nullptr) : nullptr);
            else if (ahead_result == AheadResult::None)
                remember_encoded(work, stamp, mode, crc32_value(sum), transfer.InputCount, length,
                                 keeping ? bytes_to_keep(work, mode, length, nullptr, transfer.Kept) : nullptr);
        }
    }
    if (transfer_failed(transfer)) {
        report_transfer_failure(reporter, at, command, transfer, position);
        return Outcome::Stop;
    }
    raise_next_free(parts.Offsets, static_cast<std::int32_t>(position + inserted));
    note_placement(at, command, parts, position, transfer, inserted);
    return Outcome::GoOn;
}

}  // namespace

Outcome insert_data(const Place& at, const DataCommand& command, CommandParts& parts, DataWork& work,
                    EncodeAhead* ahead) {
    Reporter& reporter = parts.Report;
    show_form_warnings(reporter, FormStep::Name);
    if (read_failed_by(command.Failed, DataPart::Name)) return stop_for_script(reporter, command.Failed.At);
    const std::string& name = command.Name.Text;
    if (parts.Target.NamesRead != nullptr) parts.Target.NamesRead->push_back(name);
    // In a dry run the destination may not exist yet; a real build holds it
    // open, so that it cannot be opened as data.
    // Closed on every way out, running out of memory in the middle included.
    OwnedFile data(is_planned_destination(parts.Target, name) ? INVALID_FILE : open_for_read(name.c_str()));
    if (!data.is_open()) {
        stop_at(reporter, "Can't open \"" + name + "\"", command.Name.At);
        if (reporter.Located) note_other_case(reporter, name, command.Name.At);
        return Outcome::Stop;
    }
    if (parts.Target.EveryFileRead) note_file_read(parts.Target, data.get());  // never the map's target
    Outcome outcome = insert_opened_data(at, command, parts, work, ahead, data.get());
    data.close();  // only read: its close loses nothing
    if (outcome == Outcome::GoOn && ahead != nullptr) pass_data(*ahead, command.Ordinal + 1);
    return outcome;
}

}  // namespace hc
