#include "fault_walk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_calls.h"

namespace hc::test {
namespace {

const char* const CALL_NAMES[CALL_COUNT] = {
    "open",   "openat", "fcntl",  "fstat",     "fstatat", "stat",     "lstat",     "readlink",
    "read",   "write",  "lseek",  "copy_file_range", "ftruncate", "fchmod", "fchown", "linkat",
    "renameat", "unlinkat", "close", "faccessat", "chdir", "dup2",    "isatty",    "allocation",
};

struct Walk {
    bool Active = false;
    std::thread::id Own;               // the thread that made the walk
    FaultPlan Plan;
    FaultRecord Record;
    bool (*Written)(const std::string&) = nullptr;
    std::string FileToMark;
    std::map<int, std::string> Names;  // open descriptors and the names they were opened by
    int FullFile = -1;                 // a descriptor whose disk is full
};

Walk walk;
// Workers make calls beside the build: the walk's records have a lock. The
// walk's own bookkeeping allocates under it, which is never counted.
std::recursive_mutex walk_lock;
thread_local bool inside_walk = false;
std::atomic<bool> allocations_watched{false};

struct WalkHeld {
    WalkHeld() : Lock(walk_lock), Was(inside_walk) { inside_walk = true; }
    ~WalkHeld() { inside_walk = Was; }
    std::lock_guard<std::recursive_mutex> Lock;
    bool Was;
};

const PosixCalls& real() { return system_posix_calls(); }

std::string name_of(int fd) {
    if (fd == STDOUT_FILENO) return "<standard output>";
    if (fd == STDERR_FILENO) return "<standard error>";
    auto found = walk.Names.find(fd);
    return found == walk.Names.end() ? "" : found->second;
}

// Counts one call on a file; true when this is the one to go wrong. A walk
// of the workers counts theirs alone.
bool fires(Call call, const std::string& name) {
    WalkHeld held;
    if (!walk.Active || (walk.Plan.Workers && std::this_thread::get_id() == walk.Own)) return false;
    FaultRecord& record = walk.Record;
    int index = record.CallsMade++;
    if (record.FirstCallOn < 0 && !walk.FileToMark.empty() && name == walk.FileToMark) record.FirstCallOn = index;
    int count = ++record.Calls[static_cast<std::size_t>(call)];
    if (record.Fired || walk.Plan.Nth == 0 || walk.Plan.Kind != call || count != walk.Plan.Nth) return false;
    record.Fired = true;
    record.FiredAt = index;
    record.FiredFile = name;
    for (const auto& [fd, open] : walk.Names) record.OpenWhenFired.push_back(open);
    return true;
}

bool fires_on(Call call, int fd) {
    std::string name;
    {
        WalkHeld held;
        name = name_of(fd);
    }
    return fires(call, name);
}

void note_moved(int fd, ssize_t count) {
    WalkHeld held;
    if (walk.Record.Fired && walk.Record.FirstCallOn < 0 && count > 0 && walk.Written != nullptr &&
        walk.Written(name_of(fd)))
        ++walk.Record.WritesAfterFault;
}

template <typename Result>
Result fail_with(int error) {
    errno = error;
    return static_cast<Result>(-1);
}

int error_of(Fault fault) {
    switch (fault) {
        case Fault::NotSupported: return EOPNOTSUPP;
        case Fault::Denied: return EACCES;
        default: return EIO;
    }
}

// Half of what the call could move: of the bytes asked for, and for an input
// of the bytes left in it, so that the result really falls short.
std::size_t half_of(int in, std::size_t count) {
    struct stat info;
    off_t position = in >= 0 ? real().lseek(in, 0, SEEK_CUR) : -1;
    if (in >= 0 && real().fstat(in, &info) == 0 && S_ISREG(info.st_mode) && position >= 0 &&
        info.st_size - position < static_cast<off_t>(count))
        count = static_cast<std::size_t>(info.st_size - position);
    return count / 2;
}

int fake_open(const char* name, int flags, mode_t mode) {
    if (fires(Call::Open, name)) return fail_with<int>(error_of(walk.Plan.Way));
    int fd = real().open(name, flags, mode);
    // An unnamed file is opened by its folder's name.
    WalkHeld held;
    if (fd >= 0) walk.Names[fd] = (flags & O_TMPFILE) == O_TMPFILE ? std::string(name) + "/<unnamed>" : name;
    return fd;
}

// A name in a folder held open, as the walk shows it: the folder's name and
// the name in it.
std::string name_at(int folder, const char* name) {
    if (folder == AT_FDCWD) return name;
    std::string base;
    {
        WalkHeld held;
        base = name_of(folder);
    }
    return base.empty() || base == "." ? std::string(name) : base + "/" + name;
}

int fake_openat(int folder, const char* name, int flags, mode_t mode) {
    const std::string named = name_at(folder, name);
    if (fires(Call::Openat, named)) return fail_with<int>(error_of(walk.Plan.Way));
    int fd = real().openat(folder, name, flags, mode);
    WalkHeld held;
    if (fd >= 0) walk.Names[fd] = (flags & O_TMPFILE) == O_TMPFILE ? named + "/<unnamed>" : named;
    return fd;
}

int fake_fstatat(int folder, const char* name, struct stat* info, int flags) {
    if (fires(Call::Fstatat, name_at(folder, name))) return fail_with<int>(EIO);
    return real().fstatat(folder, name, info, flags);
}

int fake_fcntl(int fd, int command, int argument) {
    if (fires_on(Call::Fcntl, fd)) return fail_with<int>(EIO);
    return real().fcntl(fd, command, argument);
}

int fake_fstat(int fd, struct stat* info) {
    if (fires_on(Call::Fstat, fd)) return fail_with<int>(EIO);
    return real().fstat(fd, info);
}

int fake_stat(const char* name, struct stat* info) {
    if (fires(Call::Stat, name)) return fail_with<int>(EIO);
    return real().stat(name, info);
}

int fake_lstat(const char* name, struct stat* info) {
    if (fires(Call::Lstat, name)) return fail_with<int>(EIO);
    return real().lstat(name, info);
}

ssize_t fake_readlink(const char* name, char* buffer, size_t size) {
    if (fires(Call::Readlink, name)) return fail_with<ssize_t>(EIO);
    return real().readlink(name, buffer, size);
}

ssize_t fake_read(int fd, void* buffer, size_t count) {
    if (fires_on(Call::Read, fd)) {
        if (walk.Plan.Way == Fault::Fail) return fail_with<ssize_t>(EIO);
        count = std::max<std::size_t>(1, half_of(fd, count));
    }
    return real().read(fd, buffer, count);
}

bool disk_full(int fd) {
    WalkHeld held;
    return fd == walk.FullFile;
}

void fill_disk(int fd) {
    WalkHeld held;
    walk.FullFile = fd;
}

ssize_t fake_write(int fd, const void* data, size_t count) {
    if (disk_full(fd)) return fail_with<ssize_t>(ENOSPC);
    if (fires_on(Call::Write, fd)) {
        if (walk.Plan.Way == Fault::Fail) return fail_with<ssize_t>(EIO);
        if (walk.Plan.Way == Fault::Full) fill_disk(fd);
        std::size_t part = half_of(-1, count);
        if (part == 0)
            return walk.Plan.Way == Fault::Full ? fail_with<ssize_t>(ENOSPC) : real().write(fd, data, count);
        return real().write(fd, data, part);
    }
    ssize_t written = real().write(fd, data, count);
    note_moved(fd, written);
    return written;
}

off_t fake_lseek(int fd, off_t offset, int whence) {
    if (fires_on(Call::Lseek, fd)) return fail_with<off_t>(EIO);
    return real().lseek(fd, offset, whence);
}

ssize_t fake_copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t count,
                             unsigned flags) {
    if (disk_full(out)) return fail_with<ssize_t>(ENOSPC);
    if (fires_on(Call::CopyRange, out)) {
        switch (walk.Plan.Way) {
            case Fault::Fail: return fail_with<ssize_t>(EIO);
            case Fault::CrossDevice: return fail_with<ssize_t>(EXDEV);
            case Fault::NotSupported: return fail_with<ssize_t>(ENOSYS);
            case Fault::Full: fill_disk(out); break;
            default: break;
        }
        std::size_t part = half_of(in, count);
        // At the end of the input there is nothing left for a full disk to refuse.
        if (part == 0 && walk.Plan.Way == Fault::Full) {
            WalkHeld held;
            walk.Record.Missed = true;
            walk.FullFile = -1;
        }
        return real().copy_file_range(in, in_offset, out, out_offset, std::max<std::size_t>(part, 1), flags);
    }
    ssize_t moved = real().copy_file_range(in, in_offset, out, out_offset, count, flags);
    note_moved(out, moved);
    return moved;
}

int fake_ftruncate(int fd, off_t size) {
    if (fires_on(Call::Ftruncate, fd)) return fail_with<int>(EIO);
    return real().ftruncate(fd, size);
}

int fake_fchmod(int fd, mode_t mode) {
    if (fires_on(Call::Fchmod, fd)) return fail_with<int>(EIO);
    return real().fchmod(fd, mode);
}

int fake_fchown(int fd, uid_t owner, gid_t group) {
    if (fires_on(Call::Fchown, fd)) return fail_with<int>(EPERM);
    return real().fchown(fd, owner, group);
}

int fake_linkat(int old_folder, const char* old_name, int new_folder, const char* new_name, int flags) {
    if (fires(Call::Linkat, name_at(new_folder, new_name))) return fail_with<int>(EIO);
    return real().linkat(old_folder, old_name, new_folder, new_name, flags);
}

int fake_renameat(int from_folder, const char* from, int to_folder, const char* to) {
    if (fires(Call::Renameat, name_at(to_folder, to))) return fail_with<int>(EIO);
    return real().renameat(from_folder, from, to_folder, to);
}

int fake_unlinkat(int folder, const char* name, int flags) {
    if (fires(Call::Unlinkat, name_at(folder, name))) return fail_with<int>(EIO);
    return real().unlinkat(folder, name, flags);
}

int fake_close(int fd) {
    bool fails = fires_on(Call::Close, fd);
    {
        WalkHeld held;
        walk.Names.erase(fd);
        if (fd == walk.FullFile) walk.FullFile = -1;
    }
    int closed = real().close(fd);  // a failing close still releases the descriptor
    return fails ? fail_with<int>(EIO) : closed;
}

int fake_faccessat(int folder, const char* name, int mode, int flags) {
    if (fires(Call::Faccessat, name)) return fail_with<int>(EIO);
    return real().faccessat(folder, name, mode, flags);
}

int fake_chdir(const char* folder) {
    if (fires(Call::Chdir, folder)) return fail_with<int>(EIO);
    return real().chdir(folder);
}

int fake_dup2(int fd, int new_fd) {
    if (fires_on(Call::Dup2, fd)) return fail_with<int>(EIO);
    return real().dup2(fd, new_fd);
}

int fake_isatty(int fd) {
    if (fires_on(Call::Isatty, fd)) return fail_with<int>(EIO) + 1;  // 0: not a terminal
    return real().isatty(fd);
}

const PosixCalls FAKE_CALLS = {
    fake_open,      fake_openat,   fake_fcntl,    fake_fstat,     fake_fstatat,  fake_stat,
    fake_lstat,     fake_readlink, fake_read,     fake_write,     fake_lseek,    fake_copy_file_range,
    fake_ftruncate, fake_fchmod,   fake_fchown,   fake_linkat,    fake_renameat, fake_unlinkat,
    fake_close,     fake_faccessat, fake_chdir,   fake_dup2,      fake_isatty,
};

}  // namespace

