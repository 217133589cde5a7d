// The build state: the one record a run works on, and the small records it
// holds.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/build_options.h"
#include "engine/encode_ahead.h"
#include "engine/file_bytes.h"
#include "lzss/lzss_encoder.h"
#include "platform/platform.h"
#include "script/script_reader.h"

namespace hc {

inline constexpr const char* SCRIPT_NAME = "conf.txt";
inline constexpr std::int32_t SCRATCH_SIZE = 1000;
enum class Outcome { GoOn, Stop };

// One command that wrote to the destination, as the placement map shows it.
struct MapRow {
    char Kind = 'D';                 // D, O or P
    std::int32_t Line = 0;           // the command's line in the script
    std::int64_t First = 0;          // the first byte written
    std::int64_t Size = 0;           // the bytes written; 0: none
    std::string Name;                // D: the data's name; O: the data its value names, if any
    int Mode = 0;                    // D: Z, A, or another character for raw
    std::int64_t FileSize = 0;       // D: the data file's size
    std::int32_t NextFreeAfter = 0;  // D
    std::int32_t Entry = -1;         // O: the archive table's entry written, or -1
    std::int64_t Value = 0;          // O: the value of its expression
    std::uint32_t Written = 0;       // O: what of it was written, in Size bytes
    bool Cut = false;                // O: the value did not fit its bytes
    std::int32_t OverLine = 0;       // the line of the data placed earlier that this writes over, or 0
    std::string OverName;            // the name of that data
    bool OverSource = false;         // D: lies, at least partly, over the source's own bytes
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
    std::int32_t Line = 0;  // of its D command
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
    // Data files encoded ahead on worker threads, and what that did.
    std::unique_ptr<EncodeAhead, EncodeAheadDeleter> Ahead;
    AheadCounts AheadDone;
    std::int64_t DataCommands = 0;  // the D commands started so far
    // The files this run reads (the script; with a map, also the source once
    // copied and every data file) and the one it changes, which no file it
    // writes may replace.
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
    // For the placement map: every write, and the sizes around the build.
    std::vector<MapRow> MapRows;
    std::int64_t SourceSize = -1;  // the source's size when it was copied (or would be); -1: none copied
    std::int64_t SizeBefore = -1;  // the destination's size when the commands start; -1: unknown
    bool MapIncomplete = false;    // something the map needs could not be learnt: it is not written
};

}  // namespace hc
