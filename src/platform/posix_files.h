// What the POSIX bodies share about files and their names.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "platform/platform.h"

// Linux gives more than POSIX does, and the bodies use it there: files
// without a name until they are complete (O_TMPFILE, named through
// /proc/self/fd), copies the kernel makes (copy_file_range), and the cores
// a process may use (sched_getaffinity). Every other system gets the plain
// POSIX way of each: a short temporary name, a copy through a buffer, the
// cores online. HACKCOMP_PORTABLE_POSIX builds the plain ways on Linux too,
// so that they are tested there.
#if defined(__linux__) && !defined(HACKCOMP_PORTABLE_POSIX)
#define HACKCOMP_LINUX 1
#else
#define HACKCOMP_LINUX 0
#endif

namespace hc {

// A file time to the nanosecond, as fstat gives it.
std::int64_t modified_of(const struct stat& info);
std::int64_t changed_of(const struct stat& info);

// The file a stat tells of, as the same-file checks compare them.
FileId id_of(const struct stat& info);

// Opens without waiting and keeps only a regular file; -1 with errno set
// otherwise. The descriptor is non-blocking. The second names the file in a
// folder held open.
int open_regular(const char* name, int flags, struct stat& info);
int open_regular_at(int folder, const char* name, int flags, struct stat& info);

// The folder part of a name ("." for none) and the part after it.
std::string folder_of(const std::string& name);
std::string leaf_of(const std::string& name);

// The name a name leads to through symbolic links, as cp follows them; info
// and exists tell of the file there. False when the links cannot be
// followed (a loop, an unreadable link, a folder that is no folder).
bool follow_links(const std::string& name, std::string& path, struct stat& info, bool& exists);

}  // namespace hc
