#include "patch/patch_files.h"

#include <algorithm>
#include <array>
#include <vector>

#include "digest/crc32.h"
#include "text/printable.h"

namespace hc {
namespace {

constexpr std::size_t BLOCK = 1 << 16;
// Equal bytes between changed ones cost less carried in the patch than
// told apart by an action or a record of their own, below these counts.
constexpr std::int64_t BPS_EQUAL_KEPT = 4;
constexpr std::int64_t IPS_EQUAL_KEPT = 6;   // a record's header is 5 bytes
// A run of one value this long or longer is written once and repeated.
constexpr std::size_t BPS_RUN = 32;
constexpr std::size_t IPS_RUN = 16;
// Carried bytes are written out at least this often, so memory stays small.
constexpr std::size_t LITERAL_CAP = 1 << 20;
constexpr std::size_t IPS_RECORD = 0xFFFF;
constexpr std::int64_t IPS_EOF = 0x454F46;  // "EOF": no record may start here

// --- The store: a file, or bytes in memory with a position.

std::int32_t store_read(ByteStore store, void* buffer, std::int32_t count) {
    if (store.Memory == nullptr) return read_bytes(store.File, buffer, count);
    MemoryFile& memory = *store.Memory;
    const auto size = static_cast<std::int64_t>(memory.Bytes.size());
    const std::int64_t got = std::clamp<std::int64_t>(size - memory.Position, 0, count);
    if (got > 0) std::copy_n(memory.Bytes.data() + memory.Position, got, static_cast<char*>(buffer));
    memory.Position += got;
    return static_cast<std::int32_t>(got);
}

bool store_write(ByteStore store, const void* data, std::int32_t count) {
    if (store.Memory == nullptr) return write_bytes(store.File, data, count);
    MemoryFile& memory = *store.Memory;
    const auto end = static_cast<std::size_t>(memory.Position) + static_cast<std::size_t>(count);
    if (memory.Bytes.size() < end) memory.Bytes.resize(end, '\0');  // a gap reads as zeros, as in a file
    std::copy_n(static_cast<const char*>(data), count, memory.Bytes.data() + memory.Position);
    memory.Position += count;
    return true;
}

bool store_seek(ByteStore store, std::int64_t position) {
    if (store.Memory == nullptr) return set_position(store.File, position);
    if (position < 0) return false;
    store.Memory->Position = position;
    return true;
}

std::int64_t store_size(ByteStore store) {
    return store.Memory == nullptr ? file_size(store.File) : static_cast<std::int64_t>(store.Memory->Bytes.size());
}

bool store_resize(ByteStore store, std::int64_t size) {
    if (store.Memory == nullptr) return resize_file(store.File, size);
    store.Memory->Bytes.resize(static_cast<std::size_t>(size), '\0');
    return true;
}

// --- Reading and writing in blocks, with the CRC-32 of what passed.

struct Reader {
    ByteStore File;
    std::vector<unsigned char> Block = std::vector<unsigned char>(BLOCK);
    std::size_t Pos = 0;
    std::size_t Len = 0;
    bool Failed = false;
    bool Ended = false;
    Crc32 Crc;
    bool Summing = true;
    std::int64_t Offset = 0;  // bytes taken
};

bool refill(Reader& reader) {
    if (reader.Ended || reader.Failed) return false;
    std::int32_t got = store_read(reader.File, reader.Block.data(), static_cast<std::int32_t>(reader.Block.size()));
    if (got < 0) reader.Failed = true;
    if (got <= 0) {
        reader.Ended = true;
        return false;
    }
    reader.Pos = 0;
    reader.Len = static_cast<std::size_t>(got);
    return true;
}

bool take(Reader& reader, unsigned char& byte) {
    if (reader.Pos == reader.Len && !refill(reader)) return false;
    byte = reader.Block[reader.Pos++];
    if (reader.Summing) crc32_update(reader.Crc, &byte, 1);
    ++reader.Offset;
    return true;
}

// Up to count bytes into to; how many there were.
std::size_t take_many(Reader& reader, unsigned char* to, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (reader.Pos == reader.Len && !refill(reader)) break;
        std::size_t piece = std::min(count - done, reader.Len - reader.Pos);
        std::copy_n(reader.Block.data() + reader.Pos, piece, to + done);
        if (reader.Summing) crc32_update(reader.Crc, reader.Block.data() + reader.Pos, piece);
        reader.Pos += piece;
        reader.Offset += static_cast<std::int64_t>(piece);
        done += piece;
    }
    return done;
}

struct Writer {
    ByteStore File;
    std::vector<unsigned char> Block = std::vector<unsigned char>(BLOCK);
    std::size_t Used = 0;
    Crc32 Crc;
    std::int64_t Written = 0;
    bool Failed = false;
};

void flush(Writer& writer) {
    if (writer.Used > 0 && !writer.Failed &&
        !store_write(writer.File, writer.Block.data(), static_cast<std::int32_t>(writer.Used)))
        writer.Failed = true;
    writer.Used = 0;
}

void put(Writer& writer, const unsigned char* bytes, std::size_t count) {
    crc32_update(writer.Crc, bytes, count);
    writer.Written += static_cast<std::int64_t>(count);
    while (count > 0) {
        std::size_t piece = std::min(count, writer.Block.size() - writer.Used);
        std::copy_n(bytes, piece, writer.Block.data() + writer.Used);
        writer.Used += piece;
        bytes += piece;
        count -= piece;
        if (writer.Used == writer.Block.size()) flush(writer);
    }
}

void put_byte(Writer& writer, unsigned char byte) { put(writer, &byte, 1); }

void put_text(Writer& writer, const char* text, std::size_t count) {
    put(writer, reinterpret_cast<const unsigned char*>(text), count);
}

void put_le32(Writer& writer, std::uint32_t value) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    put(writer, bytes, 4);
}

