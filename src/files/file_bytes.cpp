/*
 * Connects the LZSS encoder to files through one FileTransfer, which all the callbacks share
 * through a void* context. file_byte_source feeds input one block at a time and lets the encoder
 * hand back bytes it did not use. file_byte_sink stages output in a block that flush_output writes
 * out, and gathering_byte_sink copies output into memory instead. Room is an output budget that
 * every sink draws on, and ReadFailed, WriteFailed and OutOfRoom together make up transfer_failed.
 * write_stream, write_split_stream and write_headed_stream are the three ways to run an encoding:
 * plain, split across threads, or gathered in memory and then written behind a two-byte length.
 */
#include "files/file_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace hc {
namespace {

FileTransfer& as_transfer(void* context) { return *static_cast<FileTransfer*>(context); }

// How many of count bytes the room takes; fewer than count runs out of it.
std::int32_t take_room(FileTransfer& transfer, std::int32_t count) {
    // A negative Room counts as zero. With Room 10 and count 16, 10 bytes are taken, Room becomes
    // 0 and OutOfRoom is set.
    const auto taken = static_cast<std::int32_t>(std::min<std::int64_t>(std::max<std::int64_t>(transfer.Room, 0), count));
    transfer.Room -= taken;
    if (taken < count) transfer.OutOfRoom = true;
    return taken;
}

// Bytes read from Input: counted, and summed where a sum is kept.
void count_read(FileTransfer& transfer, const unsigned char* bytes, std::int32_t got) {
    transfer.InputCount += got;
    // A null InputSum means no CRC32 is kept; the count is still updated.
    if (transfer.InputSum != nullptr) crc32_update(*transfer.InputSum, bytes, static_cast<std::size_t>(got));
}

}  // namespace

bool transfer_failed(const FileTransfer& transfer) {
    return transfer.ReadFailed || transfer.WriteFailed || transfer.OutOfRoom;
}

std::int32_t file_byte_source(void* context, std::int32_t given_back, const unsigned char** bytes) {
    FileTransfer& transfer = as_transfer(context);
    TransferBlock& block = *transfer.InputBlock;
    // The encoder returns the bytes it did not use by moving Used back. If it was given 4096 and
    // hands back 100, Used becomes 3996, and the next call serves those 100 bytes without reading
    // again.
    block.Used -= given_back;
    // Once the output has failed the rest of the input is of no use.
    if (transfer_failed(transfer) || transfer.Stopped || transfer.InputEnded) return 0;
    if (block.Used == block.Filled) {
        // What was encoded so far goes out before the next read, so a read
        // that fails is never followed by a write.
        if (transfer.OutputBlock != nullptr) flush_output(transfer);
        if (transfer.WriteFailed) return 0;
        if (transfer.Cancelled != nullptr && transfer.Cancelled->load(std::memory_order_relaxed)) {
            transfer.Stopped = true;  // what was read is of no use
            transfer.InputEnded = true;
            return 0;
        }
        // A result of zero is the end of the input and a negative one is a read failure; both end
        // the input, but only a negative result marks a failure.
        std::int32_t got = read_bytes(transfer.Input, block.Bytes, TRANSFER_BLOCK);
        if (got <= 0) {
            transfer.ReadFailed = got < 0;
            transfer.InputEnded = true;
            return 0;
        }
        block.Used = 0;
        block.Filled = got;
        count_read(transfer, block.Bytes, got);
    }
    *bytes = block.Bytes + block.Used;
    const std::int32_t count = block.Filled - block.Used;
    // The rest of the block is handed over in one piece and counted as used until the encoder
    // gives some back.
    block.Used = block.Filled;
    return count;
}

void flush_output(FileTransfer& transfer) {
    TransferBlock& block = *transfer.OutputBlock;
    // Discard skips only the file write; the bytes still go to Kept below.
    if (block.Used > 0 && !transfer.WriteFailed && !transfer.Discard &&
        !write_bytes(transfer.Output, block.Bytes, block.Used))
        transfer.WriteFailed = true;
    if (transfer.Kept != nullptr && !transfer.WriteFailed &&
        !add_kept_piece(*transfer.Kept, block.Bytes, block.Used, transfer.MostKept))
        transfer.Kept = nullptr;
    // The block is emptied even after a failed or skipped write, so it always has room for the
    // next bytes.
    block.Used = 0;
}

int file_byte_sink(void* context, const unsigned char* bytes, std::int32_t count) {
    FileTransfer& transfer = as_transfer(context);
    if (transfer_failed(transfer)) return -1;
    // Bytes beyond Room are dropped. OutOfRoom is then set, so this call returns -1 and every
    // later call returns -1 at once.
    std::int32_t left = take_room(transfer, count);
    TransferBlock& block = *transfer.OutputBlock;
    while (left > 0 && !transfer.WriteFailed) {
        const std::int32_t piece = std::min(left, TRANSFER_BLOCK - block.Used);
        std::memcpy(block.Bytes + block.Used, bytes, static_cast<std::size_t>(piece));
        block.Used += piece;
        bytes += piece;
        left -= piece;
        // A full block is written out at once, and the loop stops as soon as a write fails.
        if (block.Used == TRANSFER_BLOCK) flush_output(transfer);
    }
    return transfer_failed(transfer) ? -1 : 0;
}

int gathering_byte_sink(void* context, const unsigned char* bytes, std::int32_t count) {
    FileTransfer& transfer = as_transfer(context);
    if (transfer_failed(transfer)) return -1;
    const std::int32_t taken = take_room(transfer, count);
    // Gathered must have room for everything Room allows; write_headed_stream makes sure of this
    // by sizing held to the largest headed stream and capping Room to match.
    std::memcpy(transfer.Gathered + transfer.GatheredCount, bytes, static_cast<std::size_t>(taken));
    transfer.GatheredCount += taken;
    return taken < count ? -1 : 0;
}

