// Data files encoded ahead of the build. The stream of a data file does not
// depend on where it is placed, so while the build (the writer) works
// through the script in order, a scout reads the script ahead and workers
// encode the files of later D commands in modes Z and A into memory. The
// writer takes a stream only when its turn comes, only for the very file its
// command opened, and otherwise encodes as it always did: what it writes and
// reports is that of a build without workers, byte for byte.
//
// How the writer and the workers meet: one lock over a queue of jobs, one a
// D command, in script order. Workers claim jobs in that order, and only
// while the memory budget has room; a job whose stream cannot fit what is
// left goes back to the writer. A worker never waits while it holds a job,
// and the writer never waits for a job that no worker holds (it takes it
// over), so neither can wait for the other in a circle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace hc {

struct HackBuild;

// The scout, the workers and their queue; made by start_encoding_ahead.
struct EncodeAhead;
struct EncodeAheadDeleter {
    void operator()(EncodeAhead* ahead) const;
};

// A stream encoded ahead, handed to the writer.
struct AheadStream {
    std::vector<unsigned char> Bytes;
    std::int64_t InputCount = 0;  // the bytes read from the data file
};

// What the writer and the workers did, for tests and benchmarks.
struct AheadCounts {
    std::int64_t Jobs = 0;          // D commands in modes Z and A the scout found
    std::int64_t Used = 0;          // streams the writer took
    std::int64_t TakenOver = 0;     // D commands in modes Z and A no worker had claimed when the writer came
};

// Starts the scout and the workers when the options ask for more than one
// worker (by default, one per core the process may use).
void start_encoding_ahead(HackBuild& build);

// For the writer at its ordinal-th D command (counted from 0), which opened
// the data file name as opened: the stream encoded ahead when there is one
// for this very file (the same file, of the same size); else false, and the
// writer encodes it itself.
bool take_encoded(HackBuild& build, std::int64_t ordinal, const std::string& name, FileHandle opened,
                  AheadStream& stream);

// Stops the scout and the workers and throws away what they made.
void stop_encoding_ahead(HackBuild& build);

}  // namespace hc