const char* call_name(Call call) { return CALL_NAMES[static_cast<std::size_t>(call)]; }

const char* fault_name(Fault fault) {
    switch (fault) {
        case Fault::Fail: return "fails";
        case Fault::Short: return "falls short";
        case Fault::Full: return "fills the disk";
        case Fault::CrossDevice: return "EXDEV";
        case Fault::NotSupported: return "is not supported";
        case Fault::Denied: return "is denied";
    }
    return "?";
}

std::vector<Fault> faults_of(Call call) {
    switch (call) {
        case Call::Read: return {Fault::Fail, Fault::Short};
        case Call::Write: return {Fault::Fail, Fault::Short, Fault::Full};
        case Call::CopyRange:
            return {Fault::Fail, Fault::Short, Fault::Full, Fault::CrossDevice, Fault::NotSupported};
        case Call::Open:
        case Call::Openat: return {Fault::Fail, Fault::NotSupported, Fault::Denied};
        default: return {Fault::Fail};
    }
}

FaultyCalls::FaultyCalls(const FaultPlan& plan, bool (*written)(const std::string& name),
                         const std::string& file_to_mark) {
    WalkHeld held;
    walk = Walk{};
    walk.Plan = plan;
    walk.Written = written;
    walk.FileToMark = file_to_mark;
    walk.Own = std::this_thread::get_id();
    walk.Active = true;
    posix_calls() = FAKE_CALLS;
}

