// Patches from a source file to a target file, in the two formats players'
// patchers read, and their application:
//   BPS: "BPS1", the sizes of source and target and of the metadata as
//        variable-length numbers, actions (SourceRead, TargetRead,
//        SourceCopy, TargetCopy), then the CRC-32 of source, target and of
//        the patch before its own.
//   IPS: "PATCH", records of a 24-bit offset, a 16-bit size and the bytes
//        (or, with size 0, a run: its 16-bit length and the byte), "EOF",
//        and optionally a 24-bit size to cut the result to.
// A patch made here compares the files position by position: what the
// build changed in place, and what it added past the source's end. Runs of
// one byte value are written once and repeated. Everything moves in blocks:
// memory stays small whatever the files' sizes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace hc {

enum class PatchFormat { Bps, Ips };

// Bytes in memory that a patch is made from, written to or applied to, as a
// file would be: with a position of their own, which every copy of the
// store below shares, as the copies of a handle share the file's.
struct MemoryFile {
    std::string Bytes;
    std::int64_t Position = 0;
};

// Where a patch or a file it concerns is: an open file, or a MemoryFile.
// The formats are written once, over this; the files are only how the
// programs carry them.
struct ByteStore {
    FileHandle File = INVALID_FILE;
    MemoryFile* Memory = nullptr;
};
inline ByteStore store_of(FileHandle file) { return ByteStore{file, nullptr}; }
inline ByteStore store_of(MemoryFile& memory) { return ByteStore{INVALID_FILE, &memory}; }

// The format a patch file's name asks for, by its ending (".bps" or ".ips",
// in any case); false for any other name.
bool patch_format_of(const std::string& name, PatchFormat& format);

// IPS addresses 24 bits: a target larger than this cannot be patched.
inline constexpr std::int64_t IPS_LIMIT = std::int64_t{1} << 24;

enum class PatchOutcome {
    Done,
    SourceUnreadable,  // reading the source failed
    TargetUnreadable,  // reading the target failed
    WriteFailed,       // writing the patch failed
    TooLargeForIps,    // the target is larger than IPS_LIMIT
};

struct PatchMade {
    std::int64_t Size = 0;           // the patch's bytes
    std::int64_t SourceSize = 0;
    std::uint32_t SourceCrc = 0;
    std::uint32_t TargetCrc = 0;
    std::uint32_t PatchCrc = 0;      // IPS: of the whole patch file; BPS: the one it stores, of all but its last 4 bytes
    bool CrcStored = false;          // BPS: PatchCrc is the CRC the patch stores
    std::int64_t ChangedBytes = 0;   // target bytes the patch carries itself
};

// Writes the patch from source to target (both positioned at 0) into out.
PatchOutcome make_patch(PatchFormat format, ByteStore source, ByteStore target, ByteStore out, PatchMade& made);

enum class ApplyOutcome {
    Done,
    NotAPatch,        // neither "BPS1" nor "PATCH" at its start
    Damaged,          // cut short, malformed, or (BPS) its own CRC-32 does not match
    WrongInput,       // BPS: the input is not the source the patch was made from
    AlreadyPatched,   // BPS: the input is the target the patch makes already
    ResultMismatch,   // BPS: the result is not the target the patch was made for
    PatchUnreadable,
    InputUnreadable,
    WriteFailed,
};

struct PatchApplied {
    PatchFormat Format = PatchFormat::Bps;
    std::int64_t InputSize = 0;
    std::uint32_t InputCrc = 0;
    std::int64_t WantedSize = 0;     // BPS: the source size the patch is for
    std::uint32_t WantedCrc = 0;     // BPS: its CRC-32
    std::int64_t TargetSize = 0;     // BPS: the size of the target the patch makes
    std::uint32_t TargetCrc = 0;     // BPS: its CRC-32
    std::int64_t ResultSize = 0;
};

// Applies patch (positioned at 0) to input, writing the result into output,
// which must be open for reading and writing (a copy refers back to what it
// wrote). Nothing is written to output before the input is known to be the
// patch's source.
ApplyOutcome apply_patch(ByteStore patch, ByteStore input, ByteStore output, PatchApplied& applied);

// "4194304 bytes, CRC32 1A2B3C4D": how a file is named in messages.
std::string size_and_crc(std::int64_t size, std::uint32_t crc);

}  // namespace hc
