#include "engine/encode_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>

#include "engine/file_bytes.h"
#include "lzss/lzss_encoder.h"

namespace hc {
namespace {

// A stream grows in chunks of this size, its last one cut to fit once done.
constexpr std::int32_t CHUNK = 1 << 16;
// The window of commands may hold this much of the budget, at most.
constexpr std::int64_t WINDOW_MOST = std::int64_t{1} << 20;

enum class JobState {
    Waiting,  // no one has it; a worker may take it
    Claimed,  // a worker encodes it
    Done,     // its stream is ready
    TooLong,  // mode A: its stream passes what the length header holds
    Failed,   // the worker could not open, read or hold it, or the file changed: the writer does it
    Writers,  // the writer encodes it itself, or took it
};

struct AheadJob {
    std::int64_t Ordinal = 0;
    std::string Name;
    int Mode = 'Z';
    JobState State = JobState::Waiting;
    std::int64_t KnownSize = -1;  // learnt by a worker that could not take it yet
    std::int64_t Charged = 0;     // of the budget, while its stream waits for the writer
    FileStamp Stamp;              // the file as the worker read it
    AheadStream Stream;
};

// The longest stream an input of size bytes can have: every byte a
// literal, a flag byte for every eight.
std::int64_t longest_stream(std::int64_t size) { return size + size / 8 + 1; }

// The most a worker's stream may take: a stream of mode A longer than its
// header holds is of no use, so it stops there.
std::int64_t most_held(std::int64_t size, int mode) {
    std::int64_t longest = longest_stream(size);
    return mode == 'A' ? std::min<std::int64_t>(longest, MAX_HEADED_STREAM) : longest;
}

}  // namespace

struct EncodeAhead {
    MonitorPtr Lock = make_monitor();
    // Guarded by Lock:
    std::deque<AheadJob> Jobs;   // from the writer's next D on, in script order
    std::int64_t WriterAt = 0;   // the D the writer is at or comes to next: its own
    std::int64_t Held = 0;       // charged to the budget
    std::int64_t Budget = 0;     // for streams
    AheadCounts Counts;
    bool Joined = false;
    // Read without the lock: set once under it, so that a long encoding
    // stops at its next block.
    std::atomic<bool> Stopping{false};
    std::vector<Thread> Workers;
};

void EncodeAheadDeleter::operator()(EncodeAhead* ahead) const {
    stop_encoding_ahead(*ahead);
    delete ahead;
}

std::int64_t window_share(std::int64_t budget) { return std::min(WINDOW_MOST, budget / 8); }

namespace {

// Holds the lock for a scope.
struct Held {
    explicit Held(EncodeAhead& ahead) : Ahead(ahead) { enter(*ahead.Lock); }
    ~Held() { leave(*Ahead.Lock); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    EncodeAhead& Ahead;
};

AheadJob* find_job(EncodeAhead& ahead, std::int64_t ordinal) {
    for (AheadJob& job : ahead.Jobs)
        if (job.Ordinal == ordinal) return &job;
    return nullptr;
}

void charge(EncodeAhead& ahead, std::int64_t bytes) {
    ahead.Held += bytes;
    ahead.Counts.PeakHeld = std::max(ahead.Counts.PeakHeld, ahead.Held);
}

// The next job a worker may take, or null: the first one waiting after the
// writer's own whose stream could fit what the budget has left.
AheadJob* claimable(EncodeAhead& ahead) {
    if (ahead.Held >= ahead.Budget) return nullptr;
    for (AheadJob& job : ahead.Jobs) {
        if (job.State != JobState::Waiting || job.Ordinal <= ahead.WriterAt) continue;
        if (job.KnownSize >= 0 && ahead.Held + most_held(job.KnownSize, job.Mode) > ahead.Budget) continue;
        return &job;
    }
    return nullptr;
}

// --- A stream held in chunks, charged as it grows.

struct ChunkTransfer {
    FileTransfer Transfer;  // the input side; its flags tell what went wrong
    AheadStream* Stream = nullptr;
    std::int64_t Room = 0;
    bool NoMemory = false;
};

int chunk_byte_sink(void* context, int byte) {
    ChunkTransfer& transfer = *static_cast<ChunkTransfer*>(context);
    if (transfer_failed(transfer.Transfer)) return -1;
    AheadStream& stream = *transfer.Stream;
    if (stream.Length >= transfer.Room) {
        transfer.Transfer.OutOfRoom = true;
        return -1;
    }
    if (stream.Chunks.empty() || stream.Chunks.back().Size == stream.Chunks.back().Capacity) {
        const auto capacity = static_cast<std::int32_t>(std::min<std::int64_t>(CHUNK, transfer.Room - stream.Held));
        StreamChunk chunk;
        chunk.Bytes.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(capacity)]);
        if (!chunk.Bytes || stream.Chunks.size() == stream.Chunks.capacity()) {
            transfer.NoMemory = true;
            transfer.Transfer.WriteFailed = true;  // ends the input
            return -1;
        }
        chunk.Capacity = capacity;
        stream.Chunks.push_back(std::move(chunk));
        stream.Held += capacity;
    }
    StreamChunk& last = stream.Chunks.back();
    last.Bytes[static_cast<std::size_t>(last.Size++)] = static_cast<unsigned char>(byte);
    ++stream.Length;
    return 0;
}

// The last chunk cut to what it holds, when memory for the copy is there.
void fit_last_chunk(AheadStream& stream) {
    if (stream.Chunks.empty()) return;
    StreamChunk& last = stream.Chunks.back();
    if (last.Size == last.Capacity) return;
    if (last.Size == 0) {
        stream.Held -= last.Capacity;
        stream.Chunks.pop_back();
        return;
    }
    std::unique_ptr<unsigned char[]> fitted(new (std::nothrow) unsigned char[static_cast<std::size_t>(last.Size)]);
    if (!fitted) return;
    std::memcpy(fitted.get(), last.Bytes.get(), static_cast<std::size_t>(last.Size));
    stream.Held -= last.Capacity - last.Size;
    last.Bytes = std::move(fitted);
    last.Capacity = last.Size;
}

// What a worker keeps for all its jobs.
struct WorkerTools {
    LzssEncoderPtr Encoder = make_lzss_encoder();
    TransferBlock Block;
};

// Encodes the opened file into stream, up to room bytes.
JobState encode_into_chunks(EncodeAhead& ahead, WorkerTools& tools, FileHandle file, int mode, std::int64_t room,
                            AheadStream& stream) {
    ChunkTransfer transfer;
    Crc32 sum;
    transfer.Transfer.Input = file;
    transfer.Transfer.InputSum = &sum;
    transfer.Transfer.InputBlock = &tools.Block;
    transfer.Transfer.Cancelled = &ahead.Stopping;
    transfer.Stream = &stream;
    transfer.Room = room;
    tools.Block.Used = tools.Block.Filled = 0;
    // Room for every chunk up front: growing the list never allocates.
    stream.Chunks.reserve(static_cast<std::size_t>(room / CHUNK + 1));
    encode(*tools.Encoder, file_byte_source, &transfer.Transfer, chunk_byte_sink, &transfer);
    stream.InputCount = transfer.Transfer.InputCount;
    stream.InputCrc = crc32_value(sum);
    const FileTransfer& done = transfer.Transfer;
    if (done.ReadFailed || transfer.NoMemory) return JobState::Failed;
    if (done.OutOfRoom) return mode == 'A' && room == MAX_HEADED_STREAM ? JobState::TooLong : JobState::Failed;
    fit_last_chunk(stream);
    return JobState::Done;
}

// Works on one taken job with the lock left, then settles it. The job stays
// in the queue while it is taken: only the writer drops jobs, and only the
// ones it has passed, which it waits for. Running out of memory leaves the
// job to the writer; it never ends the process.
void work_on(EncodeAhead& ahead, AheadJob& job, WorkerTools& tools) {
    std::string name;
    try {
        name = job.Name;
    } catch (const std::bad_alloc&) {
        job.State = JobState::Failed;
        return;
    }
    const int mode = job.Mode;
    leave(*ahead.Lock);
    OwnedFile file;
    FileStamp stamp;
    bool stamped = false;
    try {
        file = OwnedFile(open_for_read(name.c_str()));
        stamped = file.is_open() && stamp_file(file.get(), stamp);
    } catch (const std::bad_alloc&) {
    }
    enter(*ahead.Lock);
    const std::int64_t most = stamped ? most_held(stamp.Size, mode) : 0;
    if (!stamped) {
        job.State = JobState::Failed;
    } else if (most > ahead.Budget) {
        job.State = JobState::Writers;  // it could never fit: the writer encodes it straight into the destination
    } else if (ahead.Held + most > ahead.Budget) {
        job.State = JobState::Waiting;  // not now: a later one may fit, and this one later
        job.KnownSize = stamp.Size;
    } else {
        charge(ahead, most);
        leave(*ahead.Lock);
        AheadStream stream;
        JobState state = JobState::Failed;
        try {
            state = encode_into_chunks(ahead, tools, file.get(), mode, most, stream);
        } catch (const std::bad_alloc&) {
        }
        FileStamp after;
        // A file changed while it was read gives a stream of neither version.
        if (state != JobState::Failed && (!stamp_file(file.get(), after) || !(after == stamp))) state = JobState::Failed;
        enter(*ahead.Lock);
        ahead.Held -= most;
        ahead.Counts.InputRead += stream.InputCount;
        job.State = state;
        job.Stamp = stamp;
        if (state == JobState::Done || state == JobState::TooLong) ++ahead.Counts.Encoded;
        if (state == JobState::Done) {
            job.Stream = std::move(stream);
            job.Charged = job.Stream.Held;
            charge(ahead, job.Charged);
        }
    }
    file.close();
    wake_all(*ahead.Lock);
}

void run_worker(void* context) {
    EncodeAhead& ahead = *static_cast<EncodeAhead*>(context);
    std::unique_ptr<WorkerTools> tools;
    try {
        tools = std::make_unique<WorkerTools>();
    } catch (const std::bad_alloc&) {
        return;  // one worker fewer; the writer does what is left
    }
    Held held(ahead);
    while (!ahead.Stopping) {
        AheadJob* job = claimable(ahead);
        if (job == nullptr) {
            wait_in(*ahead.Lock);
            continue;
        }
        job->State = JobState::Claimed;
        work_on(ahead, *job, *tools);
    }
}

void drop_job(EncodeAhead& ahead) {
    ahead.Held -= ahead.Jobs.front().Charged;
    ahead.Jobs.pop_front();
}

}  // namespace

