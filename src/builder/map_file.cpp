#include "builder/map_file.h"

#include <new>

#include "files/whole_file.h"
#include "placement/map_json.h"
#include "placement/map_page.h"
#include "text/printable.h"

namespace hc {
namespace {


bool write_to_map(void* context, const char* data, std::size_t size) {
    return write_to_whole_file(*static_cast<WholeFile*>(context), data, size);
}

// The map is made only once it may be written, a block at a time; empty
// when it was.
std::string write_map_file(const PlacementRecords& records, const Destination& destination, const std::string& name) {
    // Its rows found no memory during the build, which went on without them.
    if (records.OutOfMemory) return named("Out of memory for map", name);
    // A map that would say less than it should is not written at all.
    if (records.Incomplete) return named(MAP_TEXTS.CantWrite, name);
    // On standard output the map starts on a line of its own, after the messages.
    if (name == "-") end_message_line(true);
    std::string refused = name == "-" ? "" : refused_by_build_names(name, destination, MAP_TEXTS);
    if (!refused.empty()) return refused;
    WholeFile file;
    refused = open_whole_file(file, name, MAP_TEXTS, beside_destination_rules(destination));
    if (!refused.empty()) return refused;
    MapOutput output;
    output.Write = write_to_map;
    output.Context = &file;
    try {
        if (map_is_page(name)) placement_map_page(records, output);
        else if (map_is_json(name)) placement_map_json(records, output);
        else placement_map_text(records, output);
    } catch (const std::bad_alloc&) {
        discard_whole_file(file);
        return named("Out of memory for map", name);
    }
    if (!map_flush(output)) {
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