void put_be(Writer& writer, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) put_byte(writer, static_cast<unsigned char>(value >> (8 * i)));
}

// --- The comparison both formats share: positions where the target holds
// the source's byte, and the rest.

struct Comparison {
    Reader Source;
    Reader Target;
    std::int64_t SourceSize = 0;
    std::int64_t TargetSize = 0;
};

// The next target byte and whether the source holds the same there.
bool next_position(Comparison& compared, unsigned char& byte, bool& same) {
    if (!take(compared.Target, byte)) return false;
    unsigned char source = 0;
    same = compared.Target.Offset <= compared.SourceSize && take(compared.Source, source) && source == byte;
    return true;
}

// The source's bytes past the target's end, read for its CRC-32.
void drain_source(Comparison& compared) {
    unsigned char byte;
    while (take(compared.Source, byte)) {
    }
}

PatchOutcome read_outcome(const Comparison& compared) {
    if (compared.Source.Failed) return PatchOutcome::SourceUnreadable;
    if (compared.Target.Failed) return PatchOutcome::TargetUnreadable;
    return PatchOutcome::Done;
}

// --- BPS

enum BpsAction : std::uint64_t { SOURCE_READ = 0, TARGET_READ = 1, SOURCE_COPY = 2, TARGET_COPY = 3 };

void put_number(Writer& writer, std::uint64_t value) {
    for (;;) {
        unsigned char low = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            put_byte(writer, static_cast<unsigned char>(0x80 | low));
            return;
        }
        put_byte(writer, low);
        --value;
    }
}

struct BpsMaker {
    Writer Out;
    std::int64_t OutputOffset = 0;     // target bytes the actions so far make
    std::int64_t TargetRelative = 0;   // where TargetCopy reads from
    std::vector<unsigned char> Literal;
    std::int64_t Carried = 0;
};

void action(BpsMaker& maker, BpsAction kind, std::uint64_t length) {
    put_number(maker.Out, ((length - 1) << 2) | kind);
}

void target_read(BpsMaker& maker, const unsigned char* bytes, std::size_t count) {
    if (count == 0) return;
    action(maker, TARGET_READ, count);
    put(maker.Out, bytes, count);
    maker.OutputOffset += static_cast<std::int64_t>(count);
    maker.Carried += static_cast<std::int64_t>(count);
}

// A run: the byte just made, repeated.
void repeat_last(BpsMaker& maker, std::size_t count) {
    action(maker, TARGET_COPY, count);
    const std::int64_t delta = (maker.OutputOffset - 1) - maker.TargetRelative;
    put_number(maker.Out, (static_cast<std::uint64_t>(delta < 0 ? -delta : delta) << 1) | (delta < 0 ? 1u : 0u));
    maker.TargetRelative += delta + static_cast<std::int64_t>(count);
    maker.OutputOffset += static_cast<std::int64_t>(count);
}

