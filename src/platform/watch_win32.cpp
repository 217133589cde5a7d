// Watching the files a build read: a change notification on each folder
// that holds them (it tells that something in the folder changed; the
// files' stamps tell whether it was one of them), or the stamps alone,
// looked at in turn.
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_files.h"

namespace hc {

// How often polling looks at every file.
constexpr DWORD POLL_MS = 200;
// WaitForMultipleObjects takes 64 handles: the stop event and 63 folders.
constexpr std::size_t MOST_FOLDERS = MAXIMUM_WAIT_OBJECTS - 1;

struct Watched {
    std::string Name;
    bool Exists = false;
    std::int64_t Size = -1;
    std::int64_t Modified = 0;
};

struct FileWatch {
    bool Polling = false;
    HANDLE Stop = nullptr;                      // set by Ctrl+C while waiting
    std::map<std::string, HANDLE> Folders;      // change notifications, by folder
    std::vector<Watched> Files;
    std::int64_t BuildStart = 0;                // FILETIME units
    bool Pending = false;
};

namespace {

std::int64_t value_of(const FILETIME& time) {
    return static_cast<std::int64_t>(std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
}

Watched looked_at(const std::string& name) {
    Watched file;
    file.Name = name;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return file;
    file.Exists = true;
    file.Size = static_cast<std::int64_t>(std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow);
    file.Modified = value_of(data.ftLastWriteTime);
    return file;
}

bool stamps_changed(FileWatch& watch) {
    bool changed = false;
    for (Watched& file : watch.Files) {
        Watched now = looked_at(file.Name);
        if (now.Exists != file.Exists || now.Size != file.Size || now.Modified != file.Modified) changed = true;
        file = now;
    }
    return changed;
}

std::string folder_part(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
}

constexpr DWORD FOLDER_EVENTS = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES;

// Waits up to ms (INFINITE: no limit); whether a watched file changed. Sets
// stopped on Ctrl+C.
bool wait_once(FileWatch& watch, DWORD ms, bool& stopped) {
    std::vector<HANDLE> handles{watch.Stop};
    if (!watch.Polling)
        for (const auto& [folder, handle] : watch.Folders) handles.push_back(handle);
    const DWORD limit = watch.Polling && (ms == INFINITE || ms > POLL_MS) ? POLL_MS : ms;
    const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, limit);
    if (woken == WAIT_OBJECT_0) {
        stopped = true;
        return false;
    }
    if (woken > WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + handles.size()) {
        FindNextChangeNotification(handles[woken - WAIT_OBJECT_0]);
        return stamps_changed(watch);
    }
    return watch.Polling && stamps_changed(watch);
}

}  // namespace

void FileWatchDeleter::operator()(FileWatch* watch) const {
    for (const auto& [folder, handle] : watch->Folders) FindCloseChangeNotification(handle);
    if (watch->Stop != nullptr) CloseHandle(watch->Stop);
    delete watch;
}

FileWatchPtr start_watching(bool poll) {
    FileWatchPtr watch(new FileWatch);
    watch->Polling = poll;
    watch->Stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (watch->Stop == nullptr) return nullptr;
    return watch;
}

bool watched_by_polling(const FileWatch& watch) { return watch.Polling; }

void mark_build_start(FileWatch& watch) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    watch.BuildStart = value_of(now);
}

void watch_names(FileWatch& watch, const std::vector<std::string>& names) {
    watch.Files.clear();
    for (const std::string& name : names) {
        Watched file = looked_at(name);
        if (file.Exists && file.Modified >= watch.BuildStart) watch.Pending = true;
        watch.Files.push_back(file);
        const std::string folder = folder_part(name);
        if (watch.Polling || watch.Folders.count(folder) != 0) continue;
        if (watch.Folders.size() == MOST_FOLDERS) {
            watch.Polling = true;  // more folders than one wait takes
            continue;
        }
        HANDLE handle = FindFirstChangeNotificationA(folder.c_str(), FALSE, FOLDER_EVENTS);
        if (handle != INVALID_HANDLE_VALUE) watch.Folders[folder] = handle;
    }
}

WatchEnd wait_for_change(FileWatch& watch, int quiet_ms) {
    ResetEvent(watch.Stop);
    set_console_stop(watch.Stop);
    bool stopped = false;
    bool changed = watch.Pending;
    watch.Pending = false;
    while (!changed && !stopped) changed = wait_once(watch, INFINITE, stopped);
    while (!stopped && wait_once(watch, static_cast<DWORD>(quiet_ms), stopped)) {
    }
    set_console_stop(nullptr);
    return stopped ? WatchEnd::Interrupted : WatchEnd::Changed;
}

}  // namespace hc
