// POSIX body of the file operations: opening, reading, writing and copying
// the bytes of files, and telling files apart.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "platform/posix_files.h"

namespace hc {
namespace {

int open_file(const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); }

int open_file_at(int folder, const char* name, int flags, mode_t mode) { return ::openat(folder, name, flags, mode); }

int control_file(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }

#if HACKCOMP_LINUX
ssize_t copy_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags) {
    return ::copy_file_range(in, in_offset, out, out_offset, count, flags);
}
#else
// No kernel copy: the copy goes through a buffer.
ssize_t copy_range(int, off_t*, int, off_t*, size_t, unsigned) {
    errno = ENOSYS;
    return -1;
}
#endif

const PosixCalls SYSTEM_CALLS = {
    open_file,  open_file_at, control_file, ::fstat,  ::fstatat, ::stat,     ::lstat,    ::readlink,
    ::read,     ::write,      ::lseek,      copy_range, ::ftruncate, ::fchmod, ::fchown,  ::linkat,
    ::renameat, ::unlinkat,   ::close,      ::faccessat, ::chdir,  ::dup2,     ::isatty,
};

PosixCalls calls = SYSTEM_CALLS;

// Every system call below goes through the table.
PosixCalls& sys = calls;

struct OpenFile {
    int fd;
    FileId id;
    bool writing;
};

// The files this process holds open. Windows refuses to open a file for
// reading while this process writes it, or for writing while it reads it,
// when each open shares only reading; doing the same here keeps a build that
// names the destination as a data file, or the script as the destination,
// alike on both (and the script safe).
// The workers that encode data files ahead open and close files beside the
// build: the list has a lock.
std::vector<OpenFile>& open_files() {
    static std::vector<OpenFile> files;
    return files;
}

pthread_mutex_t open_files_lock = PTHREAD_MUTEX_INITIALIZER;

struct OpenFilesHeld {
    OpenFilesHeld() { pthread_mutex_lock(&open_files_lock); }
    ~OpenFilesHeld() { pthread_mutex_unlock(&open_files_lock); }
    OpenFilesHeld(const OpenFilesHeld&) = delete;
    OpenFilesHeld& operator=(const OpenFilesHeld&) = delete;
};

bool is_open(const FileId& id, bool writing_only) {
    for (const OpenFile& file : open_files())
        if (file.id == id && (file.writing || !writing_only)) return true;
    return false;
}

constexpr std::size_t BLOCK_SIZE = 1 << 16;

void copy_blocks(int from, int to, std::int64_t limit, CopyResult& result) {
    std::vector<unsigned char> block(BLOCK_SIZE);
    while (result.Copied < limit) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(limit - result.Copied, static_cast<std::int64_t>(block.size())));
        ssize_t got = sys.read(from, block.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) result.ReadFailed = true;
        if (got <= 0) return;
        if (!write_all(to, block.data(), static_cast<std::size_t>(got))) {
            result.WriteFailed = true;
            return;
        }
        result.Copied += got;
    }
}

// The kernel moves the bytes (or shares extents) without passing them through
// user space; plain blocks where it cannot.
void copy_dense(int in, int out, std::int64_t limit, CopyResult& result) {
    std::int64_t start = result.Copied;
    limit = limit > std::numeric_limits<std::int64_t>::max() - start ? std::numeric_limits<std::int64_t>::max()
                                                                     : start + limit;
    while (result.Copied < limit) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(limit - result.Copied, 1 << 30));
        ssize_t moved = sys.copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved == 0) return;
        if (moved < 0) break;  // the plain copy goes on and tells which side failed
        result.Copied += moved;
    }
    copy_blocks(in, out, limit, result);
}

#if defined(SEEK_DATA) && defined(SEEK_HOLE)
constexpr bool HOLES_FOUND = true;
#else
// A system that cannot tell holes: every byte is copied.
constexpr bool HOLES_FOUND = false;
constexpr int SEEK_DATA = SEEK_SET;
constexpr int SEEK_HOLE = SEEK_END;
#endif

// Where the output has no bytes yet at and past its position, the input's
// holes need not be written: the output skips them and stays sparse. False
// with failed set when the output cannot be measured.
bool may_skip_holes(int out, off_t out_at, bool& failed) {
    if (!HOLES_FOUND) return false;
    off_t end = sys.lseek(out, 0, SEEK_END);
    failed = end < 0 || sys.lseek(out, out_at, SEEK_SET) != out_at;
    return !failed && end <= out_at;
}

