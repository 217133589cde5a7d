// A file the programs write whole besides the destination: the placement
// map, the output of --pack and --unpack. It is checked before anything is
// written, written beside its name and put in place only when complete, by
// the platform's one way of writing a file; "-" is standard output.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace hc {

// The texts a kind of file is refused or failed with, each followed by the
// file's name in double quotes.
struct WholeFileTexts {
    const char* NotRegular;
    const char* ReadOnly;
    const char* IsInput;
    const char* IsWritten;
    const char* CantWrite;
};

inline constexpr WholeFileTexts MAP_TEXTS = {
    "Map is not a regular file", "Map is read-only", "Map is a file the build reads",
    "Map is the destination", "Can't write map"};

inline constexpr WholeFileTexts PATCH_TEXTS = {
    "Patch is not a regular file", "Patch is read-only", "Patch is a file the build reads",
    "Patch is the destination", "Can't write patch"};

inline constexpr WholeFileTexts OUTPUT_TEXTS = {
    "Output is not a regular file", "Output is read-only", "Output is the input file",
    "Output is a file the command writes", "Can't write"};

struct WholeFile {
    std::string Name;
    const WholeFileTexts* Texts = &OUTPUT_TEXTS;
    bool ToStandardOutput = false;
    OutputRules Rules;
    OutputFile Output;
};

// Gets the file ready for writing: empty when it is, else the message that
// refuses it (nothing touched). "-" is standard output, refused when it
// leads to one of the rules' files (output appended to a file the run reads).
std::string open_whole_file(WholeFile& file, const std::string& name, const WholeFileTexts& texts,
                            const OutputRules& rules);

// The same checks alone, for a dry run: nothing is made.
std::string check_whole_file(const std::string& name, const WholeFileTexts& texts, const OutputRules& rules);

FileHandle whole_file_handle(const WholeFile& file);

// Writes all count bytes at the file's position; false when any failed.
bool write_to_whole_file(const WholeFile& file, const void* data, std::size_t count);

// Puts the complete file in place: empty when done, else the message that
// tells why not (the target changed meanwhile, or the file could not be put
// there); nothing is left then.
std::string finish_whole_file(WholeFile& file);

// Leaves no trace of the file; an older one stays as it was.
void discard_whole_file(WholeFile& file);

// The failure message: "Can't write map \"NAME\"" and the like.
std::string whole_file_failure(const WholeFile& file);

}  // namespace hc
