#include "builder/destination.h"
#include "text/printable.h"

namespace hc {

void note_file_read(Destination& destination, FileHandle file) {
    FileId id;
    if (identify_file(file, id)) destination.FilesRead.insert(id);
}

namespace {


// The start-up copy may replace no file the run reads; where the folder
// takes no new file, it rewrites the older destination itself.
OutputRules copy_rules(const Destination& destination) {
    OutputRules rules;
    rules.Inputs.assign(destination.FilesRead.begin(), destination.FilesRead.end());
    rules.InPlaceAllowed = true;
    return rules;
}

// Why the destination's name takes no file, as a note's text; empty when
// nothing stands in its way.
std::string refusal_text(const Destination& destination, OutputCheck refusal) {
    const std::string name = quoted(destination.Name);
    switch (refusal) {
        case OutputCheck::NotRegular: return name + " is no regular file: a folder, a device, a FIFO or a socket";
        case OutputCheck::ReadOnly: return name + " may not be written: it is read-only or this user may not write it";
        case OutputCheck::IsInput:
        case OutputCheck::IsWritten: return name + " is a file this build reads";
        case OutputCheck::NoPlace: return "the folder of " + name + " does not exist or takes no new file";
        case OutputCheck::Ready: break;
    }
    return "";
}

// Notes under "Can't open hack" where the source was not copied: what
// stands in the way of each of the two files.
void explain_no_destination(const Destination& destination, Reporter& reporter) {
    if (!reporter.Located) return;
    FileId source;
    if (!identify_name(destination.SourceName.c_str(), source))
        note(reporter, "there is no source " + quoted(destination.SourceName) + " to copy", destination.SourceAt);
    else if (!source_readable(destination))
        note(reporter, "the source " + quoted(destination.SourceName) +
                           " can't be read: it is no regular file or this user may not read it",
             destination.SourceAt);
    OutputFile output;
    OutputCheck check = check_output(destination.Name.c_str(), copy_rules(destination), output);
    const bool exists = output.TargetExists;
    abandon_output(output);
    std::string why = refusal_text(destination, check);
    if (why.empty() && !exists) why = "there is no older destination " + quoted(destination.Name) + " to change";
    if (!why.empty()) note(reporter, why, destination.NameAt);
}

}  // namespace

OutputRules beside_destination_rules(const Destination& destination) {
    OutputRules rules;
    rules.Inputs.assign(destination.FilesRead.begin(), destination.FilesRead.end());
    if (destination.Known) rules.Written.push_back(destination.Id);
    return rules;
}

std::string refused_by_build_names(const std::string& name, const Destination& destination,
                                   const WholeFileTexts& texts) {
    if (!destination.Name.empty() && names_same_entry(name.c_str(), destination.Name.c_str()))
        return std::string(texts.IsWritten) + " " + quoted(name);
    if (!destination.SourceName.empty() && names_same_entry(name.c_str(), destination.SourceName.c_str()))
        return std::string(texts.IsInput) + " " + quoted(name);
    return "";
}

// A source that cannot be read is not an error: an older destination is then
// patched. A copy that fails once the source is read is.
bool copy_source(Destination& destination, Reporter& reporter, CopyOutcome& copied) {
    OutputCheck refusal = OutputCheck::Ready;
    copied = copy_file(destination.SourceName.c_str(), destination.Name.c_str(), copy_rules(destination),
                       destination.DryRun, refusal);
    if (copied == CopyOutcome::Refused) {
        stop_at(reporter, "Can't open hack", destination.NameAt);
        std::string why = refusal_text(destination, refusal);
        if (!why.empty()) note(reporter, why, destination.NameAt);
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
    destination.File = OwnedFile(open_for_write(destination.Name.c_str()));
    if (!destination.File.is_open()) {
        stop_at(reporter, "Can't open hack", destination.NameAt);
        explain_no_destination(destination, reporter);
        return false;
    }
    destination.Known = identify_file(destination.File.get(), destination.Id);
    return true;
}

bool source_readable(const Destination& destination) {
    return OwnedFile(open_for_read(destination.SourceName.c_str())).is_open();
}

bool is_source(const Destination& destination) {
    FileId source;
    return destination.Known && identify_name(destination.SourceName.c_str(), source) && source == destination.Id;
}

bool is_planned_destination(const Destination& destination, const std::string& name) {
    return destination.Planned && names_same_entry(name.c_str(), destination.Name.c_str());
}

namespace {

std::int64_t size_of_file(const std::string& name) {
    OwnedFile file(open_for_read(name.c_str()));
    return file.is_open() ? file_size(file.get()) : -1;
}

}  // namespace

void measure_sizes(const Destination& destination, CopyOutcome copied, std::int64_t& size_before,
                   std::int64_t& source_size) {
    size_before = destination.File.is_open() ? file_size(destination.File.get()) : size_of_file(destination.SourceName);
    source_size = copied == CopyOutcome::Copied || is_source(destination) ? size_before : -1;
}

bool seek_destination(Destination& destination, Reporter& reporter, std::int32_t position,
                      const Place& expression, const Place& command) {
    if (position < 0) {
        stop_at(reporter, "Offset out of range", expression);
        return false;
    }
    if (destination.DryRun || position == destination.At) return true;
    if (set_position(destination.File.get(), position)) {
        destination.At = position;
        return true;
    }
    destination.At = -1;
    stop_at(reporter, "Can't write hack", command);
    return false;
}

bool write_destination(Destination& destination, Reporter& reporter, const void* data, std::int32_t count,
                       const Place& command) {
    destination.BytesWritten += count;
    if (destination.DryRun) return true;
    if (write_bytes(destination.File.get(), data, count)) {
        if (destination.At >= 0) destination.At += count;
        return true;
    }
    destination.At = -1;
    stop_at(reporter, "Can't write hack", command);
    return false;
}

void close_destination(Destination& destination, Reporter& reporter, const Place& place) {
    if (!destination.File.is_open()) return;
    const bool closed = destination.File.close();
    if (!closed && !destination.DryRun) stop_at(reporter, "Can't write hack", place);
}

}  // namespace hc
