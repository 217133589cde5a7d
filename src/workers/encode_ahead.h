// Data files encoded ahead of the build. The stream of a data file does not
// depend on where it is placed, so while the build (the writer) works
// through the script in order, workers encode the files of later D commands
// in modes Z and A into memory. The writer hands them the D commands of its
// window of commands read ahead (command_window.h); it takes a stream only
// when its turn comes, only for the very file its command opened, unchanged
// since (stamp_file), and otherwise encodes as it always did: what it writes
// and reports is that of a build without workers, byte for byte.
//
// How the writer and the workers meet: one lock over a queue of jobs, one a
// D command, in script order. The D the writer comes to next is its own: it
// encodes that one itself, straight into the destination, unless a worker
// took it while it was further ahead, so a file no other work could overlap
// is never held in memory whole. A large file in mode Z is always the
// writer's (split_by_writer): it encodes it in pieces on the workers' own
// threads and its own, a round at a time within budget it borrows; workers
// take a piece before any job. Workers take later jobs in order, each only
// when the most its stream could take fits the budget beside what is held
// already; a stream that could never fit is left to the writer. A worker
// never waits while it holds a job, and the writer never waits for a job no
// worker holds (it takes it over), so neither can wait for the other in a
// circle.
//
// The bound: what is held ahead of the writer (streams being encoded, each
// charged the most it could take until it is done and then what it holds;
// streams ready) never passes the budget less the window's share. Besides
// that each worker holds a fixed amount: its encoder, a block of input, and
// while a stream is finished one block more.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lzss/split_encoder.h"
#include "platform/platform.h"
#include "script/script_commands.h"

namespace hc {

// The window of commands read ahead may hold this much of the budget, at most.
inline constexpr std::int64_t WINDOW_MOST = std::int64_t{1} << 20;

// The part of the budget the window of commands read ahead may hold.
std::int64_t window_share(std::int64_t budget);

// A stream encoded ahead, in blocks allocated as it grew.
struct StreamChunk {
    std::unique_ptr<unsigned char[]> Bytes;
    std::int32_t Size = 0;
    std::int32_t Capacity = 0;
};

struct AheadStream {
    std::vector<StreamChunk> Chunks;
    std::int64_t Length = 0;
    std::int64_t Allocated = 0;   // the bytes its chunks take
    std::int64_t InputCount = 0;  // the bytes read from the data file
    std::uint32_t InputCrc = 0;   // their CRC-32: what the writer compares the file with
};

// What the writer and the workers did, for tests and benchmarks.
struct AheadCounts {
    std::int64_t Jobs = 0;        // D commands in modes Z and A handed to the workers
    std::int64_t Used = 0;        // streams (or verdicts of too long) the writer took
    std::int64_t TakenOver = 0;   // jobs no worker had taken when the writer came: it encoded them
    std::int64_t Redone = 0;      // jobs a worker took but the writer encoded all the same (failed, changed)
    std::int64_t Compared = 0;    // bytes the writer read to compare a file with what a worker read
    std::int64_t Encoded = 0;     // streams workers finished
    std::int64_t InputRead = 0;   // bytes workers read from data files
    std::int64_t PeakCharged = 0;    // the most the budget was charged at once
    std::int64_t WriterWakes = 0; // times the writer woke the workers (a job added, budget set free)
    std::int64_t Split = 0;       // files the writer encoded in pieces
};

struct EncodeAhead;
struct EncodeAheadDeleter {
    void operator()(EncodeAhead* ahead) const;  // stops and joins the workers first
};
using EncodeAheadPtr = std::unique_ptr<EncodeAhead, EncodeAheadDeleter>;

// Starts the workers; none (null) for fewer than two, or when no thread starts.
EncodeAheadPtr start_encoding_ahead(int workers, std::int64_t budget);

// A D command read into the window: its ordinal among the D commands, the
// data's name and its mode, Z or A.
void add_ahead_job(EncodeAhead& ahead, std::int64_t ordinal, const std::string& name, DataMode mode);

enum class AheadResult {
    None,     // the writer encodes the file itself
    Stream,   // the stream is in stream
    TooLong,  // mode A: the stream passes what the length header holds
    Unreadable,  // comparing the file with what a worker read left it where it cannot be read again
};

// For the writer at its D command with the ordinal, which opened the data
// file as opened: what a worker made of this very file, unchanged since.
// Unchanged is proven by its bytes, not by its times: a file rewritten in
// place at the same size within the resolution of its times (a second on
// many file systems) keeps its stamp. The writer reads the file through
// opened and compares the CRC-32 of what it reads with that of what the
// worker read; opened is left at its start. The job must be for the name
// and mode of the writer's command: the script, read ahead a second time,
// may have changed since.
struct TransferBlock;
AheadResult take_encoded(EncodeAhead& ahead, std::int64_t ordinal, const std::string& name, DataMode mode,
                         FileHandle opened, AheadStream& stream, TransferBlock& block);

// The writer is done with the D commands before next: their jobs go.
void pass_data(EncodeAhead& ahead, std::int64_t next);

// A data file this large in mode Z is the writer's to encode, in pieces on
// the workers' cores (split_encoder.h): workers leave it to the writer.
bool split_by_writer(std::int64_t size, DataMode mode);

// The cores the writer's pieces may use: the workers', at most the machine's.
int split_cores(const EncodeAhead& ahead);

// The writer borrows what the budget has left, up to most, without waiting
// for any, for the pieces of a file of its own; and gives it back.
std::int64_t borrow_budget(EncodeAhead& ahead, std::int64_t most);
void give_back_budget(EncodeAhead& ahead, std::int64_t bytes);
void count_split(EncodeAhead& ahead);

// Runs the tasks of a split on the workers' threads and the caller's: the
// threads live for the whole build, so a split starts none. Workers take a
// task before any job; tasks no worker took, the caller runs itself, so it
// never waits for a worker busy with a job of its own.
TaskRunner worker_task_runner(EncodeAhead& ahead);

// Stops and joins the workers and throws away what they made; safe to call
// again.
AheadCounts stop_encoding_ahead(EncodeAhead& ahead);

}  // namespace hc