// Copies the input's data at the same distances from both positions and
// passes over its holes, then gives the output the length the holes reach:
// the length that writing every byte read would give it, and no more.
void copy_sparse(int in, int out, off_t in_at, off_t out_at, std::int64_t limit, CopyResult& result) {
    off_t in_end = sys.lseek(in, 0, SEEK_END);
    if (in_end < 0) {
        result.ReadFailed = true;
        return;
    }
    off_t end = std::max(in_at, limit >= in_end - in_at ? in_end : static_cast<off_t>(in_at + limit));
    while (in_at + result.Copied < end) {
        off_t at = in_at + result.Copied;
        off_t data = sys.lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) data = end;  // a hole up to the end
        off_t hole = data < 0 || data >= end ? data : sys.lseek(in, data, SEEK_HOLE);
        if (data < 0 || hole < 0 || (data < end && sys.lseek(in, data, SEEK_SET) != data)) {
            result.ReadFailed = true;
            return;
        }
        data = std::min(data, end);
        result.Copied = data - in_at;  // the hole, passed over
        if (data == end) break;
        if (sys.lseek(out, out_at + result.Copied, SEEK_SET) != out_at + result.Copied) {
            result.WriteFailed = true;
            return;
        }
        std::int64_t wanted = std::min(hole, end) - data;
        copy_dense(in, out, wanted, result);
        if (result.ReadFailed || result.WriteFailed) return;
        if (result.Copied < data - in_at + wanted) return;  // the input got shorter meanwhile
    }
    // The input's position after what was taken, the output's after what was given.
    if (sys.lseek(in, in_at + result.Copied, SEEK_SET) < 0) {
        result.ReadFailed = true;
        return;
    }
    // Nothing taken gives nothing: an empty input leaves the output's length
    // as it was, however far past its end the position lies.
    if (result.Copied == 0) return;
    off_t written_end = sys.lseek(out, 0, SEEK_END);
    if (written_end < 0 || (written_end < out_at + result.Copied && sys.ftruncate(out, out_at + result.Copied) != 0) ||
        sys.lseek(out, out_at + result.Copied, SEEK_SET) < 0)
        result.WriteFailed = true;
}

