#include "workers/encode_ahead.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>

#include "files/file_bytes.h"
#include "lzss/lzss_encoder.h"
#include "lzss/split_encoder.h"

namespace hc {
namespace {

// A stream grows in chunks of this size, its last one cut to fit once done.
constexpr std::int32_t CHUNK = 1 << 16;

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
    DataMode Mode = DataMode::Compressed;
    JobState State = JobState::Waiting;
    std::int64_t KnownSize = -1;  // learnt by a worker that could not take it yet
    std::int64_t Charged = 0;     // of the budget, while its stream waits for the writer
    FileStamp Stamp;              // the file as the worker read it
    AheadStream Stream;
};

// The most a worker's stream may take: a stream of mode A longer than its
// header holds is of no use, so it stops there.
std::int64_t most_held(std::int64_t size, DataMode mode) {
    std::int64_t longest = longest_stream(size);
    return mode == DataMode::Headed ? std::min<std::int64_t>(longest, MAX_HEADED_STREAM) : longest;
}

// The tasks of one split, handed out by index: the writer sets them and
// takes them back once every one taken has returned.
struct SharedTasks {
    void (*Task)(void*, int) = nullptr;
    void* Context = nullptr;
    int Count = 0;
    int Next = 0;     // the first no one has taken
    int Running = 0;  // taken by workers and not yet returned
};

}  // namespace

