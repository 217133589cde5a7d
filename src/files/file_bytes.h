// The encoder's file-bound source and sink, and the streams written through
// them: one transfer record serves as the context of both, so that a failure
// on either side ends the input early and the caller learns what went wrong.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "digest/crc32.h"
#include "files/known_streams.h"
#include "lzss/lzss_encoder.h"
#include "lzss/split_encoder.h"
#include "platform/platform.h"

namespace hc {

// Input is read and output written in blocks of this size.
inline constexpr std::int32_t TRANSFER_BLOCK = 1 << 16;

struct TransferBlock {
    unsigned char Bytes[TRANSFER_BLOCK];
    std::int32_t Used = 0;  // output: bytes gathered; input: bytes taken
    std::int32_t Filled = 0;  // input: bytes read into the block
};

struct FileTransfer {
    FileHandle Input = INVALID_FILE;
    FileHandle Output = INVALID_FILE;
    TransferBlock* InputBlock = nullptr;   // for file_byte_source
    TransferBlock* OutputBlock = nullptr;  // for file_byte_sink
    bool InputEnded = false;
    std::int64_t Room = 0;             // bytes the output may still take
    unsigned char* Gathered = nullptr;  // for gathering_byte_sink: the memory taking the bytes
    std::int32_t GatheredCount = 0;
    bool ReadFailed = false;
    bool WriteFailed = false;
    bool OutOfRoom = false;
    bool Stopped = false;              // the rest of the input is not wanted (stopping, no memory for it): no failure
    bool Discard = false;              // a dry run: output is counted, not written
    const std::atomic<bool>* Cancelled = nullptr;  // when set, the input ends at the next block
    std::int64_t InputCount = 0;       // bytes file_byte_source read from Input
    Crc32* InputSum = nullptr;         // when set, the CRC-32 of the bytes read from Input
    // When set, a copy of the bytes written to Output, for a later build to
    // write again; dropped (and Kept set to null) once it would pass
    // MostKept bytes or finds no memory.
    KeptStream* Kept = nullptr;
    std::int64_t MostKept = 0;
};

bool transfer_failed(const FileTransfer& transfer);

// The bytes of Input a block at a time; none at its end, after a failed
// read, or once the output side has failed.
std::int32_t file_byte_source(void* transfer, std::int32_t given_back, const unsigned char** bytes);

// The encoder's bytes to Output at its current position, while Room lasts.
// They are gathered and written a block at a time: flush_output writes what
// is left.
int file_byte_sink(void* transfer, const unsigned char* bytes, std::int32_t count);
void flush_output(FileTransfer& transfer);

// The encoder's bytes into Gathered, while Room lasts.
int gathering_byte_sink(void* transfer, const unsigned char* bytes, std::int32_t count);

// The 2-byte big-endian length before a stream of mode A counts itself, so
// the longest stream it can announce is 65533 bytes.
inline constexpr std::int32_t LENGTH_HEADER_SIZE = 2;
inline constexpr std::int32_t MAX_HEADED_STREAM = 0xFFFF - LENGTH_HEADER_SIZE;

// Why a stream of mode A did not fit behind its length, for messages: the
// limit, and the size of the file (when known, else -1) whose stream passed it.
std::string headed_limit_text(std::int64_t file_size);

// The most a stream behind its header may take where room bytes are left;
// negative when not even the header fits.
std::int64_t headed_stream_room(std::int64_t room);

// Fills in the header before the stream_length bytes at held +
// LENGTH_HEADER_SIZE and writes both to Output at once (unless Discard);
// returns the bytes placed.
std::int64_t write_headed(FileTransfer& transfer, unsigned char* held, std::int64_t stream_length);

// Encodes Input into Output at its position, while Room lasts; returns the
// stream's length (also when Discard leaves it unwritten).
std::int64_t write_stream(LzssEncoder& encoder, FileTransfer& transfer);

// Tasks run on threads of their own through the platform layer; a task
// whose thread cannot start runs on the caller's.
TaskRunner thread_task_runner();

// Writes the stream of Input encoded in pieces side by side by plan: the
// same bytes write_stream writes, a failed read included (what came before
// it is written, nothing after). The plan's memory is taken at the start.
// false, with nothing read or written, when it could not be, or when the
// stream of the input's size bytes could pass the room left: pieces learn
// of the room only when their round is done, a whole stream at once. The
// pieces run through runner. length: the stream's, as write_stream returns
// it.
bool write_split_stream(FileTransfer& transfer, std::int64_t size, const SplitPlan& plan, TaskRunner runner,
                        std::int64_t& length);

// The stream behind its 2-byte length. The stream is gathered in held first,
// so that the header goes out with it once its length is known, and a stream
// too long for the header or for Room writes nothing (OutOfRoom). Returns
// the bytes placed, the header included; 0 after a failure.
std::int64_t write_headed_stream(LzssEncoder& encoder, FileTransfer& transfer, std::vector<unsigned char>& held);

}  // namespace hc
