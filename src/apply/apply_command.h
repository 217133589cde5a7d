// The players' side: --apply PATCH IN OUT applies a BPS or IPS patch to IN
// and writes the result to OUT, as every file the programs write: whole or
// not at all. A BPS patch names its source by size and CRC-32, so a wrong
// IN is refused before anything is written, and the result is checked
// against the target's CRC-32 before it is put in place.
#pragma once

#include <string>

namespace hc {

struct ApplyRequest {
    std::string Program = "hackcomp";
    std::string Patch;
    std::string Input;
    std::string Output;
    bool Verbose = false;  // -v: one line on what was written
};

// The exit status: 0 when OUT is in place, 1 after a message ("PROGRAM:
// TEXT" on standard error).
int apply_patch_file(const ApplyRequest& request);

}  // namespace hc