void flush_literal(BpsMaker& maker) {
    const std::vector<unsigned char>& bytes = maker.Literal;
    std::size_t start = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = at + 1;
        while (end < bytes.size() && bytes[end] == bytes[at]) ++end;
        if (end - at >= BPS_RUN) {
            target_read(maker, bytes.data() + start, at + 1 - start);
            repeat_last(maker, end - at - 1);
            start = end;
        }
        at = end;
    }
    target_read(maker, bytes.data() + start, bytes.size() - start);
    maker.Literal.clear();
}

void source_read(BpsMaker& maker, std::int64_t count) {
    flush_literal(maker);
    action(maker, SOURCE_READ, static_cast<std::uint64_t>(count));
    maker.OutputOffset += count;
}

PatchOutcome make_bps(Comparison& compared, Writer& out, PatchMade& made) {
    BpsMaker maker;
    maker.Out = std::move(out);
    put_text(maker.Out, "BPS1", 4);
    put_number(maker.Out, static_cast<std::uint64_t>(compared.SourceSize));
    put_number(maker.Out, static_cast<std::uint64_t>(compared.TargetSize));
    put_number(maker.Out, 0);  // no metadata
    std::int64_t equal = 0;
    std::vector<unsigned char> equal_bytes;  // while there are few enough to carry
    unsigned char byte;
    bool same = false;
    while (next_position(compared, byte, same)) {
        if (same) {
            if (++equal <= BPS_EQUAL_KEPT) equal_bytes.push_back(byte);
            continue;
        }
        if (equal > BPS_EQUAL_KEPT || (equal > 0 && maker.Literal.empty())) {
            source_read(maker, equal);
        } else {
            maker.Literal.insert(maker.Literal.end(), equal_bytes.begin(), equal_bytes.end());
        }
        equal = 0;
        equal_bytes.clear();
        maker.Literal.push_back(byte);
        if (maker.Literal.size() >= LITERAL_CAP) flush_literal(maker);
    }
    if (equal > 0) source_read(maker, equal);
    flush_literal(maker);
    drain_source(compared);
    PatchOutcome outcome = read_outcome(compared);
    made.SourceCrc = crc32_value(compared.Source.Crc);
    made.TargetCrc = crc32_value(compared.Target.Crc);
    put_le32(maker.Out, made.SourceCrc);
    put_le32(maker.Out, made.TargetCrc);
    // The CRC a BPS stores is of all but its own last 4 bytes; that of the
    // whole file is the same for every BPS, and says nothing.
    made.PatchCrc = crc32_value(maker.Out.Crc);
    made.CrcStored = true;
    put_le32(maker.Out, made.PatchCrc);
    flush(maker.Out);
    made.Size = maker.Out.Written;
    made.ChangedBytes = maker.Carried;
    out = std::move(maker.Out);
    return outcome;
}

// --- IPS

struct IpsMaker {
    Writer Out;
    std::int64_t Start = 0;                // where the pending record's bytes start
    std::vector<unsigned char> Bytes;      // the pending record's bytes
    unsigned char Before = 0;              // the target's byte just before Start
    std::int64_t Carried = 0;
};

void record(IpsMaker& maker, std::int64_t offset, const unsigned char* bytes, std::size_t count) {
    put_be(maker.Out, static_cast<std::uint32_t>(offset), 3);
    put_be(maker.Out, static_cast<std::uint32_t>(count), 2);
    put(maker.Out, bytes, count);
    maker.Carried += static_cast<std::int64_t>(count);
}

void run_record(IpsMaker& maker, std::int64_t offset, std::size_t count, unsigned char value) {
    put_be(maker.Out, static_cast<std::uint32_t>(offset), 3);
    put_be(maker.Out, 0, 2);
    put_be(maker.Out, static_cast<std::uint32_t>(count), 2);
    put_byte(maker.Out, value);
    maker.Carried += 1;
}

