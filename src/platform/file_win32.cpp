// Win32 body of the file operations: the ANSI functions, synchronous.
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/win32_files.h"

namespace hc {
namespace {

// FileHandle and HANDLE are cast to each other bit for bit, so a FileHandle given out by this code
// is the raw Win32 handle and closes with CloseHandle.
HANDLE as_handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle as_file(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// The id joins the volume serial number with the two 32-bit halves of the file index, so high 1
// and low 5 give Index 0x100000005; on failure id is left as it was.
bool id_of(HANDLE file, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    id.Device = info.dwVolumeSerialNumber;
    id.Index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

// lstrcmpiA ignores case, so "Out.BIN" and "out.bin" count as the same text.
bool same_text(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

}  // namespace

// Each WriteFile call is given at most 0x40000000 bytes so the count fits a DWORD; 3 GiB takes
// three full calls. A call that writes nothing ends the loop as a failure rather than spinning
// forever.
bool write_all(HANDLE file, const void* data, std::size_t count) {
    const char* bytes = static_cast<const char*>(data);
    while (count > 0) {
        DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) return false;
        bytes += written;
        count -= written;
    }
    return true;
}

// Only an existing file opens, and others may only read it meanwhile; a handle that is not a disk
// file, such as a pipe or console, is closed and refused.
HANDLE open_existing(const char* name, DWORD access) {
    HANDLE file = CreateFileA(name, access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

// The folder keeps its trailing separator: "C:\\a\\b.txt" gives "C:\\a\\", "C:b" gives "C:", and a
// bare "b.txt" gives "".
std::string folder_of(const std::string& name) {
    std::size_t end = name.find_last_of("\\/:");
    return end == std::string::npos ? "" : name.substr(0, end + 1);
}

std::string leaf_of(const std::string& name) { return name.substr(folder_of(name).size()); }

// Only a reparse point is resolved. The handle asks for no access and uses backup semantics so
// folders open too. On any failure, or a path too long for the buffer, the name comes back
// unchanged.
std::string follow_links(const std::string& name) {
    DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return name;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileA(name.c_str(), 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return name;
    char path[MAX_PATH + 8];
    DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (length == 0 || length >= sizeof path) return name;
    return path;
}

bool identify_file(FileHandle file, FileId& id) { return id_of(as_handle(file), id); }

// Both queries must succeed before anything is stored; Modified and Changed are the raw
// LARGE_INTEGER times from FILE_BASIC_INFO.
bool stamp_file(FileHandle file, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO times;
    if (!GetFileInformationByHandle(as_handle(file), &info) ||
        !GetFileInformationByHandleEx(as_handle(file), FileBasicInfo, &times, sizeof times))
        return false;
    stamp.Id.Device = info.dwVolumeSerialNumber;
    stamp.Id.Index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.Size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    stamp.Modified = times.LastWriteTime.QuadPart;
    stamp.Changed = times.ChangeTime.QuadPart;
    return true;
}

// Opening with no access, every share mode and backup semantics lets a folder, or a file others
// hold open, still be identified.
bool identify_name(const char* name, FileId& id) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileA(name, 0, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = id_of(file, id);
    CloseHandle(file);
    return known;
}

// An empty folder lists the current one through the pattern "*". Entries come back as found,
// unfiltered, and a failed search looks the same as an empty folder.
std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
    WIN32_FIND_DATAA entry;
    HANDLE listing = FindFirstFileA((pattern + "*").c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        names.emplace_back(entry.cFileName);
    } while (FindNextFileA(listing, &entry));
    FindClose(listing);
    return names;
}

// Both names are resolved, then leaves must match ignoring case and their folders must be the same
// object. "out\\A.bin" and "OUT/a.bin" match when "out\\" and "OUT/" name one folder; an empty
// leaf never matches.
bool names_same_entry(const char* a, const char* b) {
    std::string path_a = follow_links(a);
    std::string path_b = follow_links(b);
    if (leaf_of(path_a).empty() || !same_text(leaf_of(path_a), leaf_of(path_b))) return false;
    std::string folder_a = folder_of(path_a);
    std::string folder_b = folder_of(path_b);
    FileId id_a;
    FileId id_b;
    return identify_name(folder_a.empty() ? "." : folder_a.c_str(), id_a) &&
           identify_name(folder_b.empty() ? "." : folder_b.c_str(), id_b) && id_a == id_b;
}

// The file is neither created nor truncated here.
FileHandle open_for_write(const char* name) { return as_file(open_existing(name, GENERIC_WRITE)); }

FileHandle open_for_read(const char* name) { return as_file(open_existing(name, GENERIC_READ)); }

bool set_position(FileHandle file, std::int64_t position) {
    if (position < 0) return false;
    LARGE_INTEGER to;
    to.QuadPart = position;
    return SetFilePointerEx(as_handle(file), to, nullptr, FILE_BEGIN) != 0;
}

// Returns bytes read, 0 at end of input, -1 on failure.
std::int32_t read_bytes(FileHandle file, void* buffer, std::int32_t count) {
    DWORD got = 0;
    if (!ReadFile(as_handle(file), buffer, static_cast<DWORD>(count), &got, nullptr)) {
        // A pipe whose writer has closed has ended; it has not failed.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<std::int32_t>(got);
}

bool write_bytes(FileHandle file, const void* data, std::int32_t count) {
    return write_all(as_handle(file), data, static_cast<std::size_t>(count));
}

// Copied counts only bytes written; with limit 100000 the reads ask for 65536, then 34464.
CopyResult copy_bytes(FileHandle from, FileHandle to, std::int64_t limit) {
    // A block of its own for every copy: workers read files beside the build.
    std::vector<char> buffer(1 << 16);
    char* block = buffer.data();
    CopyResult result;
    while (result.Copied < limit) {
        std::int64_t want = limit - result.Copied;
        if (want > static_cast<std::int64_t>(buffer.size())) want = static_cast<std::int64_t>(buffer.size());
        std::int32_t got = read_bytes(from, block, static_cast<std::int32_t>(want));
        if (got < 0) result.ReadFailed = true;
        // Both end of input and a failed read stop the loop; only the failure sets ReadFailed.
        if (got <= 0) break;
        if (!write_bytes(to, block, got)) {
            result.WriteFailed = true;
            break;
        }
        result.Copied += got;
    }
    return result;
}

bool close_file(FileHandle file) { return CloseHandle(as_handle(file)) != 0; }

// A negative size fails before any seek, and on success the file pointer is left at the new end.
bool resize_file(FileHandle file, std::int64_t size) {
    LARGE_INTEGER to;
    to.QuadPart = size;
    return size >= 0 && SetFilePointerEx(as_handle(file), to, nullptr, FILE_BEGIN) && SetEndOfFile(as_handle(file));
}

std::int64_t file_size(FileHandle file) {
    // Only a file on disk has a size; a pipe or a console has none.
    if (GetFileType(as_handle(file)) != FILE_TYPE_DISK) return -1;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(as_handle(file), &size)) return -1;
    return size.QuadPart;
}

}  // namespace hc
