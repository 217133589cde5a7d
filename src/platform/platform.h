// What the programs need of the operating system. One POSIX body and one
// Win32 body implement it; the rest of the program includes no system header.
#pragma once

#include <cstddef>
#include <compare>
#include <memory>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hc {

// A file handle as the operating system gives it (a descriptor or a HANDLE).
using FileHandle = std::intptr_t;
inline constexpr FileHandle INVALID_FILE = -1;

// Makes the process safe to run however it was started: the standard
// descriptors open, a closed pipe or a file size limit a failing write rather
// than a fatal signal, and every signal or console event that ends the
// process removing a temporary file it has named. Called once, before
// anything else.
void prepare_process();

// Which file a name leads to: device and inode on POSIX, volume serial and
// file index on Windows. Two names, hard links included, lead to one file
// when their ids are equal.
struct FileId {
    std::uint64_t Device = 0;
    std::uint64_t Index = 0;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

bool identify_file(FileHandle file, FileId& id);

// What changes whenever a file is written: which file it is, its size, and
// the times of its last change, to the full resolution the system keeps
// (data and status changes on POSIX, last write and change on Windows).
// Different stamps mean the file changed; equal ones do not prove it did
// not: a file rewritten at the same size within the resolution of its
// times (a second on some file systems) keeps its stamp. Compare the bytes
// where that matters.
struct FileStamp {
    FileId Id;
    std::int64_t Size = -1;
    std::int64_t Modified = 0;
    std::int64_t Changed = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

bool stamp_file(FileHandle file, FileStamp& stamp);

// Through symbolic links; false when nothing exists under the name.
bool identify_name(const char* name, FileId& id);

// Whether two names lead, through symbolic links, to one entry of one folder
// (which need not exist yet): where a file made under either name would go.
bool names_same_entry(const char* a, const char* b);

// The names of a folder's entries ("" for the current folder), "." and
// ".." among them; none when it cannot be read.
std::vector<std::string> folder_entries(const std::string& folder);

// --- Files changed in place and files read

// Opens an existing regular file for writing, neither creating nor truncating
// it, positioned at 0; other processes may read it meanwhile. Anything but a
// regular file (a FIFO, a device, a folder) is refused without waiting.
FileHandle open_for_write(const char* name);

// Opens an existing regular file for reading; anything else is refused
// without waiting, and a read that would wait fails instead. A file that this
// process holds open for writing cannot be opened (as the share modes rule it
// on Windows).
FileHandle open_for_read(const char* name);

// Sets the absolute position of the next read or write.
bool set_position(FileHandle file, std::int64_t position);

// Reads up to count bytes; returns how many were read (0 at the end of the
// file) or -1 when the read failed.
std::int32_t read_bytes(FileHandle file, void* buffer, std::int32_t count);

// Writes all count bytes at the current position; false when any byte could
// not be written.
bool write_bytes(FileHandle file, const void* data, std::int32_t count);

struct CopyResult {
    std::int64_t Copied = 0;
    bool ReadFailed = false;
    bool WriteFailed = false;
};

// Copies from the current position of one file to the current position of
// another, up to limit bytes or the end of the input, by the fastest means
// the system offers. Only bytes read are written: the output grows by no more
// than what was copied.
CopyResult copy_bytes(FileHandle from, FileHandle to, std::int64_t limit);

bool close_file(FileHandle file);

// A file handle that closes itself on every way out of its scope, an
// exception's included. close() closes it early and says whether that
// worked: for a file written, a failed close is a failed write.
struct OwnedFile {
    FileHandle Handle = INVALID_FILE;