// Writes the pending bytes as records: runs of one value as run records,
// the rest as plain ones, none longer than a record holds, and none
// starting at "EOF" (0x454F46), which would read as the patch's end: a
// piece starting there starts one byte earlier, with that byte.
void flush_record(IpsMaker& maker) {
    const std::vector<unsigned char>& bytes = maker.Bytes;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::int64_t offset = maker.Start + static_cast<std::int64_t>(at);
        std::size_t run = 1;
        while (at + run < bytes.size() && run < IPS_RECORD && bytes[at + run] == bytes[at]) ++run;
        if (offset == IPS_EOF) {
            // One byte earlier: the byte before the piece joins it.
            const unsigned char before = at > 0 ? bytes[at - 1] : maker.Before;
            const std::size_t count = std::min(bytes.size() - at, IPS_RECORD - 1);
            std::vector<unsigned char> piece;
            piece.reserve(count + 1);
            piece.push_back(before);
            piece.insert(piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
            record(maker, offset - 1, piece.data(), piece.size());
            at += count;
        } else if (run >= IPS_RUN) {
            run_record(maker, offset, run, bytes[at]);
            at += run;
        } else {
            // Plain bytes up to the next run worth its own record.
            std::size_t end = at;
            while (end < bytes.size() && end - at < IPS_RECORD) {
                std::size_t same = 1;
                while (end + same < bytes.size() && same < IPS_RUN && bytes[end + same] == bytes[end]) ++same;
                if (same >= IPS_RUN) break;
                end += same;
            }
            end = std::min(end, at + IPS_RECORD);
            record(maker, offset, bytes.data() + at, end - at);
            at = end;
        }
    }
    maker.Bytes.clear();
}

PatchOutcome make_ips(Comparison& compared, Writer& out, PatchMade& made) {
    if (compared.TargetSize > IPS_LIMIT) return PatchOutcome::TooLargeForIps;
    IpsMaker maker;
    maker.Out = std::move(out);
    put_text(maker.Out, "PATCH", 5);
    std::int64_t equal = 0;
    std::vector<unsigned char> equal_bytes;
    unsigned char byte;
    unsigned char previous = 0;
    bool same = false;
    while (next_position(compared, byte, same)) {
        const std::int64_t position = compared.Target.Offset - 1;
        if (same) {
            if (++equal <= IPS_EQUAL_KEPT) equal_bytes.push_back(byte);
            previous = byte;
            continue;
        }
        // A few equal bytes join the record; more end it.
        if (!maker.Bytes.empty() && equal > IPS_EQUAL_KEPT) flush_record(maker);
        else if (!maker.Bytes.empty()) maker.Bytes.insert(maker.Bytes.end(), equal_bytes.begin(), equal_bytes.end());
        if (maker.Bytes.empty()) {
            maker.Start = position;
            maker.Before = previous;
        }
        equal = 0;
        equal_bytes.clear();
        maker.Bytes.push_back(byte);
        previous = byte;
        if (maker.Bytes.size() >= LITERAL_CAP) flush_record(maker);
    }
    flush_record(maker);
    put_text(maker.Out, "EOF", 3);
    // A target shorter than its source: the extension other patchers write.
    if (compared.TargetSize < compared.SourceSize) put_be(maker.Out, static_cast<std::uint32_t>(compared.TargetSize), 3);
    drain_source(compared);
    flush(maker.Out);
    made.SourceCrc = crc32_value(compared.Source.Crc);
    made.TargetCrc = crc32_value(compared.Target.Crc);
    made.PatchCrc = crc32_value(maker.Out.Crc);
    made.Size = maker.Out.Written;
    made.ChangedBytes = maker.Carried;
    out = std::move(maker.Out);
    return read_outcome(compared);
}

// --- Applying

struct Output {
    ByteStore File;
    Writer Write;
    std::int64_t Size = 0;  // bytes made
};

bool read_back(Output& output, std::int64_t at, unsigned char* to, std::size_t count) {
    flush(output.Write);
    std::size_t done = 0;
    bool read = !output.Write.Failed && store_seek(output.File, at);
    while (read && done < count) {
        std::int32_t got = store_read(output.File, to + done, static_cast<std::int32_t>(count - done));
        read = got > 0;
        if (read) done += static_cast<std::size_t>(got);
    }
    return store_seek(output.File, output.Size) && read;
}

void emit(Output& output, const unsigned char* bytes, std::size_t count) {
    put(output.Write, bytes, count);
    output.Size += static_cast<std::int64_t>(count);
}

// A BPS number: 7 bits a byte, the last byte's top bit set, each further
// byte adding one more of its weight. A number that does not fit 64 bits
// is no number a patch can mean: false, rather than wrapped around.
bool take_number(Reader& patch, std::uint64_t& value) {
    constexpr std::uint64_t MOST = ~std::uint64_t{0};
    value = 0;
    std::uint64_t shift = 1;
    for (;;) {
        unsigned char byte;
        if (!take(patch, byte)) return false;
        const std::uint64_t part = byte & 0x7Fu;
        if (part != 0 && (shift == 0 || part > (MOST - value) / shift)) return false;
        value += part * shift;
        if (byte & 0x80) return true;
        if (shift > (MOST >> 7)) return false;
        shift <<= 7;
        if (value > MOST - shift) return false;
        value += shift;
    }
}

