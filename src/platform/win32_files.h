// What the Win32 bodies share about files and their names.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace hc {

// The one write loop: all count bytes, through short writes; false when any
// could not be written.
bool write_all(HANDLE file, const void* data, std::size_t count);

// Opens an existing file on a disk, sharing only reading; a device (CON,
// NUL, COM1) or a pipe is refused, as it would wait for input that may never
// come, or swallow what is written.
HANDLE open_existing(const char* name, DWORD access);

// The folder part of a name, with its separator ("" for the current one),
// and the part after it.
std::string folder_of(const std::string& name);
std::string leaf_of(const std::string& name);

// The name a symbolic link leads to; the name itself when it is none.
std::string follow_links(const std::string& name);

// The one temporary file that exists while a file is written whole, if any:
// a console event that ends the process removes it first. While CopyFileA
// holds it open the event waits, and the copy's end ends the process.
void remember_temporary(const char* name);
void forget_temporary();
void end_if_interrupted();
// Held while the temporary file is made, moved or removed, so that a console
// event never falls between the file and its name being remembered or
// forgotten: the event waits for the step to end.
void lock_temporary();
void unlock_temporary();

// While a watch waits between builds, Ctrl+C and Ctrl+Break only set stop
// (an event), and the process goes on to end as it chooses; null: the
// events end the process as ever.
void set_console_stop(HANDLE stop);

}  // namespace hc
