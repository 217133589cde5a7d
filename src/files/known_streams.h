// What the runs of one process learnt of the streams of data files: each
// stream's length, by the file's stamp and mode, and, within a bound of
// memory, its bytes. The language server checks a script again on every
// change of its text, and --watch builds it again on every save: they encode
// only the files that changed. A stamp finds an entry but does not prove the
// file unchanged (a file rewritten at the same size within the resolution
// of its times keeps its stamp): the CRC-32 of its bytes, read again, does.
// Reading costs far less than encoding, and the encoder gives the same
// stream for the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "script/script_commands.h"

namespace hc {

// A stream's bytes as they were written, a block at a time: no piece is
// larger than a transfer block, so that keeping a stream never needs room
// for twice its size.
struct KeptStream {
    std::vector<std::vector<unsigned char>> Pieces;
    std::int64_t Size = 0;
};

struct KnownStream {
    FileStamp Stamp;
    DataMode Mode = DataMode::Compressed;
    std::uint32_t Crc = 0;        // of the file's bytes
    std::int64_t InputCount = 0;  // the file's bytes
    std::int64_t Length = 0;      // the stream's bytes, its 2-byte length (mode A) not counted
    // The stream itself, for a build that writes it again; null when only
    // its length is known (a dry run's, or beyond the bound).
    std::shared_ptr<const KeptStream> Bytes;
};

// The most recently used first; bounded, so that a long session's memory
// does not grow with every file it ever met (about 80 bytes an entry).
inline constexpr std::size_t MOST_KNOWN_STREAMS = 4096;

struct KnownStreams {
    std::deque<KnownStream> Entries;
    std::int64_t Reused = 0;   // streams taken from here
    std::int64_t Encoded = 0;  // streams encoded and remembered
    // The most bytes of streams kept, in all: 0 keeps lengths only. The
    // least recently used lose their bytes first.
    std::int64_t MostKeptBytes = 0;
    std::int64_t KeptBytes = 0;
};

// What --watch keeps of streams between builds.
inline constexpr std::int64_t WATCH_KEPT_STREAM_BYTES = 32 << 20;

// The entry for a file of this stamp in this mode, or null. Proves nothing.
const KnownStream* find_known_stream(const KnownStreams& known, const FileStamp& stamp, DataMode mode);

// The same for a file by name, without reading it: whether encoding it ahead
// is likely wasted. Where streams' bytes are kept, only an entry that holds
// them counts.
bool stream_likely_known(const KnownStreams& known, const char* name, DataMode mode);

// Whether a stream of this length would be kept.
bool stream_bytes_wanted(const KnownStreams& known, std::int64_t length);

// Adds a piece to a stream being kept, unless it would pass most bytes or
// finds no memory: then false, and the stream is emptied.
bool add_kept_piece(KeptStream& kept, const unsigned char* bytes, std::int32_t count, std::int64_t most);

// Remembers a stream encoded whole from the file of the stamp, whose bytes
// had the CRC-32; an entry for the same file and mode goes. Its bytes, if
// any, are kept when they fit the bound.
void remember_stream(KnownStreams& known, const KnownStream& stream);

// Marks an entry as just used.
void touch_known_stream(KnownStreams& known, const KnownStream& used);

}  // namespace hc
