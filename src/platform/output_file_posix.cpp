// POSIX body of the files written whole: the start-up copy, the map and the
// output of --pack and --unpack, by one set of steps and rules.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include <fcntl.h>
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

// A short name of its own in the folder, whatever the length of the
// target's, so that a target named with 255 bytes can still be written.
std::string temporary_name_in(const std::string& folder) {
    static unsigned counter = 0;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned value = static_cast<unsigned>(getpid()) * 2654435761u + (counter++) * 40503u +
                     static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&counter) >> 4);
    std::string name = ".hackcomp-";
    for (int i = 0; i < 6; ++i, value /= 36) name.push_back(letters[value % 36]);
    return folder + "/" + name;
}

// A new file under a temporary name in the folder, made exclusively.
int create_named(const std::string& folder, mode_t mode, std::string& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporary_name_in(folder);
        int fd = sys.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            remember_temporary(temporary.c_str());
            return fd;
        }
        if (errno != EEXIST) break;
    }
    temporary.clear();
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
int create_unnamed(const std::string& folder, mode_t mode) {
#if HACKCOMP_LINUX
    if (sys.faccessat(AT_FDCWD, "/proc/self/fd", X_OK, 0) == 0)
        return sys.open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
#else
    (void)folder;
    (void)mode;
#endif
    errno = EOPNOTSUPP;
    return -1;
}

// Gives a finished unnamed file a temporary name beside the target.
bool name_unnamed(OutputFile& output) {
    std::string temporary = temporary_name_in(folder_of(output.Target));
    std::string handle = "/proc/self/fd/" + std::to_string(output.File);
    remember_temporary(temporary.c_str());
    if (sys.linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        output.Temporary = temporary;
        return true;
    }
    forget_temporary();
    return false;
}

}  // namespace

OutputCheck check_output(const char* name, const OutputRules& rules, OutputFile& output) {
    output = OutputFile{};
    struct stat info;
    bool exists = false;
    if (!follow_links(name, output.Target, info, exists) || leaf_of(output.Target).empty())
        return OutputCheck::NoPlace;
    output.TargetExists = exists;
    if (!exists) {
        // A new file: its folder must be there and take it.
        struct stat folder;
        std::string folder_name = folder_of(output.Target);
        if (sys.stat(folder_name.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            sys.faccessat(AT_FDCWD, folder_name.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            return OutputCheck::NoPlace;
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
    int fd = open_regular(output.Target.c_str(), O_WRONLY, opened);
    if (fd < 0) {
        if (errno == EINVAL) return OutputCheck::NotRegular;
        return folder_refuses(errno) || errno == ETXTBSY ? OutputCheck::ReadOnly : OutputCheck::NoPlace;
    }
    output.Existing = fd;
    output.Mode = info.st_mode & PERMISSION_BITS;  // a replaced file keeps its own
    return OutputCheck::Ready;
}

bool create_output(OutputFile& output, const OutputRules& rules) {
    std::string folder = folder_of(output.Target);
    mode_t mode = static_cast<mode_t>(output.Mode);
    int fd = create_unnamed(folder, mode);
    if (fd < 0 && unnamed_unsupported(errno)) fd = create_named(folder, mode, output.Temporary);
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

bool finish_output(OutputFile& output) {
    if (output.InPlace) return close_checked(output.File);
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
    if (done && sys.rename(output.Temporary.c_str(), output.Target.c_str()) == 0) {
        forget_temporary();
        output.Temporary.clear();
        return true;
    }
    abandon_output(output);
    return false;
}

void abandon_output(OutputFile& output) {
    if (output.File != INVALID_FILE) sys.close(static_cast<int>(output.File));
    if (output.Existing != INVALID_FILE) sys.close(static_cast<int>(output.Existing));
    output.File = output.Existing = INVALID_FILE;
    if (!output.Temporary.empty()) sys.unlink(output.Temporary.c_str());
    output.Temporary.clear();
    forget_temporary();
}

CopyOutcome copy_file(const char* source, const char* destination, const OutputRules& rules, bool dry_run) {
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
    if (check_output(destination, rules, output) == OutputCheck::Ready) {
        outcome = CopyOutcome::Copied;
        // A new file takes the source's permission bits (less the umask, as
        // cp and CopyFileA give them), not 0666's.
        if (!output.TargetExists) output.Mode = info.st_mode & PERMISSION_BITS;
        if (dry_run) {
            abandon_output(output);
        } else if (!create_output(output, rules)) {
            outcome = folder_refuses(errno) ? CopyOutcome::Refused : CopyOutcome::Failed;
            abandon_output(output);
        } else {
            CopyResult copied = copy_bytes(from, output.File, std::numeric_limits<std::int64_t>::max());
            bool whole = !copied.ReadFailed && !copied.WriteFailed &&
                         sys.ftruncate(static_cast<int>(output.File), copied.Copied) == 0;
            if (!whole)
                abandon_output(output);
            if (!whole || !finish_output(output)) outcome = CopyOutcome::Failed;
        }
    }
    sys.close(from);  // only read: its close loses nothing
    return outcome;
}

}  // namespace hc
