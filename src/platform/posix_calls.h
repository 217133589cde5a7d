// The system calls the POSIX body makes on files and descriptors, as one
// table of function pointers. The body calls none of them but through this
// table, so that a test can swap an entry to make the Nth call of a kind fail
// or fall short. Only signal handling calls the system directly.
#pragma once

#include <cstddef>

#include <sys/stat.h>
#include <sys/types.h>

namespace hc {

struct PosixCalls {
    int (*open)(const char* name, int flags, mode_t mode);
    int (*openat)(int folder, const char* name, int flags, mode_t mode);
    int (*fcntl)(int fd, int command, int argument);
    int (*fstat)(int fd, struct stat* info);
    int (*fstatat)(int folder, const char* name, struct stat* info, int flags);
    int (*stat)(const char* name, struct stat* info);
    int (*lstat)(const char* name, struct stat* info);
    ssize_t (*readlink)(const char* name, char* buffer, size_t size);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* data, size_t count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    ssize_t (*copy_file_range)(int in, off_t* in_offset, int out, off_t* out_offset, size_t count,
                               unsigned flags);
    int (*ftruncate)(int fd, off_t size);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*linkat)(int old_folder, const char* old_name, int new_folder, const char* new_name, int flags);
    int (*renameat)(int from_folder, const char* from, int to_folder, const char* to);
    int (*unlinkat)(int folder, const char* name, int flags);
    int (*close)(int fd);
    int (*faccessat)(int folder, const char* name, int mode, int flags);
    int (*chdir)(const char* folder);
    int (*dup2)(int fd, int new_fd);
    int (*isatty)(int fd);
};

// The table in use; it starts with the system's own functions.
PosixCalls& posix_calls();

// The system's own functions, to restore or to call through.
const PosixCalls& system_posix_calls();

// The one write loop: all count bytes, through interruptions and short
// writes; false when any could not be written.
bool write_all(int fd, const void* data, std::size_t count);

// The one named temporary file that exists while a file is written whole,
// if any, by its name in a folder held open: a signal that ends the process
// removes it first.
void remember_temporary(int folder, const char* name);
void forget_temporary();

}  // namespace hc
