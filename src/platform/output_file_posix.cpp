// POSIX body of the files written whole: the start-up copy, the map, the
// patch and the outputs of the codec commands, by one set of steps and
// rules. The target's folder is held open from the check to the end, and
// every step names files relative to it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "platform/posix_files.h"

namespace hc {
namespace {

PosixCalls& sys = posix_calls();

constexpr mode_t NEW_FILE_MODE = 0666;
constexpr mode_t PERMISSION_BITS = 0777;  // never setuid, setgid or sticky

bool contains(const std::vector<FileId>& ids, const FileId& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

int folder_of_output(const OutputFile& output) { return static_cast<int>(output.Folder); }

// A folder held open to name files in: only a handle to it where the system
// has one (it needs no right to read the folder's entries), else opened for
// reading.
int open_folder(const std::string& name) {
#if HACKCOMP_LINUX
    return sys.open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
#else
    return sys.open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
#endif
}

constexpr char TEMPORARY_PREFIX[] = ".hackcomp-";

// A short name of its own in the folder, whatever the length of the
// target's name or path: .hackcomp-PID-XXXXXX, so that a file a killed run
// left (where the system makes no unnamed file) tells whose it was.
std::string temporary_leaf() {
    static unsigned counter = 0;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned value = static_cast<unsigned>(getpid()) * 2654435761u + (counter++) * 40503u +
                     static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&counter) >> 4);
    std::string name = TEMPORARY_PREFIX + std::to_string(getpid()) + "-";
    for (int i = 0; i < 6; ++i, value /= 36) name.push_back(letters[value % 36]);
    return name;
}

// The process id in a temporary's name, or 0 for a name of another kind.
pid_t owner_of_temporary(const char* name) {
    const std::size_t prefix = sizeof TEMPORARY_PREFIX - 1;
    if (std::strncmp(name, TEMPORARY_PREFIX, prefix) != 0) return 0;
    const char* digits = name + prefix;
    const char* end = digits;
    long long pid = 0;
    while (*end >= '0' && *end <= '9' && pid < std::numeric_limits<pid_t>::max()) pid = pid * 10 + (*end++ - '0');
    if (end == digits || *end != '-' || std::strlen(end + 1) != 6 || pid <= 0 ||
        pid > std::numeric_limits<pid_t>::max())
        return 0;
    return static_cast<pid_t>(pid);
}

// Removes the temporaries that runs killed before they could (SIGKILL, a
// power cut) left in the folder: only regular files of this user whose
// process is gone. A process id used again keeps its file: nothing is
// removed that may still be written.
void sweep_leftovers(int folder) {
    int listing = sys.openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (listing < 0) return;
    DIR* entries = fdopendir(listing);
    if (entries == nullptr) {
        sys.close(listing);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        const pid_t owner = owner_of_temporary(entry->d_name);
        if (owner == 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat info;
        if (sys.fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != geteuid())
            continue;
        sys.unlinkat(folder, entry->d_name, 0);
    }
    closedir(entries);
}

// A new file under a temporary name in the folder, made exclusively. Where
// this is needed, a killed run leaves its file: those of runs gone go first.
int create_named(OutputFile& output, mode_t mode) {
    sweep_leftovers(folder_of_output(output));
    for (int attempt = 0; attempt < 100; ++attempt) {
        output.Temporary = temporary_leaf();
        int fd = sys.openat(folder_of_output(output), output.Temporary.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            remember_temporary(folder_of_output(output), output.Temporary.c_str());
            return fd;
        }
        if (errno != EEXIST) break;
    }
    output.Temporary.clear();
    return -1;
}

bool folder_refuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Errors of O_TMPFILE that say the filesystem or the system cannot make an
// unnamed file, for a named one to take over.
bool unnamed_unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

bool close_checked(FileHandle& file) {
    bool closed = sys.close(static_cast<int>(file)) == 0;
    file = INVALID_FILE;
    return closed;
}

// An unnamed file is named through /proc; without it a named file is made
// from the start.
int create_unnamed(const OutputFile& output, mode_t mode) {
#if HACKCOMP_LINUX
    if (sys.faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0) == 0)
        return sys.openat(folder_of_output(output), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
#else
    (void)output;
    (void)mode;
#endif
    errno = EOPNOTSUPP;
    return -1;
}

// Gives a finished unnamed file a temporary name beside the target.
bool name_unnamed(OutputFile& output) {
    std::string temporary = temporary_leaf();
    std::string handle = "/proc/self/fd/" + std::to_string(output.File);
    remember_temporary(folder_of_output(output), temporary.c_str());
    if (sys.linkat(AT_FDCWD, handle.c_str(), folder_of_output(output), temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        output.Temporary = temporary;
        return true;
    }
    forget_temporary();
    return false;
}

// What stands under the target's name may have changed since it was
// checked; it is looked at again, without following a link that may have
// taken its place, which the rename would replace.
OutputCheck check_again(const OutputFile& output, const OutputRules& rules) {
    struct stat info;
    if (sys.fstatat(folder_of_output(output), output.Leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? OutputCheck::Ready : OutputCheck::NoPlace;
    if (!S_ISREG(info.st_mode)) return OutputCheck::NotRegular;
    if (contains(rules.Inputs, id_of(info))) return OutputCheck::IsInput;
    if (contains(rules.Written, id_of(info))) return OutputCheck::IsWritten;
    return OutputCheck::Ready;
}

void close_folder(OutputFile& output) {
    if (output.Folder >= 0) sys.close(folder_of_output(output));
    output.Folder = -1;
}

}  // namespace

OutputCheck check_output(const char* name, const OutputRules& rules, OutputFile& output) {
    output = OutputFile{};
    struct stat info;
    bool exists = false;
    if (!follow_links(name, output.Target, info, exists) || leaf_of(output.Target).empty())
        return OutputCheck::NoPlace;
    output.Leaf = leaf_of(output.Target);
    output.TargetExists = exists;
    output.Folder = open_folder(folder_of(output.Target));
    if (output.Folder < 0) return OutputCheck::NoPlace;
    if (!exists) {
        // A new file: its folder must take it.
        if (sys.faccessat(folder_of_output(output), ".", W_OK | X_OK, AT_EACCESS) != 0) return OutputCheck::NoPlace;
        output.Mode = NEW_FILE_MODE;
        return OutputCheck::Ready;
    }
    if (!S_ISREG(info.st_mode)) return OutputCheck::NotRegular;
    FileId id = id_of(info);
    if (contains(rules.Inputs, id)) return OutputCheck::IsInput;
    if (contains(rules.Written, id)) return OutputCheck::IsWritten;
    // Only a file the user may write is replaced, as CopyFileA refuses a
    // read-only one; opening it for writing changes nothing.
    struct stat opened;
    int fd = open_regular_at(folder_of_output(output), output.Leaf.c_str(), O_WRONLY, opened);
    if (fd < 0) {
        if (errno == EINVAL) return OutputCheck::NotRegular;
        return folder_refuses(errno) || errno == ETXTBSY ? OutputCheck::ReadOnly : OutputCheck::NoPlace;
    }
    output.Existing = fd;
    output.Mode = info.st_mode & PERMISSION_BITS;  // a replaced file keeps its own
    return OutputCheck::Ready;
}

bool create_output(OutputFile& output, const OutputRules& rules) {
    mode_t mode = static_cast<mode_t>(output.Mode);
    int fd = create_unnamed(output, mode);
    if (fd < 0 && unnamed_unsupported(errno)) fd = create_named(output, mode);
    if (fd < 0 && folder_refuses(errno) && rules.InPlaceAllowed && output.Existing != INVALID_FILE) {
        // The folder takes no new file: the target itself, as CopyFileA does.
        if (sys.ftruncate(static_cast<int>(output.Existing), 0) != 0) return false;
        fd = static_cast<int>(output.Existing);
        output.Existing = INVALID_FILE;
        output.InPlace = true;
    }
    if (fd < 0) return false;
    output.File = fd;
    return true;
}

OutputCheck finish_output(OutputFile& output, const OutputRules& rules) {
    if (output.InPlace) {
        bool closed = close_checked(output.File);
        close_folder(output);
        return closed ? OutputCheck::Ready : OutputCheck::NoPlace;
    }
    bool done = true;
    if (output.TargetExists) {
        // A replaced file keeps its owner (only root may give it) and mode.
        struct stat existing;
        if (output.Existing != INVALID_FILE && sys.fstat(static_cast<int>(output.Existing), &existing) == 0)
            sys.fchown(static_cast<int>(output.File), existing.st_uid, existing.st_gid);
        done = sys.fchmod(static_cast<int>(output.File), static_cast<mode_t>(output.Mode)) == 0;
    }
    if (done && output.Temporary.empty()) done = name_unnamed(output);  // made unnamed
    done = close_checked(output.File) && done;
    if (output.Existing != INVALID_FILE) sys.close(static_cast<int>(output.Existing));  // only opened to learn
    output.Existing = INVALID_FILE;
    OutputCheck check = done ? check_again(output, rules) : OutputCheck::NoPlace;
    if (check == OutputCheck::Ready && sys.renameat(folder_of_output(output), output.Temporary.c_str(),
                                                    folder_of_output(output), output.Leaf.c_str()) == 0) {
        forget_temporary();
        output.Temporary.clear();
        close_folder(output);
        return OutputCheck::Ready;
    }
    abandon_output(output);
    return check == OutputCheck::Ready ? OutputCheck::NoPlace : check;
}

void abandon_output(OutputFile& output) {
    if (output.File != INVALID_FILE) sys.close(static_cast<int>(output.File));
    if (output.Existing != INVALID_FILE) sys.close(static_cast<int>(output.Existing));
    output.File = output.Existing = INVALID_FILE;
    if (!output.Temporary.empty()) sys.unlinkat(folder_of_output(output), output.Temporary.c_str(), 0);
    output.Temporary.clear();
    forget_temporary();
    close_folder(output);
}

bool identify_standard_output(FileId& id) {
    struct stat info;
    if (sys.fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    id = id_of(info);
    return true;
}

namespace {

// The copy into the new file, put in place when whole.
CopyOutcome copy_into(OutputFile& output, int from, const OutputRules& rules, OutputCheck& refusal) {
    CopyResult copied = copy_bytes(from, output.File, std::numeric_limits<std::int64_t>::max());
    bool whole = !copied.ReadFailed && !copied.WriteFailed &&
                 sys.ftruncate(static_cast<int>(output.File), copied.Copied) == 0;
    if (!whole) {
        abandon_output(output);
        return CopyOutcome::Failed;
    }
    OutputCheck finished = finish_output(output, rules);
    refusal = finished;
    if (finished == OutputCheck::Ready) return CopyOutcome::Copied;
    return finished == OutputCheck::NoPlace ? CopyOutcome::Failed : CopyOutcome::Refused;
}

}  // namespace

CopyOutcome copy_file(const char* source, const char* destination, const OutputRules& rules, bool dry_run,
                      OutputCheck& refusal) {
    refusal = OutputCheck::Ready;
    struct stat info;
    int from = open_regular(source, O_RDONLY, info);
    if (from < 0) return CopyOutcome::NotCopied;
    FileId destination_id;
    if (identify_name(destination, destination_id) && destination_id == id_of(info)) {
        sys.close(from);
        return CopyOutcome::NotCopied;  // changed in place
    }
    OutputFile output;
    CopyOutcome outcome = CopyOutcome::Refused;
    refusal = check_output(destination, rules, output);
    if (refusal != OutputCheck::Ready) {
        abandon_output(output);
    } else if (dry_run) {
        outcome = CopyOutcome::Copied;
        abandon_output(output);
    } else {
        // A new file takes the source's permission bits (less the umask, as
        // cp and CopyFileA give them), not 0666's.
        if (!output.TargetExists) output.Mode = info.st_mode & PERMISSION_BITS;
        if (!create_output(output, rules)) {
            outcome = folder_refuses(errno) ? CopyOutcome::Refused : CopyOutcome::Failed;
            refusal = OutputCheck::NoPlace;
            abandon_output(output);
        } else {
            // Running out of memory on the way is the caller's to report;
            // the new file goes first, named or not.
            try {
                outcome = copy_into(output, from, rules, refusal);
            } catch (const std::bad_alloc&) {
                abandon_output(output);
                sys.close(from);
                throw;
            }
        }
    }
    sys.close(from);  // only read: its close loses nothing
    return outcome;
}

}  // namespace hc
