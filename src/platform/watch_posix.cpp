// Watching the files a build read: inotify on the folders that hold them
// (an editor often saves by writing a new file and renaming it over the
// old, which a watch on the file itself would miss), or, on other systems
// and with --poll, their stamps looked at in turn.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "platform/posix_files.h"

#if HACKCOMP_LINUX
#include <sys/inotify.h>
#endif

namespace hc {

// How often polling looks at every file: often enough that a save starts a
// build at once to a person, seldom enough to cost nothing while waiting.
constexpr int POLL_MS = 200;

struct Watched {
    std::string Name;
    bool Exists = false;
    std::int64_t Size = -1;
    std::int64_t Modified = 0;
    std::int64_t Changed = 0;
};

struct FileWatch {
    bool Polling = false;
    int Notifications = -1;                           // the inotify descriptor
    std::map<int, std::string> FolderOf;              // by watch descriptor
    std::map<std::string, std::set<std::string>> Leaves;  // by folder: the names watched in it
    std::vector<Watched> Files;
    std::int64_t BuildStart = 0;                      // wall-clock nanoseconds
    bool Pending = false;                             // a change seen, not yet waited out
};

namespace {

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

Watched looked_at(const std::string& name) {
    Watched file;
    file.Name = name;
    struct stat info;
    if (posix_calls().stat(name.c_str(), &info) != 0) return file;
    file.Exists = true;
    file.Size = info.st_size;
    file.Modified = modified_of(info);
    file.Changed = changed_of(info);
    return file;
}

bool differs(const Watched& a, const Watched& b) {
    return a.Exists != b.Exists || a.Size != b.Size || a.Modified != b.Modified || a.Changed != b.Changed;
}

std::string folder_part(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

std::string leaf_part(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Whether any file changed since it was last looked at; looks again.
bool stamps_changed(FileWatch& watch) {
    bool changed = false;
    for (Watched& file : watch.Files) {
        Watched now = looked_at(file.Name);
        if (differs(now, file)) changed = true;
        file = now;
    }
    return changed;
}

#if HACKCOMP_LINUX
constexpr std::uint32_t FOLDER_EVENTS = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_TO |
                                        IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

void watch_folder(FileWatch& watch, const std::string& folder) {
    const int descriptor = inotify_add_watch(watch.Notifications, folder.c_str(), FOLDER_EVENTS);
    if (descriptor >= 0) watch.FolderOf[descriptor] = folder;
    // A folder that does not exist yet cannot be watched: its file is
    // still looked at by its stamp when the build starts again.
}

// Reads the events waiting; whether one concerns a watched name.
bool read_events(FileWatch& watch) {
    alignas(inotify_event) char buffer[16384];
    bool relevant = false;
    for (;;) {
        const ssize_t got = posix_calls().read(watch.Notifications, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                relevant = true;
                continue;
            }
            const auto folder = watch.FolderOf.find(event->wd);
            if (folder == watch.FolderOf.end() || event->len == 0) continue;
            const auto& leaves = watch.Leaves[folder->second];
            if (leaves.count(event->name) != 0) relevant = true;
        }
    }
    return relevant;
}
#endif

// While waiting, the signals that end the process only ask the wait to end:
// between builds there is nothing to clean up, and the status is 0.
volatile std::sig_atomic_t stop_asked = 0;
void ask_to_stop(int) { stop_asked = 1; }

constexpr int STOPPING[] = {SIGINT, SIGTERM, SIGHUP};

class StopsAsked {
public:
    StopsAsked() {
        sigset_t stopping;
        sigemptyset(&stopping);
        for (int signal_number : STOPPING) sigaddset(&stopping, signal_number);
        sigprocmask(SIG_BLOCK, &stopping, &Before);
        Unblocked = Before;
        for (int signal_number : STOPPING) sigdelset(&Unblocked, signal_number);
        struct sigaction asking {};
        asking.sa_handler = ask_to_stop;
        sigemptyset(&asking.sa_mask);
        for (std::size_t i = 0; i < std::size(STOPPING); ++i) sigaction(STOPPING[i], &asking, &Handlers[i]);
    }
    ~StopsAsked() {
        for (std::size_t i = 0; i < std::size(STOPPING); ++i) sigaction(STOPPING[i], &Handlers[i], nullptr);
        sigprocmask(SIG_SETMASK, &Before, nullptr);
    }
    StopsAsked(const StopsAsked&) = delete;
    StopsAsked& operator=(const StopsAsked&) = delete;

    // The mask under which a wait may be interrupted.
    const sigset_t* while_waiting() const { return &Unblocked; }

private:
    sigset_t Before{};
    sigset_t Unblocked{};
    struct sigaction Handlers[std::size(STOPPING)] {};
};

// Waits up to ms (-1: no limit) for notifications; whether they brought a
// relevant change.
bool wait_once(FileWatch& watch, const StopsAsked& stops, int ms) {
    timespec limit{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    const bool notified = !watch.Polling && watch.Notifications >= 0;
    if (watch.Polling && (ms < 0 || ms > POLL_MS)) limit = timespec{0, POLL_MS * 1000000L};
    fd_set readable;
    FD_ZERO(&readable);
    if (notified) FD_SET(watch.Notifications, &readable);
    // pselect: the stopping signals are let in only while it waits.
    const int ready = pselect(notified ? watch.Notifications + 1 : 0, notified ? &readable : nullptr, nullptr, nullptr,
                              ms < 0 && notified ? nullptr : &limit, stops.while_waiting());
    if (ready < 0) return false;  // a signal: the caller looks at stop_asked
#if HACKCOMP_LINUX
    if (notified) return ready > 0 && read_events(watch);
#endif
    return stamps_changed(watch);
}

}  // namespace

void FileWatchDeleter::operator()(FileWatch* watch) const {
    if (watch->Notifications >= 0) posix_calls().close(watch->Notifications);
    delete watch;
}

FileWatchPtr start_watching(bool poll) {
    FileWatchPtr watch(new FileWatch);
    watch->Polling = true;
#if HACKCOMP_LINUX
    if (!poll) {
        watch->Notifications = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        watch->Polling = watch->Notifications < 0;
    }
#else
    (void)poll;
#endif
    return watch;
}

bool watched_by_polling(const FileWatch& watch) { return watch.Polling; }

void mark_build_start(FileWatch& watch) { watch.BuildStart = now_ns(); }

void watch_names(FileWatch& watch, const std::vector<std::string>& names) {
    watch.Files.clear();
    watch.Leaves.clear();
    for (const std::string& name : names) {
        Watched file = looked_at(name);
        // Changed while the build ran: the build may have read it before.
        if (file.Exists && (file.Modified >= watch.BuildStart || file.Changed >= watch.BuildStart)) watch.Pending = true;
        watch.Files.push_back(file);
        watch.Leaves[folder_part(name)].insert(leaf_part(name));
    }
#if HACKCOMP_LINUX
    if (!watch.Polling) {
        std::set<std::string> watched;
        for (const auto& [descriptor, folder] : watch.FolderOf) watched.insert(folder);
        for (const auto& [folder, leaves] : watch.Leaves)
            if (watched.count(folder) == 0) watch_folder(watch, folder);
    }
#endif
}

WatchEnd wait_for_change(FileWatch& watch, int quiet_ms) {
    StopsAsked stops;
    stop_asked = 0;
    bool changed = watch.Pending;
    watch.Pending = false;
    // A change made while the build ran is queued: it is waited out too.
    while (!changed) {
        changed = wait_once(watch, stops, -1);
        if (stop_asked) return WatchEnd::Interrupted;
    }
    // Quiet: no further change to a watched file for quiet_ms. Other files of
    // the folders (an editor's temporary file, renamed over the one watched
    // a moment later) wake the wait without ending it.
    std::int64_t quiet_until = monotonic_ms() + quiet_ms;
    for (std::int64_t left = quiet_ms; left > 0; left = quiet_until - monotonic_ms()) {
        const bool more = wait_once(watch, stops, static_cast<int>(left));
        if (stop_asked) return WatchEnd::Interrupted;
        if (more) quiet_until = monotonic_ms() + quiet_ms;
    }
    if (!watch.Polling) stamps_changed(watch);  // the stamps as the next build finds them
    return WatchEnd::Changed;
}

}  // namespace hc