EncodeAheadPtr start_encoding_ahead(int workers, std::int64_t budget) {
    if (workers <= 1) return nullptr;
    EncodeAheadPtr ahead(new EncodeAhead);
    ahead->Budget = budget - window_share(budget);
    for (int i = 0; i < workers; ++i) {
        Thread thread;
        if (!start_thread(thread, run_worker, ahead.get())) break;
        ahead->Workers.push_back(thread);
    }
    if (ahead->Workers.empty()) return nullptr;
    return ahead;
}

void add_ahead_job(EncodeAhead& ahead, std::int64_t ordinal, const std::string& name, int mode) {
    AheadJob job;
    job.Ordinal = ordinal;
    job.Name = name;
    job.Mode = mode;
    Held held(ahead);
    if (ahead.Stopping) return;
    ahead.Jobs.push_back(std::move(job));
    ++ahead.Counts.Jobs;
    ++ahead.Counts.WriterWakes;
    wake_all(*ahead.Lock);
}

namespace {

// Whether the file holds what a worker read: count bytes of this CRC-32,
// and (whole) nothing after them. Read from its start; left there (rewound
// false when it could not be put back).
bool holds_what_was_read(FileHandle file, std::int64_t count, std::uint32_t crc, bool whole, TransferBlock& block,
                         std::int64_t& compared, bool& rewound) {
    Crc32 sum;
    std::int64_t read = 0;
    bool same = true;
    while (read < count) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(TRANSFER_BLOCK, count - read));
        const std::int32_t got = read_bytes(file, block.Bytes, want);
        if (got <= 0) {
            same = false;
            break;
        }
        crc32_update(sum, block.Bytes, static_cast<std::size_t>(got));
        read += got;
    }
    compared += read;
    if (same && whole) same = read_bytes(file, block.Bytes, 1) == 0;
    rewound = set_position(file, 0);
    return same && crc32_value(sum) == crc;
}

}  // namespace

