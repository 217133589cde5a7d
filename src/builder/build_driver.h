// The whole run of a build: start-up (the script's header, the copy of the
// source, the destination), the command loop over the commands the reader
// makes, the end, the map.
#pragma once

#include "builder/build_options.h"
#include "workers/encode_ahead.h"

namespace hc {

// Returns the exit status: 0 when no message was reported, 1 otherwise (or,
// with Strict, when a warning was).
int run_build();
int run_build(const BuildOptions& options);
// The same, telling what the workers that encode ahead did.
int run_build(const BuildOptions& options, AheadCounts& counts);

}  // namespace hc
