// Win32 body of the process operations: console events, standard streams,
// the current folder. A console program here gets no signal for a closed
// pipe or a file size limit, and its standard handles cannot be taken by a
// file it opens.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"
#include "platform/win32_files.h"

namespace hc {
namespace {

// The temporary file's name, kept where the console handler's thread may
// read it: a fixed buffer and a flag set only once the name is complete.
char temporary_name[MAX_PATH];
volatile LONG temporary_named = 0;
// Set by a console event that found the temporary file held by CopyFileA.
volatile LONG interrupted = 0;
SRWLOCK temporary_lock = SRWLOCK_INIT;

// Ctrl+C, Ctrl+Break, a closed console, a logoff or a shutdown: the
// temporary file goes first. A file CopyFileA holds cannot be removed yet:
// the copy's end removes it and ends the process.
// Set while a watch waits between builds.
HANDLE volatile console_stop = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    if (HANDLE stop = console_stop; stop != nullptr) {
        SetEvent(stop);
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    }
    AcquireSRWLockExclusive(&temporary_lock);
    if (!temporary_named) {
        ReleaseSRWLockExclusive(&temporary_lock);
        return FALSE;  // the usual end follows
    }
    if (DeleteFileA(temporary_name)) ExitProcess(STATUS_CONTROL_C_EXIT);
    InterlockedExchange(&interrupted, 1);
    ReleaseSRWLockExclusive(&temporary_lock);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // The system ends the process soon after a close, logoff or shutdown
    // event returns: give the copy a few seconds to end first.
    for (int i = 0; i < 40 && temporary_named; ++i) Sleep(100);
    return FALSE;
}

}  // namespace

void write_standard_output(const char* data, std::size_t count) {
    write_all(GetStdHandle(STD_OUTPUT_HANDLE), data, count);
}

void write_standard_error(const char* data, std::size_t count) {
    write_all(GetStdHandle(STD_ERROR_HANDLE), data, count);
}

bool standard_error_is_terminal() { return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR; }

FileHandle standard_output_file() { return reinterpret_cast<FileHandle>(GetStdHandle(STD_OUTPUT_HANDLE)); }

FileHandle standard_input_file() { return reinterpret_cast<FileHandle>(GetStdHandle(STD_INPUT_HANDLE)); }

bool change_folder(const char* folder) { return SetCurrentDirectoryA(folder) != 0; }

void use_binary_standard_streams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

namespace {

std::string recoded(const std::string& name, UINT from, UINT to) {
    if (name.empty()) return name;
    const int wide_count = MultiByteToWideChar(from, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    if (wide_count <= 0) return name;
    std::wstring wide(static_cast<std::size_t>(wide_count), L'\0');
    MultiByteToWideChar(from, 0, name.data(), static_cast<int>(name.size()), wide.data(), wide_count);
    const int count = WideCharToMultiByte(to, 0, wide.data(), wide_count, nullptr, 0, nullptr, nullptr);
    if (count <= 0) return name;
    std::string made(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(to, 0, wide.data(), wide_count, made.data(), count, nullptr, nullptr);
    return made;
}

}  // namespace

std::string native_name_of_utf8(const std::string& name) { return recoded(name, CP_UTF8, CP_ACP); }
std::string utf8_of_native_name(const std::string& name) { return recoded(name, CP_ACP, CP_UTF8); }

void sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

// The Windows heap keeps freed blocks for reuse by itself.
void keep_freed_memory(std::size_t) {}

void prepare_process() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void set_console_stop(HANDLE stop) { console_stop = stop; }

void remember_temporary(const char* name) {
    InterlockedExchange(&temporary_named, 0);
    std::size_t length = std::strlen(name);
    if (length >= sizeof temporary_name) return;
    std::memcpy(temporary_name, name, length + 1);
    InterlockedExchange(&temporary_named, 1);
}

void forget_temporary() { InterlockedExchange(&temporary_named, 0); }

void lock_temporary() { AcquireSRWLockExclusive(&temporary_lock); }

void unlock_temporary() { ReleaseSRWLockExclusive(&temporary_lock); }

void end_if_interrupted() {
    if (!interrupted) return;
    if (temporary_named) DeleteFileA(temporary_name);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace hc
