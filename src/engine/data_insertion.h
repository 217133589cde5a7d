// D: places a whole data file into the destination, raw or as an LZSS
// stream (optionally behind its 2-byte length), and records where it went.
#pragma once

#include "engine/hack_build.h"

namespace hc {

Outcome insert_data(HackBuild& build);

}  // namespace hc
