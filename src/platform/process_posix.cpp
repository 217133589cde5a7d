// POSIX body of the process operations: start-up (standard descriptors and
// signals), standard streams, the current folder.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "platform/posix_files.h"

#if HACKCOMP_LINUX
#include <malloc.h>
#endif

namespace hc {
namespace {

PosixCalls& sys = posix_calls();

// The temporary file's name in its folder, kept where a signal handler may
// read it: a fixed buffer, the folder's descriptor, and a flag set only once
// both are complete.
char temporary_name[256];
volatile std::sig_atomic_t temporary_folder = -1;
volatile std::sig_atomic_t temporary_named = 0;

void remove_temporary_and_end(int signal_number) {
    if (temporary_named) ::unlinkat(temporary_folder, temporary_name, 0);  // async-signal-safe, and the real one
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Every signal whose default action ends the process; SIGKILL and SIGSTOP
// cannot be caught, SIGPIPE and SIGXFSZ are turned into failing writes.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,  SIGUSR1,
    SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,   SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// A closed 0, 1 or 2 would be taken by the next file opened, and messages
// written to 1 would land in it: /dev/null holds the place.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (sys.fcntl(fd, F_GETFD, 0) != -1) continue;
        int null = sys.open("/dev/null", O_RDWR, 0);
        if (null < 0) return;
        if (null != fd) {  // cannot happen when the lower ones are open, but stay exact
            sys.dup2(null, fd);
            sys.close(null);
        }
    }
}

void handle(int signal_number, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void write_standard_output(const char* data, std::size_t count) { write_all(STDOUT_FILENO, data, count); }

void write_standard_error(const char* data, std::size_t count) { write_all(STDERR_FILENO, data, count); }

bool standard_error_is_terminal() { return sys.isatty(STDERR_FILENO) == 1; }

FileHandle standard_output_file() { return STDOUT_FILENO; }

FileHandle standard_input_file() { return STDIN_FILENO; }

bool change_folder(const char* folder) { return sys.chdir(folder) == 0; }

void prepare_process() {
    open_standard_descriptors();
    // A reader that went away loses the messages, not the build.
    handle(SIGPIPE, SIG_IGN);
    // Past a file size limit the write fails and is reported as such.
    handle(SIGXFSZ, SIG_IGN);
    for (int ending : ENDING_SIGNALS) {
        struct sigaction current;
        // A signal ignored by whoever started us stays ignored, and one that
        // something else already handles (a sanitizer) stays theirs.
        if (sigaction(ending, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        handle(ending, remove_temporary_and_end);
    }
}

#if HACKCOMP_LINUX
void keep_freed_memory(std::size_t most_bytes) {
    const int most = static_cast<int>(std::min<std::size_t>(most_bytes, 1u << 30));
    mallopt(M_MMAP_THRESHOLD, most);
    mallopt(M_TRIM_THRESHOLD, most);
}
#else
void keep_freed_memory(std::size_t) {}
#endif

std::string native_name_of_utf8(const std::string& name) { return name; }
std::string utf8_of_native_name(const std::string& name) { return name; }

// POSIX streams carry bytes as they are.
void use_binary_standard_streams() {}

void sleep_ms(int ms) {
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void remember_temporary(int folder, const char* name) {
    temporary_named = 0;
    std::size_t length = std::strlen(name);
    if (length >= sizeof temporary_name) return;
    std::memcpy(temporary_name, name, length + 1);
    temporary_folder = folder;
    temporary_named = 1;
}

void forget_temporary() { temporary_named = 0; }

}  // namespace hc
