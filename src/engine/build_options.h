// How a build runs: what the command line asks of it. The defaults are a
// run without arguments.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace hc {

// How a build runs; the defaults are a run without arguments.
struct BuildOptions {
    const char* ProgramName = "hackcomp";
    bool DryRun = false;         // --check: nothing created or changed
    bool Located = false;        // messages and warnings with their place on standard error
    bool PlainMessages = true;   // messages through the program's own sink
    bool Summary = false;        // one line on what the build did, at its end
    bool Strict = false;         // --strict: a warning makes the exit status 1
    std::string MapFile;         // the placement map's file, "-" for standard output; empty: none
    // Where located messages, warnings and the summary go.
    void (*WriteLocated)(const char* text, std::size_t count) = write_standard_error;
};

}  // namespace hc
