// Win32 body of the files written whole: the start-up copy, the map, the
// patch and the outputs of the codec commands, by one set of steps and
// rules. Each is made under a short temporary name in its target's folder
// (.hackcomp-PID-N.tmp), the target is checked again, and the file is moved
// over it with MoveFileExA.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/win32_files.h"

namespace hc {
namespace {

// What a replaced file keeps of its attributes (read-only files are never replaced).
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool contains(const std::vector<FileId>& ids, const FileId& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool is_folder(const std::string& name) {
    DWORD attributes = GetFileAttributesA(name.empty() ? "." : name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Something that opens without being a file on a disk: a device name.
bool opens_as_device(const char* name) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file = CreateFileA(name, 0, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool device = GetFileType(file) != FILE_TYPE_DISK;
    CloseHandle(file);
    return device;
}

constexpr char TEMPORARY_PREFIX[] = ".hackcomp-";

// The process id in a temporary's name (.hackcomp-PID-N.tmp), or 0.
DWORD owner_of_temporary(const char* name) {
    const std::size_t prefix = sizeof TEMPORARY_PREFIX - 1;
    if (std::strncmp(name, TEMPORARY_PREFIX, prefix) != 0) return 0;
    unsigned long long pid = 0;
    const char* end = name + prefix;
    while (*end >= '0' && *end <= '9' && pid <= 0xFFFFFFFFull) pid = pid * 10 + static_cast<unsigned>(*end++ - '0');
    if (end == name + prefix || *end != '-' || pid == 0 || pid > 0xFFFFFFFFull) return 0;
    return static_cast<DWORD>(pid);
}

// Whether no process of this id runs: one that cannot be opened for want of
// rights is taken to run.
bool process_gone(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Removes the temporaries that runs ended from outside (TerminateProcess,
// a power cut) left in the folder, those whose process is gone. A file
// still open elsewhere is not deleted by the system anyway.
void sweep_leftovers(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + TEMPORARY_PREFIX + "*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const DWORD owner = owner_of_temporary(found.cFileName);
        if (owner == 0 || owner == GetCurrentProcessId() || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            !process_gone(owner))
            continue;
        DeleteFileA((folder + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

// An empty file of a short name of its own in the target's folder:
// .hackcomp-PID-N.tmp, so that a file a killed run left tells whose it was.
bool make_temporary(const std::string& target, std::string& temporary) {
    const std::string folder = folder_of(target);
    sweep_leftovers(folder);
    static unsigned counter = 0;
    lock_temporary();
    bool made = false;
    std::string name;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        name = folder + TEMPORARY_PREFIX + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string((GetTickCount() + counter++ * 40503u) % 1000000u) + ".tmp";
        HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_FILE_EXISTS) break;
            continue;
        }
        CloseHandle(file);
        made = true;
    }
    if (made) remember_temporary(name.c_str());
    unlock_temporary();
    if (made) temporary = name;
    return made;
}

void remove_temporary(OutputFile& output) {
    if (output.Temporary.empty()) return;
    lock_temporary();
    DeleteFileA(output.Temporary.c_str());
    forget_temporary();
    unlock_temporary();
    output.Temporary.clear();
}

bool move_over_target(OutputFile& output) {
    if (output.TargetExists) SetFileAttributesA(output.Temporary.c_str(), output.Mode & KEPT_ATTRIBUTES);
    lock_temporary();
    bool moved = MoveFileExA(output.Temporary.c_str(), output.Target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (moved) forget_temporary();
    unlock_temporary();
    if (moved) output.Temporary.clear();
    return moved;
}

// What the attributes and identity of an existing target say of it.
OutputCheck check_existing(const std::string& target, DWORD attributes, const OutputRules& rules) {
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return OutputCheck::NotRegular;
    FileId id;
    if (identify_name(target.c_str(), id)) {
        if (contains(rules.Inputs, id)) return OutputCheck::IsInput;
        if (contains(rules.Written, id)) return OutputCheck::IsWritten;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) return OutputCheck::ReadOnly;
    return OutputCheck::Ready;
}

// What stands under the target's name may have changed since it was
// checked (a device or a folder put in its place, say).
OutputCheck check_again(const OutputFile& output, const OutputRules& rules) {
    DWORD attributes = GetFileAttributesA(output.Target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return opens_as_device(output.Target.c_str()) ? OutputCheck::NotRegular : OutputCheck::Ready;
    return check_existing(output.Target, attributes, rules);
}

}  // namespace

OutputCheck check_output(const char* name, const OutputRules& rules, OutputFile& output) {
    output = OutputFile{};
    output.Target = follow_links(name);
    if (leaf_of(output.Target).empty()) return OutputCheck::NoPlace;
    DWORD attributes = GetFileAttributesA(output.Target.c_str());
    output.TargetExists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!output.TargetExists) {
        if (opens_as_device(output.Target.c_str())) return OutputCheck::NotRegular;
        return is_folder(folder_of(output.Target)) ? OutputCheck::Ready : OutputCheck::NoPlace;
    }
    if (OutputCheck existing = check_existing(output.Target, attributes, rules); existing != OutputCheck::Ready)
        return existing;
    // Only a file the user may write is replaced; opening it changes nothing.
    HANDLE file = CreateFileA(output.Target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED ? OutputCheck::ReadOnly : OutputCheck::NoPlace;
    bool on_disk = GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    if (!on_disk) return OutputCheck::NotRegular;
    output.Mode = attributes;
    return OutputCheck::Ready;
}

bool create_output(OutputFile& output, const OutputRules&) {
    if (!make_temporary(output.Target, output.Temporary)) return false;
    // Shared for deletion, so that a console event can remove it while open;
    // readable, for a patch applied into it that copies from what it wrote.
    HANDLE file = CreateFileA(output.Temporary.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        remove_temporary(output);
        return false;
    }
    output.File = reinterpret_cast<FileHandle>(file);
    return true;
}

OutputCheck finish_output(OutputFile& output, const OutputRules& rules) {
    bool closed = CloseHandle(reinterpret_cast<HANDLE>(output.File)) != 0;
    output.File = INVALID_FILE;
    OutputCheck check = closed ? check_again(output, rules) : OutputCheck::NoPlace;
    if (check == OutputCheck::Ready && move_over_target(output)) return OutputCheck::Ready;
    remove_temporary(output);
    return check == OutputCheck::Ready ? OutputCheck::NoPlace : check;
}

bool identify_standard_output(FileId& id) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr || GetFileType(output) != FILE_TYPE_DISK) return false;
    return identify_file(reinterpret_cast<FileHandle>(output), id);
}

void abandon_output(OutputFile& output) {
    if (output.File != INVALID_FILE) CloseHandle(reinterpret_cast<HANDLE>(output.File));
    output.File = INVALID_FILE;
    remove_temporary(output);
}

// CopyFileA makes the copy into the temporary file, which is moved over the
// destination; where the folder takes no new file, CopyFileA writes the
// destination itself.
CopyOutcome copy_file(const char* source, const char* destination, const OutputRules& rules, bool dry_run,
                      OutputCheck& refusal) {
    refusal = OutputCheck::Ready;
    HANDLE from = open_existing(source, GENERIC_READ);
    if (from == INVALID_HANDLE_VALUE) return CopyOutcome::NotCopied;
    FileId source_id;
    bool known = identify_file(reinterpret_cast<FileHandle>(from), source_id);
    CloseHandle(from);
    FileId destination_id;
    if (known && identify_name(destination, destination_id) && source_id == destination_id)
        return CopyOutcome::NotCopied;  // changed in place
    OutputFile output;
    refusal = check_output(destination, rules, output);
    if (refusal != OutputCheck::Ready) return CopyOutcome::Refused;
    if (dry_run) return CopyOutcome::Copied;
    if (!make_temporary(output.Target, output.Temporary)) {
        if (!output.TargetExists || !rules.InPlaceAllowed) {  // no file to make and none to write
            refusal = OutputCheck::NoPlace;
            return CopyOutcome::Refused;
        }
        return CopyFileA(source, output.Target.c_str(), FALSE) ? CopyOutcome::Copied : CopyOutcome::Failed;
    }
    bool copied = CopyFileA(source, output.Temporary.c_str(), FALSE) != 0;
    end_if_interrupted();
    // A copy cut short by a full disk has been seen reported as done (under
    // Wine): its size must be the source's before it may replace anything.
    WIN32_FILE_ATTRIBUTE_DATA from_data;
    WIN32_FILE_ATTRIBUTE_DATA to_data;
    copied = copied && GetFileAttributesExA(source, GetFileExInfoStandard, &from_data) &&
             GetFileAttributesExA(output.Temporary.c_str(), GetFileExInfoStandard, &to_data) &&
             from_data.nFileSizeHigh == to_data.nFileSizeHigh && from_data.nFileSizeLow == to_data.nFileSizeLow;
    OutputCheck check = copied ? check_again(output, rules) : OutputCheck::NoPlace;
    if (check == OutputCheck::Ready && move_over_target(output)) return CopyOutcome::Copied;
    remove_temporary(output);
    refusal = check;
    return check == OutputCheck::Ready || check == OutputCheck::NoPlace ? CopyOutcome::Failed : CopyOutcome::Refused;
}

}  // namespace hc
