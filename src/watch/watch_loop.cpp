#include "watch/watch_loop.h"

#include <algorithm>
#include <string>
#include <vector>

#include "builder/build_driver.h"
#include "diagnostics/diagnostics.h"
#include "files/known_streams.h"
#include "platform/platform.h"
#include "text/printable.h"

namespace hc {
namespace {

void tell(const BuildOptions& options, const std::string& text) {
    const std::string line = std::string(options.ProgramName) + ": " + text + "\n";
    write_standard_error(line.data(), line.size());
}

// Each name once, in the order the build read them.
std::vector<std::string> each_once(const std::vector<std::string>& names) {
    std::vector<std::string> once;
    for (const std::string& name : names)
        if (!name.empty() && std::find(once.begin(), once.end(), name) == once.end()) once.push_back(name);
    return once;
}

}  // namespace

int run_watch(BuildOptions options) {
    FileWatchPtr watch = start_watching(options.Poll);
    if (!watch) return fail(options.ProgramName, "Can't watch the files");
    if (watched_by_polling(*watch) && !options.Poll)
        tell(options, "the system gives no notifications here: watching by the files' sizes and times");
    // Files that did not change since the last build are not encoded again.
    KnownStreams streams;
    streams.MostKeptBytes = WATCH_KEPT_STREAM_BYTES;
    options.Known = &streams;
    for (bool first = true;; first = false) {
        std::vector<std::string> read;
        options.NamesRead = &read;
        mark_build_start(*watch);
        run_build(options);
        const std::vector<std::string> names = each_once(read);
        watch_names(*watch, names);
        if (first) tell(options, "watching " + plural(static_cast<std::int64_t>(names.size()), "file", "files") +
                                     " for changes; Ctrl-C ends");
        if (wait_for_change(*watch, WATCH_QUIET_MS) == WatchEnd::Interrupted) return 0;
    }
}

}  // namespace hc