std::uint32_t le32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// The input's size and CRC-32, read whole before anything is written.
bool sum_input(ByteStore input, std::int64_t& size, std::uint32_t& crc) {
    Reader reader;
    reader.File = input;
    std::vector<unsigned char> block(BLOCK);
    size = 0;
    for (std::size_t got; (got = take_many(reader, block.data(), block.size())) > 0;) size += static_cast<std::int64_t>(got);
    crc = crc32_value(reader.Crc);
    return !reader.Failed && store_seek(input, 0);
}

// Copies count bytes of the input from at to the output's end.
bool copy_input(ByteStore input, std::int64_t at, std::uint64_t count, Output& output, std::vector<unsigned char>& block) {
    if (!store_seek(input, at)) return false;
    while (count > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size()));
        std::int32_t got = store_read(input, block.data(), static_cast<std::int32_t>(want));
        if (got <= 0) return false;
        emit(output, block.data(), static_cast<std::size_t>(got));
        count -= static_cast<std::uint64_t>(got);
    }
    return true;
}

// Copies count bytes of the output from at to its end; when the two
// overlap, what is copied repeats with the distance as its period.
bool copy_output(Output& output, std::int64_t at, std::uint64_t count, std::vector<unsigned char>& block) {
    while (count > 0) {
        const std::int64_t distance = output.Size - at;
        if (at < 0 || distance <= 0) return false;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size()));
        const std::size_t period = static_cast<std::size_t>(std::min<std::int64_t>(distance, static_cast<std::int64_t>(want)));
        if (!read_back(output, at, block.data(), period)) return false;
        for (std::size_t i = period; i < want; ++i) block[i] = block[i - period];
        emit(output, block.data(), want);
        at += static_cast<std::int64_t>(want);
        count -= want;
    }
    return true;
}

// Moves a copy's relative position by its encoded distance (bit 0 the
// sign) when it lands in [0, limit); false leaves it. Checked before the
// move, so that a patch's huge distances cannot overflow the position.
bool move_relative(std::int64_t& position, std::uint64_t encoded, std::uint64_t limit) {
    const std::uint64_t distance = encoded >> 1;
    const auto at = static_cast<std::uint64_t>(position);  // never negative, at most a file's size
    if (encoded & 1 ? distance > at : distance >= limit) return false;
    const std::uint64_t moved = encoded & 1 ? at - distance : at + distance;
    if (moved >= limit) return false;
    position = static_cast<std::int64_t>(moved);
    return true;
}

