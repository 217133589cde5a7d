#include "engine/destination.h"

namespace hc {

void note_file_read(Destination& destination, FileHandle file) {
    FileId id;
    if (identify_file(file, id)) destination.FilesRead.insert(id);
}

// A source that cannot be read is not an error: an older destination is then
// patched. A copy that fails once the source is read is.
bool copy_source(Destination& destination, Reporter& reporter, CopyOutcome& copied) {
    OutputRules rules;
    rules.Inputs.assign(destination.FilesRead.begin(), destination.FilesRead.end());
    rules.InPlaceAllowed = true;
    copied = copy_file(destination.SourceName.c_str(), destination.Name.c_str(), rules, destination.DryRun);
    if (copied == CopyOutcome::Refused) {
        stop_at(reporter, "Can't open hack", destination.NameAt);
        return false;
    }
    if (copied == CopyOutcome::Failed) {
        stop_at(reporter, "Can't write hack", destination.NameAt);
        return false;
    }
    FileId source;
    if (copied == CopyOutcome::Copied && destination.EveryFileRead &&
        identify_name(destination.SourceName.c_str(), source))
        destination.FilesRead.insert(source);  // never the map's target
    return true;
}

// A dry run whose copy would be made has no destination to open yet: the
// copy would be a new file, opened as surely as it was made. Otherwise the
// destination is opened for writing (a dry run never writes it) and held, so
// that a data file naming it cannot be opened, as in a real build.
bool open_destination(Destination& destination, Reporter& reporter, CopyOutcome copied) {
    if (destination.DryRun && copied == CopyOutcome::Copied) {
        destination.Planned = true;
        return true;
    }
    destination.File = open_for_write(destination.Name.c_str());
    if (destination.File == INVALID_FILE) {
        stop_at(reporter, "Can't open hack", destination.NameAt);
        return false;
    }
    destination.Known = identify_file(destination.File, destination.Id);
    return true;
}

bool source_readable(const Destination& destination) {
    FileHandle file = open_for_read(destination.SourceName.c_str());
    if (file == INVALID_FILE) return false;
    close_file(file);
    return true;
}

bool is_planned_destination(const Destination& destination, const std::string& name) {
    return destination.Planned && names_same_entry(name.c_str(), destination.Name.c_str());
}

namespace {

std::int64_t size_of_file(const std::string& name) {
    FileHandle file = open_for_read(name.c_str());
    if (file == INVALID_FILE) return -1;
    std::int64_t size = file_size(file);
    close_file(file);
    return size;
}

}  // namespace

void measure_sizes(const Destination& destination, CopyOutcome copied, std::int64_t& size_before,
                   std::int64_t& source_size) {
    size_before = destination.File != INVALID_FILE ? file_size(destination.File) : size_of_file(destination.SourceName);
    FileId source;
    bool is_destination = destination.Known && identify_name(destination.SourceName.c_str(), source) &&
                          source == destination.Id;
    source_size = copied == CopyOutcome::Copied || is_destination ? size_before : -1;
}

bool seek_destination(Destination& destination, Reporter& reporter, std::int32_t position,
                      const Place& expression, const Place& command) {
    if (position < 0) {
        stop_at(reporter, "Offset out of range", expression);
        return false;
    }
    if (destination.DryRun || set_position(destination.File, position)) return true;
    stop_at(reporter, "Can't write hack", command);
    return false;
}

bool write_destination(Destination& destination, Reporter& reporter, const void* data, std::int32_t count,
                       const Place& command) {
    destination.BytesWritten += count;
    if (destination.DryRun || write_bytes(destination.File, data, count)) return true;
    stop_at(reporter, "Can't write hack", command);
    return false;
}

void close_destination(Destination& destination, Reporter& reporter, const Place& place) {
    if (destination.File == INVALID_FILE) return;
    bool closed = close_file(destination.File);
    destination.File = INVALID_FILE;
    if (!closed && !destination.DryRun) stop_at(reporter, "Can't write hack", place);
}

}  // namespace hc
