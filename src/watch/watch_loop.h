// --watch: the edit, build, try loop without the build by hand. Builds,
// then watches conf.txt, the source and every data file the build read,
// and builds again when one of them changes, until Ctrl-C.
#pragma once

#include "builder/build_options.h"

namespace hc {

// How long the files must stay quiet after a change before the build
// starts: an editor saving several files makes one build.
inline constexpr int WATCH_QUIET_MS = 100;

// Returns 0 when Ctrl-C came between builds (one during a build ends the
// process as it ends any build), 1 when the files cannot be watched.
int run_watch(BuildOptions options);

}  // namespace hc