std::int64_t write_stream(LzssEncoder& encoder, FileTransfer& transfer) {
    std::int32_t length = encode(encoder, file_byte_source, &transfer, file_byte_sink, &transfer);
    // The final partial block is written only here; without this flush the end of the stream would
    // never reach the output.
    flush_output(transfer);
    return length;
}

namespace {

// A thread that cannot start, or whose start finds no memory, leaves its
// task to the caller: the tasks allocate nothing, so they run anywhere.
bool start_task(Thread& thread, void (*task)(void*, int), void* task_context, int index) {
    // Allocations made while starting the thread can throw bad_alloc, which is caught and turned
    // into false so that the caller runs the task itself.
    try {
        return start_thread(thread, [task, task_context, index] { task(task_context, index); }, ENCODING_STACK);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void run_tasks_on_threads(void*, int count, void (*task)(void*, int), void* task_context) {
    std::vector<Thread> threads;
    std::vector<char> started;
    try {
        threads.resize(static_cast<std::size_t>(count));
        started.resize(static_cast<std::size_t>(count), 0);
    } catch (const std::bad_alloc&) {
        // Without memory to track the threads, every task runs in order on the calling thread.
        for (int i = 0; i < count; ++i) task(task_context, i);
        return;
    }
    for (int i = 0; i < count; ++i)
        started[static_cast<std::size_t>(i)] = start_task(threads[static_cast<std::size_t>(i)], task, task_context, i);
    // Each task runs exactly once: tasks that started on a thread are joined, and the rest run on
    // the calling thread in index order.
    for (int i = 0; i < count; ++i) {
        if (started[static_cast<std::size_t>(i)])
            join_thread(threads[static_cast<std::size_t>(i)]);
        else
            task(task_context, i);
    }
}

}  // namespace

// The runner needs no context, so it carries null.
TaskRunner thread_task_runner() { return {run_tasks_on_threads, nullptr}; }

namespace {

std::int32_t read_transfer_input(void* context, unsigned char* buffer, std::int32_t count) {
    FileTransfer& transfer = as_transfer(context);
    const std::int32_t got = read_bytes(transfer.Input, buffer, count);
    // Split encoding reads through this function rather than file_byte_source, but the bytes are
    // still counted and summed in the same way.
    if (got > 0) count_read(transfer, buffer, got);
    return got;
}

}  // namespace

bool write_split_stream(FileTransfer& transfer, std::int64_t size, const SplitPlan& plan, TaskRunner runner,
                        std::int64_t& length) {
    // If the longest stream the size could produce would not fit in Room, the function returns
    // false before anything is read or written.
    if (longest_stream(size) > transfer.Room) return false;
    SplitOutcome outcome;
    if (!encode_split({read_transfer_input, &transfer}, plan, runner, file_byte_sink, &transfer, outcome))
        return false;
    flush_output(transfer);
    // A read failure inside the split encoder is recorded only after the output is flushed, so
    // what was encoded still gets written.
    if (outcome.read_failed) transfer.ReadFailed = true;
    length = outcome.written;
    return true;
}

std::string headed_limit_text(std::int64_t file_size) {
    // Here 0xFFFF is printed as a decimal number.
    std::string text = "mode A stores at most " + std::to_string(0xFFFF) + " bytes, its 2-byte length included";
    if (file_size >= 0) text += "; the stream of the file's " + std::to_string(file_size) + " bytes takes more";
    return text;
}

std::int64_t headed_stream_room(std::int64_t room) {
    // Room loses the header's bytes and is capped at the largest headed stream. When room is
    // smaller than the header, the result is negative.
    return std::min<std::int64_t>(room - LENGTH_HEADER_SIZE, MAX_HEADED_STREAM);
}

std::int64_t write_headed(FileTransfer& transfer, unsigned char* held, std::int64_t stream_length) {
    const std::int64_t length = stream_length + LENGTH_HEADER_SIZE;
    // The big-endian length counts the header itself. A 1000-byte stream gives 1002, written as
    // 0x03 0xEA.
    held[0] = static_cast<unsigned char>(length >> 8);
    held[1] = static_cast<unsigned char>(length);
    // The header and the stream go out in a single write from held, which is why the stream was
    // gathered right after two reserved bytes.
    if (!transfer.Discard) transfer.WriteFailed = !write_bytes(transfer.Output, held, static_cast<std::int32_t>(length));
    return length;
}

std::int64_t write_headed_stream(LzssEncoder& encoder, FileTransfer& transfer, std::vector<unsigned char>& held) {
    transfer.Room = headed_stream_room(transfer.Room);
    // A negative room means not even the header fits, so nothing is encoded.
    if (transfer.Room < 0) {
        transfer.OutOfRoom = true;
        return 0;
    }
    held.resize(LENGTH_HEADER_SIZE + MAX_HEADED_STREAM);
    // Gathering starts after the header's bytes so that write_headed can fill the length in place.
    transfer.Gathered = held.data() + LENGTH_HEADER_SIZE;
    transfer.GatheredCount = 0;
    encode(encoder, file_byte_source, &transfer, gathering_byte_sink, &transfer);
    // After any failure nothing is written and the result is 0.
    if (transfer_failed(transfer)) return 0;
    return write_headed(transfer, held.data(), transfer.GatheredCount);
}

}  // namespace hc