struct EncodeAhead {
    MonitorPtr Lock = make_monitor();
    // Guarded by Lock:
    std::deque<AheadJob> Jobs;   // from the writer's next D on, in script order
    std::int64_t WriterAt = 0;   // the D the writer is at or comes to next: its own
    std::int64_t Charged = 0;    // of the budget, by jobs being encoded and streams ready
    std::int64_t Budget = 0;     // for streams
    AheadCounts Counts;
    SharedTasks Tasks;           // a split's pieces, while the writer runs them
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

AheadJob* find_job(EncodeAhead& ahead, std::int64_t ordinal) {
    for (AheadJob& job : ahead.Jobs)
        if (job.Ordinal == ordinal) return &job;
    return nullptr;
}

// The bound every promise rests on: what is charged never passes the budget.
void charge(EncodeAhead& ahead, std::int64_t bytes) {
    ahead.Charged += bytes;
    assert(ahead.Charged <= ahead.Budget);
    ahead.Counts.PeakCharged = std::max(ahead.Counts.PeakCharged, ahead.Charged);
}

void discharge(EncodeAhead& ahead, std::int64_t bytes) {
    ahead.Charged -= bytes;
    assert(ahead.Charged >= 0);
}

// The next job a worker may take, or null: the first one waiting after the
// writer's own whose stream could fit what the budget has left.
AheadJob* claimable(EncodeAhead& ahead) {
    if (ahead.Charged >= ahead.Budget) return nullptr;
    for (AheadJob& job : ahead.Jobs) {
        if (job.State != JobState::Waiting || job.Ordinal <= ahead.WriterAt) continue;
        if (job.KnownSize >= 0 && ahead.Charged + most_held(job.KnownSize, job.Mode) > ahead.Budget) continue;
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

// A new chunk at the end of the stream; false when memory or the list's
// room fails.
bool add_chunk(ChunkTransfer& transfer) {
    AheadStream& stream = *transfer.Stream;
    const auto capacity = static_cast<std::int32_t>(std::min<std::int64_t>(CHUNK, transfer.Room - stream.Allocated));
    StreamChunk chunk;
    chunk.Bytes.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(capacity)]);
    if (!chunk.Bytes || stream.Chunks.size() == stream.Chunks.capacity()) return false;
    chunk.Capacity = capacity;
    stream.Chunks.push_back(std::move(chunk));
    stream.Allocated += capacity;
    return true;
}

int chunk_byte_sink(void* context, const unsigned char* bytes, std::int32_t count) {
    ChunkTransfer& transfer = *static_cast<ChunkTransfer*>(context);
    if (transfer_failed(transfer.Transfer)) return -1;
    AheadStream& stream = *transfer.Stream;
    while (count > 0) {
        if (stream.Length >= transfer.Room) {
            transfer.Transfer.OutOfRoom = true;
            return -1;
        }
        if ((stream.Chunks.empty() || stream.Chunks.back().Size == stream.Chunks.back().Capacity) &&
            !add_chunk(transfer)) {
            transfer.NoMemory = true;
            transfer.Transfer.Stopped = true;  // the rest of the input is of no use
            return -1;
        }
        StreamChunk& last = stream.Chunks.back();
        const std::int32_t piece = std::min(count, last.Capacity - last.Size);
        std::memcpy(last.Bytes.get() + last.Size, bytes, static_cast<std::size_t>(piece));
        last.Size += piece;
        stream.Length += piece;
        bytes += piece;
        count -= piece;
    }
    return 0;
}

// The last chunk cut to what it holds, when memory for the copy is there.
void fit_last_chunk(AheadStream& stream) {
    if (stream.Chunks.empty()) return;
    StreamChunk& last = stream.Chunks.back();
    if (last.Size == last.Capacity) return;
    if (last.Size == 0) {
        stream.Allocated -= last.Capacity;
        stream.Chunks.pop_back();
        return;
    }
    std::unique_ptr<unsigned char[]> fitted(new (std::nothrow) unsigned char[static_cast<std::size_t>(last.Size)]);
    if (!fitted) return;
    std::memcpy(fitted.get(), last.Bytes.get(), static_cast<std::size_t>(last.Size));
    stream.Allocated -= last.Capacity - last.Size;
    last.Bytes = std::move(fitted);
    last.Capacity = last.Size;
}

// What a worker keeps for all its jobs.
struct WorkerTools {
    LzssEncoderPtr Encoder = make_lzss_encoder();
    TransferBlock Block;
};

// Encodes the opened file into stream, up to room bytes.
JobState encode_into_chunks(EncodeAhead& ahead, WorkerTools& tools, FileHandle file, DataMode mode, std::int64_t room,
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
    if (done.ReadFailed || done.Stopped) return JobState::Failed;  // a failed read, no memory, or stopping
    if (done.OutOfRoom) return mode == DataMode::Headed && room == MAX_HEADED_STREAM ? JobState::TooLong : JobState::Failed;
    fit_last_chunk(stream);
    return JobState::Done;
}

// What a worker takes of a job while it holds the lock: copies, so that no
// reference into the queue is kept once the lock is left. The job stays in
// the queue while it is Claimed: only the writer drops jobs, never a
// Claimed one.
struct TakenJob {
    std::int64_t Ordinal = 0;
    std::string Name;
    DataMode Mode = DataMode::Compressed;
};

// The file of a taken job, opened and stamped with the lock left.
struct OpenedData {
    OwnedFile File;
    FileStamp Stamp;
    bool Stamped = false;
};

OpenedData open_data(const TakenJob& taken) {
    OpenedData data;
    try {
        data.File = OwnedFile(open_for_read(taken.Name.c_str()));
        data.Stamped = data.File.is_open() && stamp_file(data.File.get(), data.Stamp);
    } catch (const std::bad_alloc&) {
    }
    return data;
}

// Whether the taken job goes ahead, and what it is charged: the most its
// stream could take, when that fits what the budget has left. Under the lock.
bool settle_charge(EncodeAhead& ahead, const TakenJob& taken, const OpenedData& data, std::int64_t& most) {
    AheadJob& job = *find_job(ahead, taken.Ordinal);
    most = data.Stamped ? most_held(data.Stamp.Size, taken.Mode) : 0;
    if (!data.Stamped) {
        job.State = JobState::Failed;
    } else if (most > ahead.Budget || split_by_writer(data.Stamp.Size, taken.Mode)) {
        // It could never fit, or the writer encodes it in pieces: straight into the destination.
        job.State = JobState::Writers;
    } else if (ahead.Charged + most > ahead.Budget) {
        job.State = JobState::Waiting;  // not now: a later one may fit, and this one later
        job.KnownSize = data.Stamp.Size;
    } else {
        charge(ahead, most);
        return true;
    }
    return false;
}

// Encodes with the lock left. A file changed while it was read gives a
// stream of neither version. Running out of memory leaves the job to the
// writer; it never ends the process.
JobState encode_taken(EncodeAhead& ahead, WorkerTools& tools, const TakenJob& taken, const OpenedData& data,
                      std::int64_t most, AheadStream& stream) {
    JobState state = JobState::Failed;
    try {
        state = encode_into_chunks(ahead, tools, data.File.get(), taken.Mode, most, stream);
    } catch (const std::bad_alloc&) {
    }
    FileStamp after;
    if (state != JobState::Failed && (!stamp_file(data.File.get(), after) || !(after == data.Stamp)))
        state = JobState::Failed;
    return state;
}

// The encoding's outcome into the job, under the lock.
void settle_stream(EncodeAhead& ahead, const TakenJob& taken, const OpenedData& data, std::int64_t most,
                   JobState state, AheadStream& stream) {
    AheadJob& job = *find_job(ahead, taken.Ordinal);
    discharge(ahead, most);
    ahead.Counts.InputRead += stream.InputCount;
    job.State = state;
    job.Stamp = data.Stamp;
    if (state == JobState::Done || state == JobState::TooLong) ++ahead.Counts.Encoded;
    if (state == JobState::Done) {
        job.Stream = std::move(stream);
        job.Charged = job.Stream.Allocated;
        charge(ahead, job.Charged);
    }
}

// One job, from the queue and back, each touch of the queue under a lock of
// its own scope.
void work_on(EncodeAhead& ahead, WorkerTools& tools, const TakenJob& taken) {
    OpenedData data = open_data(taken);
    std::int64_t most = 0;
    bool charged = false;
    {
        MonitorLock lock(*ahead.Lock);
        charged = settle_charge(ahead, taken, data, most);
        if (!charged) wake_all(*ahead.Lock);
    }
    if (!charged) return;
    AheadStream stream;
    const JobState state = encode_taken(ahead, tools, taken, data, most, stream);
    data.File.close();  // only read
    MonitorLock lock(*ahead.Lock);
    settle_stream(ahead, taken, data, most, state, stream);
    wake_all(*ahead.Lock);
}

enum class WorkKind { Stop, Job, Task };

// A task of a split, taken: copied under the lock, which the writer holds
// when it sets or clears them.
struct TakenTask {
    void (*Task)(void*, int) = nullptr;
    void* Context = nullptr;
    int Index = 0;
};

bool take_task(SharedTasks& tasks, TakenTask& taken) {
    if (tasks.Next >= tasks.Count) return false;
    taken = TakenTask{tasks.Task, tasks.Context, tasks.Next++};
    return true;
}

// The next work: a task of the writer's split first (the writer waits for
// it), else the next job, claimed; Stop once the workers stop.
WorkKind take_work(EncodeAhead& ahead, TakenJob& taken, TakenTask& task) {
    MonitorLock lock(*ahead.Lock);
    for (;;) {
        if (ahead.Stopping) return WorkKind::Stop;
        if (take_task(ahead.Tasks, task)) {
            ++ahead.Tasks.Running;
            return WorkKind::Task;
        }
        AheadJob* job = claimable(ahead);
        if (job == nullptr) {
            lock.wait();
            continue;
        }
        try {
            taken = TakenJob{job->Ordinal, job->Name, job->Mode};
        } catch (const std::bad_alloc&) {
            job->State = JobState::Failed;  // the writer does it
            continue;
        }
        job->State = JobState::Claimed;
        return WorkKind::Job;
    }
}

void run_taken_task(EncodeAhead& ahead, const TakenTask& task) {
    task.Task(task.Context, task.Index);
    MonitorLock lock(*ahead.Lock);
    if (--ahead.Tasks.Running == 0) wake_all(*ahead.Lock);
}

void run_worker(EncodeAhead& ahead) {
    std::unique_ptr<WorkerTools> tools;
    try {
        tools = std::make_unique<WorkerTools>();
    } catch (const std::bad_alloc&) {
        return;  // one worker fewer; the writer does what is left
    }
    TakenJob taken;
    TakenTask task;
    for (WorkKind kind; (kind = take_work(ahead, taken, task)) != WorkKind::Stop;) {
        if (kind == WorkKind::Task) run_taken_task(ahead, task);
        else work_on(ahead, *tools, taken);
    }
}

// The writer's side of a split: it sets the tasks, runs those no worker
// took, then waits for the ones workers run.
void run_tasks_on_workers(void* context, int count, void (*task)(void*, int), void* task_context) {
    EncodeAhead& ahead = *static_cast<EncodeAhead*>(context);
    {
        MonitorLock lock(*ahead.Lock);
        assert(ahead.Tasks.Count == 0 && ahead.Tasks.Running == 0);
        ahead.Tasks = SharedTasks{task, task_context, count, 0, 0};
        wake_all(*ahead.Lock);
    }
    for (;;) {
        TakenTask mine;
        {
            MonitorLock lock(*ahead.Lock);
            if (!take_task(ahead.Tasks, mine)) break;
        }
        mine.Task(mine.Context, mine.Index);
    }
    MonitorLock lock(*ahead.Lock);
    while (ahead.Tasks.Running > 0) lock.wait();
    ahead.Tasks = SharedTasks{};
}

void drop_job(EncodeAhead& ahead) {
    discharge(ahead, ahead.Jobs.front().Charged);
    ahead.Jobs.pop_front();
}

}  // namespace