    OwnedFile() = default;
    explicit OwnedFile(FileHandle handle) : Handle(handle) {}
    OwnedFile(OwnedFile&& other) noexcept : Handle(other.Handle) { other.Handle = INVALID_FILE; }
    OwnedFile& operator=(OwnedFile&& other) noexcept {
        if (this != &other) {
            close();
            Handle = other.Handle;
            other.Handle = INVALID_FILE;
        }
        return *this;
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile() { close(); }

    bool is_open() const { return Handle != INVALID_FILE; }
    FileHandle get() const { return Handle; }
    // True when there was nothing to close, or the close succeeded.
    bool close() {
        if (Handle == INVALID_FILE) return true;
        const FileHandle closing = Handle;
        Handle = INVALID_FILE;
        return close_file(closing);
    }
};

// Sets the length of a file open for writing: cut, or grown with zero bytes.
bool resize_file(FileHandle file, std::int64_t size);

// The size of an open file in bytes, or -1 when it cannot be learnt.
std::int64_t file_size(FileHandle file);

// --- Files written whole: the start-up copy, the map, the patch, the
// output of --pack, --unpack and --apply. Every one is written by the same
// steps and rules:
//   check_output  whether the name may take a new file (touches nothing);
//   create_output the new file, open for writing and reading, without a name
//                 where the system allows, else under a short temporary name
//                 beside the target that any signal ending the process removes;
//   finish_output the target checked again, its permissions, then the new
//                 file put in its place at once;
//   abandon_output nothing of it left.
// On POSIX systems the target's folder is held open from the check to the
// end and every step works relative to it: a temporary name is short
// however long the target's path, and the folder cannot be swapped between
// the check and the rename.

// Why a name may not take a new file.
enum class OutputCheck {
    Ready,       // a regular file the user may write, or no file and a folder that takes one
    NotRegular,  // a folder, a device, a FIFO or a socket
    ReadOnly,    // a file the user may not write
    IsInput,     // one of OutputRules::Inputs
    IsWritten,   // one of OutputRules::Written
    NoPlace,     // no file and none can be made there: no such folder, links that lead nowhere
};

struct OutputRules {
    std::vector<FileId> Inputs;   // files the run reads
    std::vector<FileId> Written;  // files the run changes in place
    // For the start-up copy: where the folder takes no new file, the
    // existing target itself is rewritten, as CopyFileA does.
    bool InPlaceAllowed = false;
};

// One file being written whole. File is where its bytes go; the rest is the
// platform's.
struct OutputFile {
    FileHandle File = INVALID_FILE;
    std::string Target;       // the name the links lead to
    std::string Leaf;         // its last part, the name in Folder
    std::intptr_t Folder = -1;  // POSIX: the target's folder, held open
    std::string Temporary;    // the temporary's name (in Folder on POSIX), while it has one
    bool TargetExists = false;
    bool InPlace = false;     // the target itself, rewritten
    FileHandle Existing = INVALID_FILE;  // the target, opened to learn it may be written
    std::uint32_t Mode = 0;   // the permission bits it takes
};

OutputCheck check_output(const char* name, const OutputRules& rules, OutputFile& output);
bool create_output(OutputFile& output, const OutputRules& rules);
// The target is checked again first: what stands under its name now may
// have changed since check_output (a FIFO put in its place, say). Ready when
// the file is in place; otherwise the reason (NoPlace for a failure to put
// it there), the new file gone and the target untouched.
OutputCheck finish_output(OutputFile& output, const OutputRules& rules);
void abandon_output(OutputFile& output);

// The file standard output leads to, when it is a regular file (output
// redirected into one); false otherwise. A run must not write into a file
// it reads through it.
bool identify_standard_output(FileId& id);

enum class CopyOutcome {
    Copied,     // in a dry run: would be copied
    NotCopied,  // nothing touched: no readable regular source, or the destination is the source
    Refused,    // nothing touched: the destination may not take the copy (check_output's reasons)
    Failed,     // the source was read but the copy could not be made; an older destination stays as it was
};

// The start-up copy of source over destination, by the steps above. A dry
// run answers by the same checks and touches nothing. A refused copy says
// why in refusal (NoPlace: the folder takes no new file).
CopyOutcome copy_file(const char* source, const char* destination, const OutputRules& rules, bool dry_run,
                      OutputCheck& refusal);

// --- Watching the files a build read (--watch)

// The files a build read, watched for a change: by the system's
// notifications (inotify, change notifications on Windows), or by looking
// at their sizes and times in turn (poll: where notifications are missing,
// as on network drives).
struct FileWatch;
struct FileWatchDeleter {
    void operator()(FileWatch* watch) const;
};
using FileWatchPtr = std::unique_ptr<FileWatch, FileWatchDeleter>;

// Null when not even polling can be set up. Notifications asked for but
// missing leave it polling: watched_by_polling says so.
FileWatchPtr start_watching(bool poll);
bool watched_by_polling(const FileWatch& watch);

// Called before each build: a file that changes from here on, during the
// build included, is a change the next wait sees.
void mark_build_start(FileWatch& watch);

// The names to watch from now on, as the build used them; a name with no
// file behind it is watched for the file's coming.
void watch_names(FileWatch& watch, const std::vector<std::string>& names);

enum class WatchEnd { Changed, Interrupted };

// Waits until a watched file changed and then until quiet_ms have passed
// without another change (an editor saving several files makes one
// change); Interrupted by Ctrl-C (SIGINT, SIGTERM, SIGHUP) meanwhile.
WatchEnd wait_for_change(FileWatch& watch, int quiet_ms);

// --- Threads, for encoding data files ahead of the build

// The cores this process may run on (its affinity), at least 1.
int usable_cores();

// A thread running body; joined before what body uses goes. stack_bytes:
// the stack it reserves, or 0 for the system's default.
struct Thread {
    std::intptr_t Handle = 0;
};
bool start_thread(Thread& thread, std::function<void()> body, std::size_t stack_bytes = 0);

// The stack of a thread that encodes (a worker, a piece): its deepest frames
// take tens of KiB. Linux's default of 8 MiB a thread would take, under a
// limit of address space, what the build itself needs: eight workers would
// reserve 64 MiB.
inline constexpr std::size_t ENCODING_STACK = std::size_t{1} << 20;
void join_thread(Thread& thread);

// A lock with one condition to wait on, for the queue between the build and
// its workers: enter and leave around every touch of what it guards, wait
// (inside) until another thread wakes all waiters.
struct Monitor;
struct MonitorDeleter {
    void operator()(Monitor* monitor) const;
};
using MonitorPtr = std::unique_ptr<Monitor, MonitorDeleter>;
MonitorPtr make_monitor();
void enter(Monitor& monitor);
void leave(Monitor& monitor);
void wait_in(Monitor& monitor);
void wake_all(Monitor& monitor);

// The monitor entered for a scope, and left on every way out of it.
struct MonitorLock {
    explicit MonitorLock(Monitor& monitor) : Entered(monitor) { enter(monitor); }
    ~MonitorLock() { leave(Entered); }
    MonitorLock(const MonitorLock&) = delete;
    MonitorLock& operator=(const MonitorLock&) = delete;
    void wait() { wait_in(Entered); }
    Monitor& Entered;
};

// --- The process around the files

// The one error sink: shows one complete message. Each program links its own
// body (standard output, or a message box).
void report_error(const char* text);

// Called once just before the program exits, after the last message.
void finish_reporting();

// Whether messages go into a box that waits for its reader.
bool reports_in_box();

// The seconds the boxes shown so far waited for their reader: no part of
// the build's own time.
double seconds_boxes_waited();

// Ends the line that messages on standard output run together on, if one is
// open: always, or only when standard output is a terminal (where other
// text is about to be shown, as located messages on standard error are).
void end_message_line(bool always);

// Writes all bytes to standard output or standard error, unbuffered; what
// cannot be written is lost (a reader that went away).
void write_standard_output(const char* data, std::size_t count);
void write_standard_error(const char* data, std::size_t count);

// Whether standard error is a terminal, where text is shown as it comes.
bool standard_error_is_terminal();

// Standard output and standard input as file handles, for an output or an
// input named "-".
FileHandle standard_output_file();
FileHandle standard_input_file();

// Makes folder the current folder; false when it cannot.
bool change_folder(const char* folder);

// Standard input and output carry bytes as they are, for a protocol framed
// by byte counts (the language server): no line-end translation on Windows.
void use_binary_standard_streams();

// Names as the file functions above take them, from UTF-8 (an editor's
// paths), and back: the same bytes on POSIX; the ANSI code page's on
// Windows, whose programs here name files as the script's bytes do. A
// character the code page lacks becomes "?", a name no file has.
std::string native_name_of_utf8(const std::string& name);
std::string utf8_of_native_name(const std::string& name);

// Waits for about ms milliseconds.
void sleep_ms(int ms);

// For a process that makes and frees large buffers again and again (the
// language server checks a script on every change): keeps freed memory for
// the next buffer instead of giving it back to the system and faulting it
// in again, up to about most_bytes. Does nothing where the allocator has no
// such knob.
void keep_freed_memory(std::size_t most_bytes);

}  // namespace hc
