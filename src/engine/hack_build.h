// The build state: the one record a run works on, and the small records it
// holds.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/build_options.h"
#include "engine/file_bytes.h"
#include "lzss/lzss_encoder.h"
#include "platform/platform.h"
#include "script/script_reader.h"

namespace hc {

inline constexpr const char* SCRIPT_NAME = "conf.txt";
inline constexpr std::int32_t SCRATCH_SIZE = 1000;
enum class Outcome { GoOn, Stop };

// One D as the placement map shows it.
struct PlacementRow {
    std::string Name;
    int Mode = 0;
    std::int32_t Position = 0;
    std::int64_t FileSize = 0;
    std::int64_t Stored = 0;
    std::int32_t NextFreeAfter = 0;
};

// One O that wrote into an archive-table entry.
struct EntryRow {
    std::int32_t Id = 0;
    std::int32_t Position = 0;
    std::int32_t Count = 0;
    std::uint32_t Value = 0;
    std::string DataName;  // when the value was a D expression
};

// What the last offset expression was made of.
struct ExpressionShape {
    int Type = 0;            // A, D, N, P, or whatever stood there
    bool Relative = false;
    std::int32_t Id = 0;     // for A
    std::string DataName;    // for D
    ScriptPlace Start = 0;   // its first character
};

// A stretch of the destination that data of this script was placed in.
struct PlacedStretch {
    std::int64_t End = 0;
    std::string Name;
};

// Characters skipped between commands on one line, gathered into one warning.
struct SkippedRun {
    bool Open = false;
    ScriptPlace Start = 0;
    std::int32_t Line = 0;
    std::int64_t LastOffset = 0;
    std::string Text;
    std::int64_t QuietAt = -1;  // a run starting here goes without a warning
};

struct HackBuild {
    BuildOptions Options;
    std::int32_t DataOffset = 0;
    std::int32_t ArchiveTableOffset = 0;
    std::int32_t NextFree = 0;
    std::map<std::string, std::int32_t> DataTable;
    ScriptReader Script;
    FileHandle Destination = INVALID_FILE;
    std::string SourceName;
    std::string DestinationName;
    std::string DataName;
    std::array<unsigned char, SCRATCH_SIZE> Scratch{};
    std::vector<unsigned char> HeldStream;  // a headed stream, gathered before it is written
    LzssEncoderPtr Encoder = make_lzss_encoder();
    TransferBlock DataBlock;    // the data file, read a block at a time
    TransferBlock StreamBlock;  // the stream, written a block at a time
    std::int32_t MessagesReported = 0;
    // The files this run reads (the script, the source once copied, every
    // data file) and the one it changes, which no file it writes may replace.
    std::set<FileId> FilesRead;
    FileId DestinationId;
    bool DestinationKnown = false;
    // A dry run whose copy would make the destination a new file: nothing
    // stands under its name yet, so names are compared instead.
    bool DestinationPlanned = false;

    // For the located messages, the warnings, the summary and the map.
    ScriptPlace SourceMark = 0;
    ScriptPlace DestinationMark = 0;
    ScriptPlace CommandMark = 0;
    ScriptPlace DataNameMark = 0;
    ExpressionShape Expression;
    SkippedRun Skipped;
    std::map<std::int64_t, PlacedStretch> Placed;  // by start, not overlapping
    std::int32_t WarningsReported = 0;
    // Located text waiting to be written: gathered while nothing else is
    // shown, so that a million warnings do not take a million writes.
    std::string LocatedPending;
    bool LocatedAtOnce = false;  // standard error is a terminal: shown as it comes
    std::int32_t CommandsRun = 0;
    std::int32_t DataPlaced = 0;
    std::int64_t BytesWritten = 0;
    std::vector<PlacementRow> Placements;
    std::vector<EntryRow> Entries;
};

}  // namespace hc
