// How a build runs: what the command line asks of it. The defaults are a
// run without arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "files/known_streams.h"
#include "placement/placement_records.h"
#include "platform/platform.h"

namespace hc {

// What the streams encoded ahead of the build may hold at most, together.
inline constexpr std::int64_t AHEAD_BUDGET = std::int64_t{64} << 20;

// How a build runs; the defaults are a run without arguments.
struct BuildOptions {
    const char* ProgramName = "hackcomp";
    bool DryRun = false;         // --check: nothing created or changed
    bool Located = false;        // messages and warnings with their place on standard error
    bool PlainMessages = true;   // messages through the program's own sink
    bool Summary = false;        // one line on what the build did, at its end
    bool Strict = false;         // --strict: a warning makes the exit status 1
    // -j: workers that encode data files ahead of the build; 0: one per core
    // the process may use; 1: none, the build encodes each file in its turn.
    int Workers = 0;
    std::int64_t AheadBudget = AHEAD_BUDGET;
    std::string MapFile;         // the placement map's file, "-" for standard output; empty: none
    std::string PatchFile;       // --patch: the patch from the source to the destination (.bps or .ips); empty: none
    bool SourceCheck = true;     // a source line stops a build whose source is another file
    bool Watch = false;          // --watch: build again whenever a file the build read changes
    bool Poll = false;           // --poll: watch by the files' stamps, not the system's notifications
    // When set, the names of the files the build read or tried to (conf.txt,
    // the source, the data files), as the script gives them: what --watch
    // watches.
    std::vector<std::string>* NamesRead = nullptr;
    // An editor's text, read instead of conf.txt; the located messages,
    // warnings and notes gathered instead of written; and the placement
    // records handed back: what the language server shows of a dry run.
    const std::string* ScriptText = nullptr;
    std::vector<Finding>* Findings = nullptr;
    PlacementRecords* RecordsOut = nullptr;
    // Streams known from the runs before it: for files that did not change,
    // their lengths stand for encoding them in a dry run, and their bytes,
    // where kept, in a build. The streams it encodes are added.
    KnownStreams* Known = nullptr;
    // Where located messages, warnings and the summary go.
    void (*WriteLocated)(const char* text, std::size_t count) = write_standard_error;
};

}  // namespace hc
