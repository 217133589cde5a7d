// Error sink of hackcomp: each message on standard output, byte for byte.
#include <cstring>

#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_calls.h"

namespace hc {
namespace {

bool printed_any = false;

}  // namespace

void report_error(const char* text) {
    // Unbuffered: the message is out before the build goes on.
    write_standard_output(text, std::strlen(text));
    printed_any = true;
}

void finish_reporting() {
    // Messages run together on one line; end it so the shell prompt starts on
    // a line of its own. Redirected output stays exactly the messages.
    if (printed_any && posix_calls().isatty(STDOUT_FILENO)) write_standard_output("\n", 1);
}

}  // namespace hc
