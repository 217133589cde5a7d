// The files a build works on besides the data files: the source, copied
// over the destination at start-up, and the destination, opened and then
// changed in place by positioned writes; and the files the run reads, which
// nothing it writes may replace.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "files/whole_file.h"
#include "platform/platform.h"
#include "script/script_commands.h"

namespace hc {

struct Destination {
    std::string SourceName;
    Place SourceAt;
    std::string Name;
    Place NameAt;
    bool DryRun = false;
    OwnedFile File;
    FileId Id;
    bool Known = false;     // Id identifies the destination
    // A dry run whose copy would make the destination a new file: nothing
    // stands under its name yet, so names are compared instead.
    bool Planned = false;
    // The files this run reads (the script; when a map is made, also the
    // source once copied and every data file), which no file it writes may
    // replace.
    std::set<FileId> FilesRead;
    bool EveryFileRead = false;  // note the source and the data files too
    std::vector<std::string>* NamesRead = nullptr;  // --watch: the names of the files read, as given
    std::int64_t BytesWritten = 0;  // by the commands (in a dry run: that they would write)
    // Where the file stands after the last seek and the writes since, or -1
    // when not known (after a transfer): a write that goes on where the last
    // one ended, as a table of patches does, needs no seek.
    std::int64_t At = -1;
};

void note_file_read(Destination& destination, FileHandle file);

// What a file written beside the destination (the map, the patch) may not
// replace: a file the build read, or the destination.
OutputRules beside_destination_rules(const Destination& destination);

// Refuses such a file under the destination's or the source's name, whether
// or not a file stands there now: it would be the next build's older
// destination or its source. Empty when it is neither.
std::string refused_by_build_names(const std::string& name, const Destination& destination,
                                   const WholeFileTexts& texts);

// The start-up copy, or in a dry run the same checks without it; then the
// destination opened for writing (a dry run holds it open and never writes
// it, unless it would be a new file). Each reports its own failure and
// gives false; copied says what the copy did.
bool copy_source(Destination& destination, Reporter& reporter, CopyOutcome& copied);
bool open_destination(Destination& destination, Reporter& reporter, CopyOutcome copied);

// Whether the source can be read, asked before the destination is open.
bool source_readable(const Destination& destination);

// Whether the open destination is the source itself (game.arc game.arc):
// the build then changes the source in place.
bool is_source(const Destination& destination);

// Whether a name is the destination a dry run would make.
bool is_planned_destination(const Destination& destination, const std::string& name);

// The destination's size as the commands start (-1: unknown), and the
// source's when it was copied or is the destination itself (-1: none).
void measure_sizes(const Destination& destination, CopyOutcome copied, std::int64_t& size_before,
                   std::int64_t& source_size);

// Sets the position of the next write; a position that is not in 0 to
// 2^31 - 1 reports "Offset out of range" at the expression, a failing seek
// "Can't write hack" at the command. Both stop the build (false).
bool seek_destination(Destination& destination, Reporter& reporter, std::int32_t position,
                      const Place& expression, const Place& command);

// Writes at the position; "Can't write hack" stops the build (false).
bool write_destination(Destination& destination, Reporter& reporter, const void* data, std::int32_t count,
                       const Place& command);

// Closes the destination; a failing close still loses written bytes and
// reports "Can't write hack" at the place given.
void close_destination(Destination& destination, Reporter& reporter, const Place& place);

// Data is about to be moved into the destination by other means than
// write_destination: where it stands is no longer known.
inline void forget_destination_position(Destination& destination) { destination.At = -1; }

}  // namespace hc