FaultyCalls::~FaultyCalls() {
    posix_calls() = system_posix_calls();
    allocations_watched = false;
    WalkHeld held;
    walk.Active = false;
}

const FaultRecord& FaultyCalls::record() const { return walk.Record; }

void watch_allocations(bool on) { allocations_watched = on; }

std::vector<FaultPlan> every_fault(const FaultRecord& clean, bool workers) {
    std::vector<FaultPlan> plans;
    for (std::size_t k = 0; k < CALL_COUNT; ++k) {
        Call call = static_cast<Call>(k);
        for (Fault fault : faults_of(call))
            for (int nth = 1; nth <= clean.Calls[k]; ++nth) plans.push_back({call, fault, nth, workers});
    }
    return plans;
}

std::string describe(const FaultPlan& plan, const FaultRecord& record) {
    return std::string(call_name(plan.Kind)) + " call " + std::to_string(plan.Nth) + " " + fault_name(plan.Way) +
           " on \"" + record.FiredFile + "\"";
}

std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace hc::test

// The program's allocations, counted and made to fail while watched. An
// allocation the walk itself makes is never counted.
namespace {

bool allocation_fails(std::size_t size) {
    using namespace hc::test;
    if (size < WATCHED_ALLOCATION || !allocations_watched.load(std::memory_order_relaxed) || inside_walk)
        return false;
    return fires(Call::Allocate, MEMORY);
}

void* allocate(std::size_t size) {
    if (allocation_fails(size)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// These are the allocation functions themselves, over malloc and free:
// GCC's check that memory from new is not freed by free does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    void* memory = allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