ApplyOutcome apply_bps(Reader& patch, std::int64_t patch_size, ByteStore input, Output& output,
                       PatchApplied& applied) {
    applied.Format = PatchFormat::Bps;
    if (patch_size < 4 + 3 + 12) return ApplyOutcome::Damaged;
    // The footer first: the input is checked before anything is written.
    unsigned char footer[12];
    if (!store_seek(patch.File, patch_size - 12) || store_read(patch.File, footer, 12) != 12 ||
        !store_seek(patch.File, 0))
        return ApplyOutcome::PatchUnreadable;
    unsigned char magic[4];
    if (take_many(patch, magic, 4) != 4) return ApplyOutcome::PatchUnreadable;
    std::uint64_t source_size = 0, target_size = 0, metadata = 0;
    constexpr auto LARGEST_FILE = static_cast<std::uint64_t>(INT64_MAX);
    if (!take_number(patch, source_size) || !take_number(patch, target_size) || !take_number(patch, metadata) ||
        metadata > static_cast<std::uint64_t>(patch_size) || source_size > LARGEST_FILE || target_size > LARGEST_FILE)
        return patch.Failed ? ApplyOutcome::PatchUnreadable : ApplyOutcome::Damaged;
    std::vector<unsigned char> block(BLOCK);
    for (std::uint64_t left = metadata; left > 0;) {
        std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (take_many(patch, block.data(), piece) != piece) return ApplyOutcome::Damaged;
        left -= piece;
    }
    applied.WantedSize = static_cast<std::int64_t>(source_size);
    applied.WantedCrc = le32(footer);
    applied.TargetSize = static_cast<std::int64_t>(target_size);
    applied.TargetCrc = le32(footer + 4);
    if (!sum_input(input, applied.InputSize, applied.InputCrc)) return ApplyOutcome::InputUnreadable;
    const bool is_source = applied.InputSize == applied.WantedSize && applied.InputCrc == applied.WantedCrc;
    // The file a player patched once, given again: the source was meant.
    if (!is_source && applied.InputSize == applied.TargetSize && applied.InputCrc == applied.TargetCrc)
        return ApplyOutcome::AlreadyPatched;
    if (!is_source) return ApplyOutcome::WrongInput;
    const std::int64_t actions_end = patch_size - 12;
    std::int64_t source_relative = 0;
    std::int64_t target_relative = 0;
    while (patch.Offset < actions_end) {
        std::uint64_t data = 0;
        if (!take_number(patch, data)) return patch.Failed ? ApplyOutcome::PatchUnreadable : ApplyOutcome::Damaged;
        const std::uint64_t kind = data & 3;
        const std::uint64_t length = (data >> 2) + 1;
        if (length > target_size - std::min<std::uint64_t>(target_size, static_cast<std::uint64_t>(output.Size)))
            return ApplyOutcome::Damaged;
        bool moved = true;
        if (kind == SOURCE_READ) {
            if (static_cast<std::uint64_t>(output.Size) + length > source_size) return ApplyOutcome::Damaged;
            moved = copy_input(input, output.Size, length, output, block);
        } else if (kind == TARGET_READ) {
            for (std::uint64_t left = length; left > 0 && moved;) {
                std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                moved = take_many(patch, block.data(), piece) == piece;
                if (moved) emit(output, block.data(), piece);
                left -= piece;
            }
            if (!moved) return patch.Failed ? ApplyOutcome::PatchUnreadable : ApplyOutcome::Damaged;
        } else {
            std::uint64_t offset = 0;
            if (!take_number(patch, offset)) return ApplyOutcome::Damaged;
            if (kind == SOURCE_COPY) {
                if (!move_relative(source_relative, offset, source_size) ||
                    static_cast<std::uint64_t>(source_relative) + length > source_size)
                    return ApplyOutcome::Damaged;
                moved = copy_input(input, source_relative, length, output, block);
                source_relative += static_cast<std::int64_t>(length);
            } else {
                if (!move_relative(target_relative, offset, static_cast<std::uint64_t>(output.Size)))
                    return ApplyOutcome::Damaged;
                moved = copy_output(output, target_relative, length, block);
                target_relative += static_cast<std::int64_t>(length);
            }
        }
        if (output.Write.Failed) return ApplyOutcome::WriteFailed;
        if (!moved) return kind == SOURCE_READ || kind == SOURCE_COPY ? ApplyOutcome::InputUnreadable
                                                                      : ApplyOutcome::Damaged;
    }
    // The footer, read through with the rest for the patch's own CRC.
    unsigned char tail[12];
    patch.Summing = true;
    if (patch.Offset != actions_end || take_many(patch, tail, 8) != 8) return ApplyOutcome::Damaged;
    patch.Summing = false;
    const std::uint32_t patch_crc = crc32_value(patch.Crc);
    if (take_many(patch, tail + 8, 4) != 4 || le32(tail + 8) != patch_crc) return ApplyOutcome::Damaged;
    flush(output.Write);
    if (output.Write.Failed) return ApplyOutcome::WriteFailed;
    applied.ResultSize = output.Size;
    if (static_cast<std::uint64_t>(output.Size) != target_size || crc32_value(output.Write.Crc) != le32(tail + 4))
        return ApplyOutcome::ResultMismatch;
    return ApplyOutcome::Done;
}

bool take_be(Reader& patch, int bytes, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < bytes; ++i) {
        unsigned char byte;
        if (!take(patch, byte)) return false;
        value = value << 8 | byte;
    }
    return true;
}

