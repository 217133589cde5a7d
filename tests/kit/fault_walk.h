// A fault walk over the POSIX body's table of system calls, and over the
// program's larger allocations: the Nth call of a kind fails, or falls short,
// or fills the disk, or the Nth allocation of at least WATCHED_ALLOCATION
// bytes finds no memory, while a run goes on as usual. A walk first runs
// clean to count the calls of each kind, then once for every call of every
// kind and every way it can go wrong, and checks what the user sees: the
// messages, the exit status, the files left. A walk may watch the workers
// alone (the threads besides the one that made it), whose failures the
// build must hide.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace hc::test {

enum class Call {
    Open, Openat, Fcntl, Fstat, Fstatat, Stat, Lstat, Readlink, Read, Write, Lseek, CopyRange, Ftruncate,
    Fchmod, Fchown, Linkat, Renameat, Unlinkat, Close, Faccessat, Chdir, Dup2, Isatty,
    Allocate,  // an allocation of at least WATCHED_ALLOCATION bytes, while allocations are watched
};
inline constexpr std::size_t CALL_COUNT = 24;
inline constexpr std::size_t WATCHED_ALLOCATION = 4096;
// What an allocation that fails worked on, as a file name.
inline constexpr const char* MEMORY = "<memory>";
const char* call_name(Call call);

// How the chosen call goes wrong.
enum class Fault {
    Fail,          // fails with EIO
    Short,         // moves half of what it was asked (at least one byte)
    Full,          // writes half, then every later write to that file fails with ENOSPC
    CrossDevice,   // copy_file_range: EXDEV, as between two filesystems
    NotSupported,  // copy_file_range: ENOSYS, as on an older kernel; open: EOPNOTSUPP, as for O_TMPFILE
    Denied,        // open: EACCES, as in a folder the user may not write
};
const char* fault_name(Fault fault);

// The ways each kind of call is made to go wrong.
std::vector<Fault> faults_of(Call call);

struct FaultPlan {
    Call Kind = Call::Open;
    Fault Way = Fault::Fail;
    int Nth = 0;  // 0: nothing goes wrong, the calls are only counted
    bool Workers = false;  // only the calls of other threads than the walk's own count and fail
};

// What one run did, as the walk saw it.
struct FaultRecord {
    std::array<int, CALL_COUNT> Calls{};
    int CallsMade = 0;          // of every kind, in order
    bool Fired = false;
    int FiredAt = 0;            // the index of the failing call among CallsMade
    std::string FiredFile;      // the name of the file it worked on ("" for none)
    std::vector<std::string> OpenWhenFired;  // the names of the files then open
    // Bytes-moving calls on written files after it, up to the first call on
    // FileToMark (a file written after the run proper, as the map is).
    int WritesAfterFault = 0;
    bool Missed = false;        // it came where it could do nothing (a full disk at the end of the input)
    int FirstCallOn = -1;       // the index of the first call naming FileToMark
};

// Swaps the counting, failing calls into the table for its life and puts
// the system's back after. written(name) tells which files the run writes,
// so that writes after the fault are seen. One at a time.
class FaultyCalls {
  public:
    FaultyCalls(const FaultPlan& plan, bool (*written)(const std::string& name),
                const std::string& file_to_mark = "");
    ~FaultyCalls();
    FaultyCalls(const FaultyCalls&) = delete;
    FaultyCalls& operator=(const FaultyCalls&) = delete;
    const FaultRecord& record() const;
};

// Allocations are counted and made to fail only while watched: around the
// program's own work, not the test's.
void watch_allocations(bool on);

// Every plan of a walk, from the calls a clean run made.
std::vector<FaultPlan> every_fault(const FaultRecord& clean, bool workers = false);

// "write call 3 fails on \"out.bin\"", for the failure messages of tests.
std::string describe(const FaultPlan& plan, const FaultRecord& record);

// The names in the current folder.
std::vector<std::string> folder_names();

}  // namespace hc::test
