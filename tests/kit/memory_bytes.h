// Sources and sinks over memory, for feeding the encoders in tests,
// benchmarks and fuzzers: the product's encoder takes runs of bytes and gives
// groups, the plain reference one byte at a time each way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace hc::test {

struct MemoryBytes {
    const std::string* input = nullptr;
    std::size_t next = 0;
    std::string output;
    std::size_t written = 0;
    bool keep_output = true;  // false: only count what is written
    bool sink_fails = false;  // every write fails
    std::size_t run = 1 << 16;  // the most bytes memory_source hands out at a time, as a file's blocks
};

// The encoder's source: the input in runs of up to run bytes.
inline std::int32_t memory_source(void* context, std::int32_t given_back, const unsigned char** bytes) {
    auto& memory = *static_cast<MemoryBytes*>(context);
    memory.next -= static_cast<std::size_t>(given_back);
    if (memory.next >= memory.input->size()) return 0;
    const std::size_t count = std::min(memory.run, memory.input->size() - memory.next);
    *bytes = reinterpret_cast<const unsigned char*>(memory.input->data()) + memory.next;
    memory.next += count;
    return static_cast<std::int32_t>(count);
}

// The reference's source: one byte a call, -1 at the end.
inline int memory_byte_source(void* context) {
    auto& memory = *static_cast<MemoryBytes*>(context);
    if (memory.next >= memory.input->size()) return -1;
    return static_cast<unsigned char>((*memory.input)[memory.next++]);
}

inline int memory_sink(void* context, int byte) {
    auto& memory = *static_cast<MemoryBytes*>(context);
    if (memory.sink_fails) return -1;
    ++memory.written;
    if (memory.keep_output) memory.output.push_back(static_cast<char>(byte));
    return 0;
}

// The encoder's sink, which takes a group of bytes at a time.
inline int memory_group_sink(void* context, const unsigned char* bytes, std::int32_t count) {
    auto& memory = *static_cast<MemoryBytes*>(context);
    if (memory.sink_fails) return -1;
    memory.written += static_cast<std::size_t>(count);
    if (memory.keep_output) memory.output.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    return 0;
}

// A read that fails once it would pass fail_at, as a file's read fails. For
// the whole encoder: the source ends there, and what the encoder hands on
// after that is refused, as a file's transfer refuses it; output holds the
// groups written before.
struct FailingRead {
    const std::string* input = nullptr;
    std::size_t next = 0;
    std::size_t fail_at = SIZE_MAX;
    bool failed = false;
    std::string output;
};

inline std::int32_t failing_source(void* context, std::int32_t given_back, const unsigned char** bytes) {
    auto& read = *static_cast<FailingRead*>(context);
    read.next -= static_cast<std::size_t>(given_back);
    const std::size_t take = std::min<std::size_t>(1 << 16, read.input->size() - read.next);
    if (take == 0) return 0;
    if (read.next + take > read.fail_at) {
        read.failed = true;
        return 0;
    }
    *bytes = reinterpret_cast<const unsigned char*>(read.input->data()) + read.next;
    read.next += take;
    return static_cast<std::int32_t>(take);
}

inline int sink_until_failed(void* context, const unsigned char* bytes, std::int32_t count) {
    auto& read = *static_cast<FailingRead*>(context);
    if (read.failed) return -1;
    read.output.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    return 0;
}

// The split encoder's reader over memory: up to count bytes, -1 for a read
// that would pass fail_at.
struct MemoryReader {
    const std::string* input = nullptr;
    std::size_t next = 0;
    std::size_t fail_at = SIZE_MAX;
};

inline std::int32_t read_memory(void* context, unsigned char* buffer, std::int32_t count) {
    auto& reader = *static_cast<MemoryReader*>(context);
    const std::size_t take = std::min(static_cast<std::size_t>(count), reader.input->size() - reader.next);
    if (take > 0 && reader.next + take > reader.fail_at) return -1;
    std::memcpy(buffer, reader.input->data() + reader.next, take);
    reader.next += take;
    return static_cast<std::int32_t>(take);
}

}  // namespace hc::test