bool split_by_writer(std::int64_t size, DataMode mode) {
    return mode == DataMode::Compressed && size >= 2 * SPLIT_PIECE_MIN;
}

int split_cores(const EncodeAhead& ahead) {
    return std::min(static_cast<int>(ahead.Workers.size()), usable_cores());
}

std::int64_t borrow_budget(EncodeAhead& ahead, std::int64_t most) {
    MonitorLock lock(*ahead.Lock);
    const std::int64_t lent = std::clamp<std::int64_t>(ahead.Budget - ahead.Charged, 0, most);
    charge(ahead, lent);
    return lent;
}

void give_back_budget(EncodeAhead& ahead, std::int64_t bytes) {
    if (bytes <= 0) return;
    MonitorLock lock(*ahead.Lock);
    discharge(ahead, bytes);
    wake_all(*ahead.Lock);
}

void count_split(EncodeAhead& ahead) {
    MonitorLock lock(*ahead.Lock);
    ++ahead.Counts.Split;
}

TaskRunner worker_task_runner(EncodeAhead& ahead) { return {run_tasks_on_workers, &ahead}; }

EncodeAheadPtr start_encoding_ahead(int workers, std::int64_t budget) {
    if (workers <= 1) return nullptr;
    EncodeAheadPtr ahead(new EncodeAhead);
    ahead->Budget = budget - window_share(budget);
    EncodeAhead* pool = ahead.get();
    for (int i = 0; i < workers; ++i) {
        Thread thread;
        if (!start_thread(thread, [pool] { run_worker(*pool); }, ENCODING_STACK)) break;
        ahead->Workers.push_back(thread);
    }
    if (ahead->Workers.empty()) return nullptr;
    return ahead;
}

