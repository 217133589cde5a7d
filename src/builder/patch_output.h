// The patch a build writes when asked (--patch FILE.bps or FILE.ips): from
// the source, as it was copied, to the destination the build made. Written
// as every file the programs write, never over a file the build read or
// the destination; refused, with a message on standard error, after a build
// that reported an error, and where there is no untouched source to patch
// from.
#pragma once

#include <set>
#include <string>

#include "builder/destination.h"

namespace hc {

struct PatchAsked {
    std::string File;
    const char* Program = "hackcomp";
    bool DryRun = false;
    bool BuildFailed = false;    // a message was reported
    bool SourceCopied = false;   // the source was copied over the destination, or (dry run) would be
    // What the copy held before any command wrote (a real build): the
    // patch's source side must be it, or the source changed since.
    std::int64_t CopiedSize = -1;  // -1: not known
    std::uint32_t CopiedCrc = 0;
};

// Writes the patch, or in a dry run checks where it would go; false after a
// message on standard error. told is the line (without its end) -v says of
// it: its name, format, size and CRC-32, or what a dry run would write.
bool write_build_patch(const PatchAsked& asked, const Destination& destination, std::string& told);

}  // namespace hc
