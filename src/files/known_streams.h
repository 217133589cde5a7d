// What the dry runs of one process learnt of the streams of data files (the
// language server checks a script again on every change of its text): each
// stream's length, by the file's stamp and mode, so that a check encodes
// only the files that changed. A stamp finds an entry but does not prove the
// file unchanged (a file rewritten at the same size within the resolution
// of its times keeps its stamp): the CRC-32 of its bytes, read again, does.
// Reading costs far less than encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/platform.h"
#include "script/script_commands.h"

namespace hc {

struct KnownStream {
    FileStamp Stamp;
    DataMode Mode = DataMode::Compressed;
    std::uint32_t Crc = 0;        // of the file's bytes
    std::int64_t InputCount = 0;  // the file's bytes
    std::int64_t Length = 0;      // the stream's bytes, its 2-byte length (mode A) not counted
};

// The most recently used first; bounded, so that a long session's memory
// does not grow with every file it ever met (about 80 bytes an entry).
inline constexpr std::size_t MOST_KNOWN_STREAMS = 4096;

struct KnownStreams {
    std::deque<KnownStream> Entries;
    std::int64_t Reused = 0;   // streams whose length was taken from here
    std::int64_t Encoded = 0;  // streams encoded and remembered
};

// The entry for a file of this stamp in this mode, or null. Proves nothing.
const KnownStream* find_known_stream(const KnownStreams& known, const FileStamp& stamp, DataMode mode);

// The same for a file by name, without reading it: whether encoding it ahead
// is likely wasted.
bool stream_likely_known(const KnownStreams& known, const char* name, DataMode mode);

// Remembers a stream encoded whole from the file of the stamp, whose bytes
// had the CRC-32; an entry for the same file and mode goes.
void remember_stream(KnownStreams& known, const KnownStream& stream);

// Marks an entry as just used.
void touch_known_stream(KnownStreams& known, const KnownStream& used);

}  // namespace hc
