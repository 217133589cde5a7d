// A file's size, CRC-32 and SHA-1: what release notes name it by, what a
// source line states, and what a build checks its source against.
#pragma once

#include <cstdint>
#include <string>

#include "digest/sha1.h"
#include "script/script_commands.h"

namespace hc {

struct FileSums {
    bool Known = false;  // the file could be read
    std::int64_t Size = 0;
    std::uint32_t Crc = 0;
    Sha1Digest Sha{};
};

// Reads the file whole; Known stays false when it cannot be opened or read.
// Without the SHA-1 (Sha left zero) it costs a read and a CRC-32.
FileSums sum_file(const std::string& name, bool with_sha = true);

// "4194304 bytes, CRC32 1A2B3C4D, SHA-1 da39...": for messages and notes.
std::string sums_text(const FileSums& sums);

// #"source size=4194304 crc32=1A2B3C4D sha1=da39...": the line to paste.
std::string source_line_for(const FileSums& sums);

// What a source line states, in the words of sums_text.
std::string stated_text(const SourceLine& line);

// Whether the file is what the line states (every field it gives).
bool matches(const SourceLine& line, const FileSums& sums);

}  // namespace hc
