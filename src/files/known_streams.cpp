#include "files/known_streams.h"

#include <algorithm>
#include <new>

namespace hc {
namespace {

bool same_file_and_mode(const KnownStream& entry, const FileStamp& stamp, DataMode mode) {
    return entry.Mode == mode && entry.Stamp.Id == stamp.Id;
}

std::int64_t bytes_held(const KnownStream& entry) {
    return entry.Bytes ? entry.Bytes->Size : 0;
}

// The least recently used give up their bytes until the rest fit the bound.
void keep_within_bound(KnownStreams& known) {
    for (auto entry = known.Entries.rbegin(); entry != known.Entries.rend() && known.KeptBytes > known.MostKeptBytes;
         ++entry) {
        known.KeptBytes -= bytes_held(*entry);
        entry->Bytes.reset();
    }
}

// The stream goes to the front, the most recently used, in place of any
// entry of the same file and mode. Taken by value: it may be one of them.
void put_first(KnownStreams& known, KnownStream stream) {
    if (!stream_bytes_wanted(known, bytes_held(stream))) stream.Bytes.reset();
    std::erase_if(known.Entries, [&](const KnownStream& entry) {
        const bool same = same_file_and_mode(entry, stream.Stamp, stream.Mode);
        if (same) known.KeptBytes -= bytes_held(entry);
        return same;
    });
    known.Entries.push_front(stream);
    known.KeptBytes += bytes_held(stream);
    if (known.Entries.size() > MOST_KNOWN_STREAMS) {
        known.KeptBytes -= bytes_held(known.Entries.back());
        known.Entries.pop_back();
    }
    keep_within_bound(known);
}

}  // namespace

const KnownStream* find_known_stream(const KnownStreams& known, const FileStamp& stamp, DataMode mode) {
    for (const KnownStream& entry : known.Entries)
        if (same_file_and_mode(entry, stamp, mode) && entry.Stamp == stamp) return &entry;
    return nullptr;
}

bool stream_likely_known(const KnownStreams& known, const char* name, DataMode mode) {
    if (known.Entries.empty()) return false;
    OwnedFile file(open_for_read(name));
    FileStamp stamp;
    if (!file.is_open() || !stamp_file(file.get(), stamp)) return false;
    const KnownStream* entry = find_known_stream(known, stamp, mode);
    return entry != nullptr && (known.MostKeptBytes == 0 || entry->Bytes);
}

bool stream_bytes_wanted(const KnownStreams& known, std::int64_t length) {
    return length > 0 && length <= known.MostKeptBytes;
}

void remember_stream(KnownStreams& known, const KnownStream& stream) {
    put_first(known, stream);
    ++known.Encoded;
}

void touch_known_stream(KnownStreams& known, const KnownStream& used) {
    put_first(known, used);
    ++known.Reused;
}

bool add_kept_piece(KeptStream& kept, const unsigned char* bytes, std::int32_t count, std::int64_t most) {
    if (count == 0) return true;
    if (kept.Size + count <= most) {
        // Keeping is a saving for later: no memory for it is no failure.
        try {
            kept.Pieces.emplace_back(bytes, bytes + count);
            kept.Size += count;
            return true;
        } catch (const std::bad_alloc&) {
        }
    }
    KeptStream().Pieces.swap(kept.Pieces);
    kept.Size = 0;
    return false;
}

}  // namespace hc
