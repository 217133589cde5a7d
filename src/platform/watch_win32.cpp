// Watching the files a build read: ReadDirectoryChangesW on each folder
// that holds them (it tells that something in the folder changed; the
// files' stamps tell whether it was one of them, whatever code page the
// script's names are in), or the stamps alone, looked at in turn.
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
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

// A folder read for its changes: the read under way completes (its event
// set) when something in the folder changed.
struct WatchedFolder {
    HANDLE Folder = INVALID_HANDLE_VALUE;
    OVERLAPPED Reading{};
    alignas(DWORD) unsigned char Changes[8192];
};

struct FileWatch {
    bool Polling = false;
    HANDLE Stop = nullptr;                      // set by Ctrl+C while waiting
    std::map<std::string, std::unique_ptr<WatchedFolder>> Folders;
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

// The folder as CreateFileA opens it: without a separator at its end, but
// for a root ("\\", "C:\\").
std::string folder_part(const std::string& name) {
    const std::size_t slash = name.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    const bool root = slash == 0 || (slash == 2 && name[1] == ':');
    return name.substr(0, root ? slash + 1 : slash);
}

constexpr DWORD FOLDER_EVENTS = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES;

// Starts the next read of the folder's changes.
bool read_changes(WatchedFolder& folder) {
    ResetEvent(folder.Reading.hEvent);
    return ReadDirectoryChangesW(folder.Folder, folder.Changes, sizeof folder.Changes, FALSE, FOLDER_EVENTS, nullptr,
                                 &folder.Reading, nullptr) != 0;
}

void close_folder(WatchedFolder& folder) {
    if (folder.Folder != INVALID_HANDLE_VALUE) {
        CancelIo(folder.Folder);
        DWORD ignored = 0;
        GetOverlappedResult(folder.Folder, &folder.Reading, &ignored, TRUE);
        CloseHandle(folder.Folder);
    }
    if (folder.Reading.hEvent != nullptr) CloseHandle(folder.Reading.hEvent);
}

std::unique_ptr<WatchedFolder> open_folder(const std::string& name) {
    auto folder = std::make_unique<WatchedFolder>();
    folder->Reading.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    folder->Folder = CreateFileA(name.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder->Reading.hEvent == nullptr || folder->Folder == INVALID_HANDLE_VALUE || !read_changes(*folder)) {
        close_folder(*folder);
        return nullptr;
    }
    return folder;
}

// Waits up to ms (INFINITE: no limit); whether a watched file changed. Sets
// stopped on Ctrl+C.
bool wait_once(FileWatch& watch, DWORD ms, bool& stopped) {
    std::vector<HANDLE> handles{watch.Stop};
    std::vector<WatchedFolder*> folders{nullptr};
    if (!watch.Polling)
        for (const auto& [name, folder] : watch.Folders) {
            handles.push_back(folder->Reading.hEvent);
            folders.push_back(folder.get());
        }
    const DWORD limit = watch.Polling && (ms == INFINITE || ms > POLL_MS) ? POLL_MS : ms;
    const DWORD woken = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, limit);
    if (woken == WAIT_OBJECT_0) {
        stopped = true;
        return false;
    }
    if (woken > WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + handles.size()) {
        WatchedFolder& folder = *folders[woken - WAIT_OBJECT_0];
        DWORD got = 0;
        GetOverlappedResult(folder.Folder, &folder.Reading, &got, FALSE);
        // Read again before looking, so that no change falls between.
        if (!read_changes(folder)) watch.Polling = true;
        return stamps_changed(watch);
    }
    return watch.Polling && stamps_changed(watch);
}

}  // namespace

void FileWatchDeleter::operator()(FileWatch* watch) const {
    for (const auto& [name, folder] : watch->Folders) close_folder(*folder);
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
        if (auto opened = open_folder(folder)) watch.Folders[folder] = std::move(opened);
    }
}

WatchEnd wait_for_change(FileWatch& watch, int quiet_ms) {
    ResetEvent(watch.Stop);
    set_console_stop(watch.Stop);
    bool stopped = false;
    bool changed = watch.Pending;
    watch.Pending = false;
    while (!changed && !stopped) changed = wait_once(watch, INFINITE, stopped);
    // Quiet: no further change to a watched file for quiet_ms. Other files of
    // the folders (an editor's temporary file, renamed over the one watched
    // a moment later) wake the wait without ending it.
    ULONGLONG quiet_until = GetTickCount64() + static_cast<ULONGLONG>(quiet_ms);
    for (ULONGLONG now = GetTickCount64(); !stopped && now < quiet_until; now = GetTickCount64()) {
        if (wait_once(watch, static_cast<DWORD>(quiet_until - now), stopped))
            quiet_until = GetTickCount64() + static_cast<ULONGLONG>(quiet_ms);
    }
    set_console_stop(nullptr);
    return stopped ? WatchEnd::Interrupted : WatchEnd::Changed;
}

}  // namespace hc
