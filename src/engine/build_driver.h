// The whole run of a build: start-up (the script's header, the copy of the
// source, the destination), the command loop, the end; and what every
// command shares for reaching the script and the destination.
#pragma once

#include <cstdint>

#include "engine/build_options.h"
#include "engine/encode_ahead.h"
#include "engine/hack_build.h"

namespace hc {

// Returns the exit status: 0 when no message was reported, 1 otherwise (or,
// with Strict, when a warning was).
int run_build();
int run_build(const BuildOptions& options);
// The same, telling what the workers that encode ahead did.
int run_build(const BuildOptions& options, AheadCounts& counts);

// Reports the script's read failure, when reading it failed; true then.
bool script_failed(HackBuild& build);

// Sets the destination's position; a position that is not in 0 to 2^31 - 1
// reports "Offset out of range" and a failing seek "Can't write hack".
Outcome seek_destination(HackBuild& build, std::int32_t position);

// Writes to the destination at its position; reports "Can't write hack".
Outcome write_destination(HackBuild& build, const void* data, std::int32_t count);

}  // namespace hc