void add_ahead_job(EncodeAhead& ahead, std::int64_t ordinal, const std::string& name, DataMode mode) {
    AheadJob job;
    job.Ordinal = ordinal;
    job.Name = name;
    job.Mode = mode;
    MonitorLock lock(*ahead.Lock);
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

AheadResult take_encoded(EncodeAhead& ahead, std::int64_t ordinal, const std::string& name, DataMode mode,
                         FileHandle opened, AheadStream& stream, TransferBlock& block) {
    FileStamp mine;
    const bool stamped = stamp_file(opened, mine);
    AheadResult result = AheadResult::None;
    std::int64_t count = 0;
    std::uint32_t crc = 0;
    {
        MonitorLock lock(*ahead.Lock);
        ahead.WriterAt = std::max(ahead.WriterAt, ordinal);
        AheadJob* job = find_job(ahead, ordinal);
        // A worker that has it finishes it at once; one that cannot take it yet
        // gives it back. The job is found again after every wait.
        while (job != nullptr && !ahead.Stopping && job->State == JobState::Claimed) {
            lock.wait();
            job = find_job(ahead, ordinal);
        }
        if (ahead.Stopping || job == nullptr) return AheadResult::None;
        if (job->State == JobState::Waiting || job->State == JobState::Writers) {
            ++ahead.Counts.TakenOver;  // no worker has it: the writer does it now, rather than wait
        } else {
            const bool same_file = stamped && job->Stamp == mine && job->Name == name && job->Mode == mode;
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
        discharge(ahead, job->Charged);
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
    MonitorLock lock(*ahead.Lock);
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
    MonitorLock lock(*ahead.Lock);
    ahead.WriterAt = std::max(ahead.WriterAt, next);
    const std::int64_t charged_before = ahead.Charged;
    while (!ahead.Jobs.empty() && ahead.Jobs.front().Ordinal < next && ahead.Jobs.front().State != JobState::Claimed)
        drop_job(ahead);
    if (ahead.Charged < charged_before) {
        ++ahead.Counts.WriterWakes;
        wake_all(*ahead.Lock);
    }
}

AheadCounts stop_encoding_ahead(EncodeAhead& ahead) {
    {
        MonitorLock lock(*ahead.Lock);
        if (ahead.Joined) return ahead.Counts;
        ahead.Stopping = true;
        wake_all(*ahead.Lock);
    }
    for (Thread& thread : ahead.Workers) join_thread(thread);
    MonitorLock lock(*ahead.Lock);
    ahead.Joined = true;
    while (!ahead.Jobs.empty()) drop_job(ahead);
    return ahead.Counts;
}

}  // namespace hc
