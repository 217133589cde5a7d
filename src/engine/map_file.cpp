#include "engine/map_file.h"
#include "platform/printable.h"

#include <new>

#include "engine/whole_file.h"
#include "placement/map_json.h"
#include "placement/map_page.h"

namespace hc {
namespace {

// The map may replace no file the build read, nor the destination, by any
// name; in a dry run whose destination is yet to be made, by its name.
OutputRules map_rules(const Destination& destination) {
    OutputRules rules;
    rules.Inputs.assign(destination.FilesRead.begin(), destination.FilesRead.end());
    if (destination.Known) rules.Written.push_back(destination.Id);
    return rules;
}

std::string named(const char* text, const std::string& name) { return std::string(text) + " \"" + name + "\""; }

// The map is made only once it may be written; empty when it was.
std::string write_map_file(const PlacementRecords& records, const Destination& destination, const std::string& name) {
    // A map that would say less than it should is not written at all.
    if (records.Incomplete) return named(MAP_TEXTS.CantWrite, name);
    // On standard output the map starts on a line of its own, after the messages.
    if (name == "-") end_message_line(true);
    // The source and the destination by their names too, whether or not a
    // file stands there now: a map there would be the next build's source
    // or older destination.
    if (name != "-" && !destination.Name.empty() && names_same_entry(name.c_str(), destination.Name.c_str()))
        return named(MAP_TEXTS.IsWritten, name);
    if (name != "-" && !destination.SourceName.empty() &&
        names_same_entry(name.c_str(), destination.SourceName.c_str()))
        return named(MAP_TEXTS.IsInput, name);
    WholeFile file;
    std::string refused = open_whole_file(file, name, MAP_TEXTS, map_rules(destination));
    if (!refused.empty()) return refused;
    std::string text;
    try {
        text = map_is_page(name)   ? placement_map_page(records)
               : map_is_json(name) ? placement_map_json(records)
                                   : placement_map_text(records);
    } catch (const std::bad_alloc&) {
        discard_whole_file(file);
        return named("Out of memory for map", name);
    }
    if (!write_to_whole_file(file, text.data(), text.size())) {
        discard_whole_file(file);
        return whole_file_failure(file);
    }
    return finish_whole_file(file);
}

}  // namespace

bool write_placement_map(const PlacementRecords& records, const Destination& destination, const std::string& name,
                         const char* program) {
    std::string failure = write_map_file(records, destination, name);
    if (failure.empty()) return true;
    std::string line = std::string(program) + ": " + printable(failure) + "\n";
    write_standard_error(line.data(), line.size());
    return false;
}

}  // namespace hc
