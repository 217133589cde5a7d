#include "engine/encode_ahead.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <set>

#include "engine/file_bytes.h"
#include "engine/hack_build.h"
#include "engine/patch_commands.h"
#include "lzss/lzss_encoder.h"
#include "script/script_reader.h"

namespace hc {

namespace {

enum class JobState {
    Waiting,    // no one has it yet
    Claimed,    // a worker encodes it
    Done,       // its stream is ready
    Failed,     // the worker could not open, read or hold it: the writer does it
};

struct AheadJob {
    std::int64_t Ordinal = 0;
    std::string Name;
    JobState State = JobState::Waiting;
    std::int64_t Reserved = 0;  // of the budget, once done (a worker holds its own while it encodes)
    FileId Id;
    std::int64_t Size = -1;     // the file's size when the worker opened it
    AheadStream Stream;
};

// The longest stream an input of size bytes can have: every byte a
// literal, a flag byte for every eight.
std::int64_t longest_stream(std::int64_t size) { return size + size / 8 + 1; }

}  // namespace

struct EncodeAhead {
    MonitorPtr Lock = make_monitor();
    // Guarded by Lock:
    std::deque<AheadJob> Jobs;       // from the writer's next command on, in script order
    std::int64_t WriterAt = 0;       // the ordinal of the writer's current D command
    std::int64_t Reserved = 0;       // of the budget
    std::int64_t Budget = 0;
    bool ScoutDone = false;
    AheadCounts Counts;
    // Read without the lock: set once under it, so that a long encoding
    // stops at its next block.
    std::atomic<bool> Stopping{false};
    std::vector<Thread> Workers;
    Thread Scout;
};

void EncodeAheadDeleter::operator()(EncodeAhead* ahead) const { delete ahead; }

namespace {

// Holds the lock for a scope.
struct Held {
    explicit Held(EncodeAhead& ahead) : Ahead(ahead) { enter(*ahead.Lock); }
    ~Held() { leave(*Ahead.Lock); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    EncodeAhead& Ahead;
};

// --- The scout: the script read ahead, as the command loop reads it, but
// without the build's state. What a command consumes of the script depends
// on that state in one place only: an offset expression naming data that
// is not placed yet ends before its relative number. Data is placed by
// every D the build gets past, so the names of the Ds read so far stand in
// for the data table. A build that stops makes the rest moot.

// Consumes one offset expression as read_offset does.
void skip_offset(ScriptReader& script, const std::set<std::string>& placed) {
    int type = next_nonblank(script);
    bool relative = false;
    for (; type == '+'; type = next_nonblank(script)) relative = true;
    std::int32_t number = 0;
    switch (type) {
        case -1: return;
        case 'A':
            if (!read_decimal(script, number)) return;
            break;
        case 'D':
            if (placed.count(read_token(script)) == 0) return;
            break;
        case 'P':
            if (!read_hex(script, number)) return;
            break;
        default: break;  // N, or no type at all
    }
    if (relative) read_hex(script, number);
}

constexpr std::size_t JOBS_AHEAD = 4096;  // how far the scout runs ahead of the writer

void add_job(EncodeAhead& ahead, std::int64_t ordinal, const std::string& name) {
    Held held(ahead);
    while (ahead.Jobs.size() >= JOBS_AHEAD && !ahead.Stopping) wait_in(*ahead.Lock);
    AheadJob job;
    job.Ordinal = ordinal;
    job.Name = name;
    ahead.Jobs.push_back(std::move(job));
    ++ahead.Counts.Jobs;
    wake_all(*ahead.Lock);
}

void read_script_ahead(EncodeAhead& ahead) {
    auto script = std::make_unique<ScriptReader>();
    std::set<std::string> placed;
    std::int64_t ordinal = 0;
    std::int32_t number = 0;
    // The header: two numbers and two names, as the driver reads them.
    if (open_script(*script, SCRIPT_NAME) && read_hex(*script, number)) {
        skip_white_space(*script);
        if (read_hex(*script, number)) {
            skip_white_space(*script);
            read_token(*script);
            read_token(*script);
            for (int letter; !ahead.Stopping && (letter = next_nonblank(*script)) != -1 && letter != 0xFF;) {
                if (letter == '#') {
                    read_token(*script);
                } else if (letter == 'D') {
                    std::string name = read_token(*script);
                    skip_offset(*script, placed);
                    int mode = next_nonblank(*script);
                    placed.insert(name);
                    if (mode == 'Z' || mode == 'A') add_job(ahead, ordinal, name);
                    ++ordinal;
                } else if (letter == 'O') {
                    skip_offset(*script, placed);
                    if (!read_decimal(*script, number) || number > MAX_NUMBER_BYTES) break;  // the build stops there
                    skip_offset(*script, placed);
                } else if (letter == 'P') {
                    skip_offset(*script, placed);
                    read_token(*script);
                }
            }
        }
    }
    close_script(*script);
    Held held(ahead);
    ahead.ScoutDone = true;
    wake_all(*ahead.Lock);
}

void run_scout(void* ahead) { read_script_ahead(*static_cast<EncodeAhead*>(ahead)); }

// --- The workers.

// The next job a worker may claim, or null: the first one waiting, when the
// budget has any room left.
AheadJob* claimable(EncodeAhead& ahead) {
    if (ahead.Reserved >= ahead.Budget) return nullptr;
    for (AheadJob& job : ahead.Jobs)
        if (job.State == JobState::Waiting && job.Ordinal >= ahead.WriterAt) return &job;
    return nullptr;
}

// Encodes the opened file into memory, up to room bytes; false when it
// could not be read, did not fit, or the build stopped meanwhile.
bool encode_into_memory(EncodeAhead& ahead, LzssEncoder& encoder, TransferBlock& block, FileHandle file,
                        std::int64_t room, AheadStream& stream) {
    stream.Bytes.resize(static_cast<std::size_t>(room));
    FileTransfer transfer;
    transfer.Input = file;
    transfer.InputBlock = &block;
    transfer.Held = stream.Bytes.data();
    transfer.Room = room;
    transfer.Cancelled = &ahead.Stopping;
    block.Used = block.Filled = 0;
    encode(encoder, file_byte_source, &transfer, held_byte_sink, &transfer);
    stream.Bytes.resize(static_cast<std::size_t>(transfer.HeldCount));
    stream.InputCount = transfer.InputCount;
    return !transfer_failed(transfer);
}

// Opens and encodes one claimed job, with the lock left; then settles it.
// The job is found again by its ordinal once the lock is back: the writer
// may have passed it and dropped it from the queue meanwhile.
void work_on(EncodeAhead& ahead, std::int64_t ordinal, const std::string& name, LzssEncoder& encoder,
             TransferBlock& block) {
    leave(*ahead.Lock);
    AheadStream stream;
    FileId id;
    std::int64_t size = -1;
    std::int64_t reserved = 0;
    bool done = false;
    FileHandle file = open_for_read(name.c_str());
    if (file != INVALID_FILE) {
        size = file_size(file);
        reserved = size >= 0 ? longest_stream(size) : 0;
        bool fits = false;
        if (size >= 0 && identify_file(file, id)) {
            Held held(ahead);
            fits = ahead.Reserved + reserved <= ahead.Budget;
            if (fits) ahead.Reserved += reserved;
        }
        done = fits && encode_into_memory(ahead, encoder, block, file, reserved, stream);
        if (!fits) reserved = 0;
        close_file(file);
    }
    enter(*ahead.Lock);
    auto found = std::find_if(ahead.Jobs.begin(), ahead.Jobs.end(),
                              [&](const AheadJob& j) { return j.Ordinal == ordinal; });
    if (found == ahead.Jobs.end() || !done) {
        ahead.Reserved -= reserved;
        if (found != ahead.Jobs.end()) found->State = JobState::Failed;
    } else {
        // The stream holds what it needs, no longer the most it could have.
        found->State = JobState::Done;
        found->Reserved = static_cast<std::int64_t>(stream.Bytes.size());
        ahead.Reserved += found->Reserved - reserved;
        found->Id = id;
        found->Size = size;
        found->Stream = std::move(stream);
    }
    wake_all(*ahead.Lock);
}

void run_worker(void* context) {
    EncodeAhead& ahead = *static_cast<EncodeAhead*>(context);
    LzssEncoderPtr encoder = make_lzss_encoder();
    auto block = std::make_unique<TransferBlock>();
    Held held(ahead);
    for (;;) {
        if (ahead.Stopping) return;
        AheadJob* job = claimable(ahead);
        if (job == nullptr) {
            if (ahead.ScoutDone && std::none_of(ahead.Jobs.begin(), ahead.Jobs.end(), [](const AheadJob& j) {
                    return j.State == JobState::Waiting;
                }))
                return;
            wait_in(*ahead.Lock);
            continue;
        }
        job->State = JobState::Claimed;
        const std::string name = job->Name;  // the job may go while the lock is left
        work_on(ahead, job->Ordinal, name, *encoder, *block);
    }
}

// Drops the jobs the writer has passed, freeing their memory; the worker of
// a claimed one, finding it gone, frees what it holds itself.
void drop_passed(EncodeAhead& ahead, std::int64_t ordinal) {
    while (!ahead.Jobs.empty() && ahead.Jobs.front().Ordinal < ordinal) {
        ahead.Reserved -= ahead.Jobs.front().Reserved;
        ahead.Jobs.pop_front();
    }
}

}  // namespace

void start_encoding_ahead(HackBuild& build) {
    int workers = build.Options.Workers > 0 ? build.Options.Workers : usable_cores();
    if (workers <= 1) return;
    build.Ahead.reset(new EncodeAhead);
    EncodeAhead& ahead = *build.Ahead;
    ahead.Budget = build.Options.AheadBudget;
    if (!start_thread(ahead.Scout, run_scout, &ahead)) {
        build.Ahead.reset();
        return;
    }
    for (int i = 0; i < workers; ++i) {
        Thread thread;
        if (!start_thread(thread, run_worker, &ahead)) break;
        ahead.Workers.push_back(thread);
    }
}

bool take_encoded(HackBuild& build, std::int64_t ordinal, const std::string& name, FileHandle opened,
                  AheadStream& stream) {
    if (!build.Ahead) return false;
    EncodeAhead& ahead = *build.Ahead;
    FileId id;
    std::int64_t size = file_size(opened);
    if (!identify_file(opened, id) || size < 0) return false;
    Held held(ahead);
    ahead.WriterAt = ordinal;
    drop_passed(ahead, ordinal);
    wake_all(*ahead.Lock);
    auto found = std::find_if(ahead.Jobs.begin(), ahead.Jobs.end(),
                              [&](const AheadJob& j) { return j.Ordinal == ordinal; });
    // No worker has it (the scout may not even have come this far): the
    // writer does it now, rather than wait.
    if (found == ahead.Jobs.end() || found->State == JobState::Waiting) {
        if (found != ahead.Jobs.end()) found->State = JobState::Failed;
        ++ahead.Counts.TakenOver;
        return false;
    }
    // Only the writer drops jobs, and the scout's pushes leave a deque's
    // elements where they are: the job stays put while the writer waits.
    AheadJob& job = *found;
    if (job.Name != name) return false;
    while (job.State == JobState::Claimed) wait_in(*ahead.Lock);
    if (job.State != JobState::Done || !(job.Id == id) || job.Size != size) return false;
    stream = std::move(job.Stream);
    ahead.Reserved -= job.Reserved;
    job.Reserved = 0;
    job.State = JobState::Failed;  // taken: nothing more to give
    ++ahead.Counts.Used;
    wake_all(*ahead.Lock);
    return true;
}

void stop_encoding_ahead(HackBuild& build) {
    if (!build.Ahead) return;
    EncodeAhead& ahead = *build.Ahead;
    {
        Held held(ahead);
        ahead.Stopping = true;
        wake_all(*ahead.Lock);
    }
    for (Thread& thread : ahead.Workers) join_thread(thread);
    join_thread(ahead.Scout);
    build.AheadDone = ahead.Counts;
    build.Ahead.reset();
}

}  // namespace hc
