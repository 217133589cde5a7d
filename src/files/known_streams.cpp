#include "files/known_streams.h"

#include <algorithm>

namespace hc {
namespace {

bool same_file_and_mode(const KnownStream& entry, const FileStamp& stamp, DataMode mode) {
    return entry.Mode == mode && entry.Stamp.Id == stamp.Id;
}

// The stream goes to the front, the most recently used, in place of any
// entry of the same file and mode. Taken by value: it may be one of them.
void put_first(KnownStreams& known, const KnownStream stream) {
    std::erase_if(known.Entries,
                  [&](const KnownStream& entry) { return same_file_and_mode(entry, stream.Stamp, stream.Mode); });
    known.Entries.push_front(stream);
    if (known.Entries.size() > MOST_KNOWN_STREAMS) known.Entries.pop_back();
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
    return file.is_open() && stamp_file(file.get(), stamp) && find_known_stream(known, stamp, mode) != nullptr;
}

void remember_stream(KnownStreams& known, const KnownStream& stream) {
    put_first(known, stream);
    ++known.Encoded;
}

void touch_known_stream(KnownStreams& known, const KnownStream& used) {
    put_first(known, used);
    ++known.Reused;
}

}  // namespace hc