ApplyOutcome apply_ips(Reader& patch, ByteStore input, Output& output, PatchApplied& applied) {
    applied.Format = PatchFormat::Ips;
    // The input as it is, then the records over it.
    std::vector<unsigned char> block(BLOCK);
    if (!sum_input(input, applied.InputSize, applied.InputCrc)) return ApplyOutcome::InputUnreadable;
    if (!copy_input(input, 0, static_cast<std::uint64_t>(applied.InputSize), output, block))
        return ApplyOutcome::InputUnreadable;
    flush(output.Write);
    std::int64_t size = output.Size;
    for (;;) {
        std::uint32_t offset = 0;
        if (!take_be(patch, 3, offset)) return patch.Failed ? ApplyOutcome::PatchUnreadable : ApplyOutcome::Damaged;
        if (offset == IPS_EOF) {
            // Nothing more, or the truncation extension: three bytes that
            // give the result's size. Anything else is not a patch we know.
            unsigned char tail[4];
            const std::size_t left = take_many(patch, tail, sizeof tail);
            if (patch.Failed) return ApplyOutcome::PatchUnreadable;
            // Truncation only shortens: a size past the end is no reason to grow the file.
            if (left == 3) size = std::min(size, std::int64_t{tail[0]} << 16 | std::int64_t{tail[1]} << 8 | tail[2]);
            else if (left != 0) return ApplyOutcome::Damaged;
            break;
        }
        std::uint32_t count = 0;
        if (!take_be(patch, 2, count)) return ApplyOutcome::Damaged;
        unsigned char value = 0;
        bool run = count == 0;
        if (run && (!take_be(patch, 2, count) || !take(patch, value))) return ApplyOutcome::Damaged;
        if (!store_seek(output.File, offset)) return ApplyOutcome::WriteFailed;
        for (std::uint32_t left = count; left > 0;) {
            std::size_t piece = std::min<std::size_t>(left, block.size());
            if (run) std::fill_n(block.data(), piece, value);
            else if (take_many(patch, block.data(), piece) != piece) return ApplyOutcome::Damaged;
            if (!store_write(output.File, block.data(), static_cast<std::int32_t>(piece))) return ApplyOutcome::WriteFailed;
            left -= static_cast<std::uint32_t>(piece);
        }
        size = std::max<std::int64_t>(size, std::int64_t{offset} + count);
    }
    if (!store_resize(output.File, size)) return ApplyOutcome::WriteFailed;
    applied.ResultSize = size;
    return ApplyOutcome::Done;
}

}  // namespace

bool patch_format_of(const std::string& name, PatchFormat& format) {
    if (has_ending(name, ".bps")) format = PatchFormat::Bps;
    else if (has_ending(name, ".ips")) format = PatchFormat::Ips;
    else return false;
    return true;
}

PatchOutcome make_patch(PatchFormat format, ByteStore source, ByteStore target, ByteStore out, PatchMade& made) {
    Comparison compared;
    compared.Source.File = source;
    compared.Target.File = target;
    compared.SourceSize = store_size(source);
    compared.TargetSize = store_size(target);
    if (compared.SourceSize < 0) return PatchOutcome::SourceUnreadable;
    if (compared.TargetSize < 0) return PatchOutcome::TargetUnreadable;
    Writer writer;
    writer.File = out;
    PatchOutcome outcome = format == PatchFormat::Bps ? make_bps(compared, writer, made) : make_ips(compared, writer, made);
    made.SourceSize = compared.SourceSize;
    if (outcome == PatchOutcome::Done && writer.Failed) return PatchOutcome::WriteFailed;
    return outcome;
}

ApplyOutcome apply_patch(ByteStore patch, ByteStore input, ByteStore output_file, PatchApplied& applied) {
    const std::int64_t patch_size = store_size(patch);
    if (patch_size < 0) return ApplyOutcome::PatchUnreadable;
    unsigned char magic[5] = {};
    std::int32_t got = 0;
    for (std::int32_t now; got < 5 && (now = store_read(patch, magic + got, 5 - got)) > 0;) got += now;
    if (got < 0 || !store_seek(patch, 0)) return ApplyOutcome::PatchUnreadable;
    Reader reader;
    reader.File = patch;
    Output output;
    output.File = output_file;
    output.Write.File = output_file;
    if (got >= 4 && std::equal(magic, magic + 4, "BPS1")) return apply_bps(reader, patch_size, input, output, applied);
    if (got == 5 && std::equal(magic, magic + 5, "PATCH")) {
        take_many(reader, magic, 5);
        return apply_ips(reader, input, output, applied);
    }
    return ApplyOutcome::NotAPatch;
}

std::string size_and_crc(std::int64_t size, std::uint32_t crc) {
    return std::to_string(size) + " bytes, CRC32 " + crc32_text(crc);
}

}  // namespace hc