AheadResult take_encoded(EncodeAhead& ahead, std::int64_t ordinal, FileHandle opened, AheadStream& stream,
                         TransferBlock& block) {
    FileStamp mine;
    const bool stamped = stamp_file(opened, mine);
    AheadResult result = AheadResult::None;
    std::int64_t count = 0;
    std::uint32_t crc = 0;
    {
        Held held(ahead);
        ahead.WriterAt = std::max(ahead.WriterAt, ordinal);
        AheadJob* job = find_job(ahead, ordinal);
        if (ahead.Stopping || job == nullptr) return AheadResult::None;
        // A worker that has it finishes it at once; one that cannot take it yet
        // gives it back.
        while (job->State == JobState::Claimed) wait_in(*ahead.Lock);
        if (job->State == JobState::Waiting || job->State == JobState::Writers) {
            ++ahead.Counts.TakenOver;  // no worker has it: the writer does it now, rather than wait
        } else {
            const bool same_file = stamped && job->Stamp == mine;
            count = job->Stream.InputCount;
            crc = job->Stream.InputCrc;
            if (same_file && job->State == JobState::Done) {
                stream = std::move(job->Stream);
                result = AheadResult::Stream;
            } else if (same_file && job->State == JobState::TooLong) {
                result = AheadResult::TooLong;
            }
            if (result == AheadResult::None) ++ahead.Counts.Redone;
            else ++ahead.Counts.Used;
        }
        // Workers wait only for the budget: they are woken when some of it is free.
        const bool freed = job->Charged > 0;
        ahead.Held -= job->Charged;
        job->Charged = 0;
        job->Stream = AheadStream{};
        job->State = JobState::Writers;
        if (freed) {
            ++ahead.Counts.WriterWakes;
            wake_all(*ahead.Lock);
        }
    }
    if (result == AheadResult::None) return result;
    // Read with the lock left: the workers go on meanwhile. A verdict of too
    // long came from the bytes read until the stream passed the header's
    // limit, so those bytes decide it.
    std::int64_t compared = 0;
    bool rewound = false;
    const bool same = holds_what_was_read(opened, count, crc, result == AheadResult::Stream, block, compared, rewound);
    Held held(ahead);
    ahead.Counts.Compared += compared;
    if (same) return result;
    stream = AheadStream{};
    --ahead.Counts.Used;
    ++ahead.Counts.Redone;
    return rewound ? AheadResult::None : AheadResult::Unreadable;
}

// A writer further on gives no worker a job (it takes jobs away); only
// budget set free by the jobs dropped can, so only that wakes them: a script
// of raw D commands costs no thread a wake-up.
void pass_data(EncodeAhead& ahead, std::int64_t next) {
    Held held(ahead);
    ahead.WriterAt = std::max(ahead.WriterAt, next);
    const std::int64_t held_before = ahead.Held;
    while (!ahead.Jobs.empty() && ahead.Jobs.front().Ordinal < next && ahead.Jobs.front().State != JobState::Claimed)
        drop_job(ahead);
    if (ahead.Held < held_before) {
        ++ahead.Counts.WriterWakes;
        wake_all(*ahead.Lock);
    }
}

AheadCounts stop_encoding_ahead(EncodeAhead& ahead) {
    {
        Held held(ahead);
        if (ahead.Joined) return ahead.Counts;
        ahead.Stopping = true;
        wake_all(*ahead.Lock);
    }
    for (Thread& thread : ahead.Workers) join_thread(thread);
    Held held(ahead);
    ahead.Joined = true;
    while (!ahead.Jobs.empty()) drop_job(ahead);
    return ahead.Counts;
}

}  // namespace hc