std::int64_t nanoseconds_of(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

#if defined(__APPLE__)
std::int64_t modified_of(const struct stat& info) { return nanoseconds_of(info.st_mtimespec); }
std::int64_t changed_of(const struct stat& info) { return nanoseconds_of(info.st_ctimespec); }
#else
std::int64_t modified_of(const struct stat& info) { return nanoseconds_of(info.st_mtim); }
std::int64_t changed_of(const struct stat& info) { return nanoseconds_of(info.st_ctim); }
#endif

FileId id_of(const struct stat& info) {
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

PosixCalls& posix_calls() { return calls; }

const PosixCalls& system_posix_calls() { return SYSTEM_CALLS; }

bool write_all(int fd, const void* data, std::size_t count) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    while (count > 0) {
        ssize_t written = sys.write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

namespace {

// Keeps the descriptor of a regular file; closes anything else.
int keep_regular(int fd, struct stat& info) {
    if (fd < 0) return -1;
    bool looked = sys.fstat(fd, &info) == 0;
    int error = looked ? EINVAL : errno;
    if (looked && S_ISREG(info.st_mode)) return fd;
    sys.close(fd);
    errno = error;
    return -1;
}

constexpr int WITHOUT_WAITING = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

// Opens without waiting (a FIFO would block the open until its other end
// came) and keeps only a regular file.
int open_regular(const char* name, int flags, struct stat& info) {
    return keep_regular(sys.open(name, flags | WITHOUT_WAITING, 0), info);
}

int open_regular_at(int folder, const char* name, int flags, struct stat& info) {
    return keep_regular(sys.openat(folder, name, flags | WITHOUT_WAITING, 0), info);
}

std::string folder_of(const std::string& name) {
    std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

std::string leaf_of(const std::string& name) {
    std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The file a name leads to through symbolic links, as cp and CopyFileA
// follow them: the target is replaced and the link stays. Fills info and
// exists when that file exists; false when the links cannot be followed.
bool follow_links(const std::string& name, std::string& path, struct stat& info, bool& exists) {
    path = name;
    for (int depth = 0; depth < 40; ++depth) {
        if (sys.lstat(path.c_str(), &info) != 0) {
            exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(info.st_mode)) {
            exists = true;
            return true;
        }
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
        ssize_t length = sys.readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
        std::string next(target.data(), static_cast<std::size_t>(length));
        path = (next[0] == '/' || path.find('/') == std::string::npos) ? next : folder_of(path) + "/" + next;
    }
    return false;  // links that go round in a circle
}

bool identify_file(FileHandle file, FileId& id) {
    struct stat info;
    if (sys.fstat(static_cast<int>(file), &info) != 0) return false;
    id = id_of(info);
    return true;
}

bool stamp_file(FileHandle file, FileStamp& stamp) {
    struct stat info;
    if (sys.fstat(static_cast<int>(file), &info) != 0) return false;
    stamp.Id = id_of(info);
    stamp.Size = info.st_size;
    stamp.Modified = modified_of(info);
    stamp.Changed = changed_of(info);
    return true;
}

bool identify_name(const char* name, FileId& id) {
    struct stat info;
    if (sys.stat(name, &info) != 0) return false;
    id = id_of(info);
    return true;
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
    closedir(listing);
    return names;
}

bool names_same_entry(const char* a, const char* b) {
    std::string path_a;
    std::string path_b;
    bool exists = false;
    struct stat info;
    if (!follow_links(a, path_a, info, exists) || !follow_links(b, path_b, info, exists)) return false;
    if (leaf_of(path_a).empty() || leaf_of(path_a) != leaf_of(path_b)) return false;
    FileId folder_a;
    FileId folder_b;
    return identify_name(folder_of(path_a).c_str(), folder_a) && identify_name(folder_of(path_b).c_str(), folder_b) &&
           folder_a == folder_b;
}

// A file's holes are passed over where the output has nothing yet to
// overwrite; everything else is copied byte for byte.
CopyResult copy_bytes(FileHandle from, FileHandle to, std::int64_t limit) {
    CopyResult result;
    int in = static_cast<int>(from);
    int out = static_cast<int>(to);
    off_t in_at = sys.lseek(in, 0, SEEK_CUR);
    off_t out_at = sys.lseek(out, 0, SEEK_CUR);
    if (in_at < 0 || out_at < 0) {
        result.ReadFailed = in_at < 0;
        result.WriteFailed = in_at >= 0;
        return result;
    }
    bool sparse = may_skip_holes(out, out_at, result.WriteFailed);
    if (result.WriteFailed) return result;
    if (sparse)
        copy_sparse(in, out, in_at, out_at, limit, result);
    else
        copy_dense(in, out, limit, result);
    return result;
}

namespace {

// Opens a regular file and notes it as open; refused while this process
// holds the file open in a way that rules the new open out (as the share
// modes rule it on Windows): any open for a write, an open for writing for
// a read.
FileHandle open_noted(const char* name, int flags, bool writing) {
    struct stat info;
    int fd = open_regular(name, flags, info);
    if (fd < 0) return INVALID_FILE;
    OpenFilesHeld held;
    // A write that would wait is of no file this opens: the writer's
    // descriptor blocks; a reader's stays non-blocking, so that a file that
    // passes for regular but would wait for its data (/proc/kmsg) fails its
    // read instead of hanging.
    if (is_open(id_of(info), !writing) || (writing && sys.fcntl(fd, F_SETFL, 0) != 0)) {
        sys.close(fd);
        return INVALID_FILE;
    }
    open_files().push_back({fd, id_of(info), writing});
    return fd;
}

}  // namespace

FileHandle open_for_write(const char* name) { return open_noted(name, O_WRONLY, true); }

FileHandle open_for_read(const char* name) { return open_noted(name, O_RDONLY, false); }

bool set_position(FileHandle file, std::int64_t position) {
    if (position < 0) return false;
    return sys.lseek(static_cast<int>(file), static_cast<off_t>(position), SEEK_SET) == position;
}

std::int32_t read_bytes(FileHandle file, void* buffer, std::int32_t count) {
    for (;;) {
        ssize_t got = sys.read(static_cast<int>(file), buffer, static_cast<std::size_t>(count));
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : static_cast<std::int32_t>(got);
    }
}

bool write_bytes(FileHandle file, const void* data, std::int32_t count) {
    return write_all(static_cast<int>(file), data, static_cast<std::size_t>(count));
}

bool close_file(FileHandle file) {
    {
        OpenFilesHeld held;
        std::vector<OpenFile>& files = open_files();
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (it->fd == file) {
                files.erase(it);
                break;
            }
        }
    }
    return sys.close(static_cast<int>(file)) == 0;
}

bool resize_file(FileHandle file, std::int64_t size) {
    return size >= 0 && sys.ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0;
}

std::int64_t file_size(FileHandle file) {
    struct stat info;
    if (sys.fstat(static_cast<int>(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return info.st_size;
}

}  // namespace hc
