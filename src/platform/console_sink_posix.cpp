// Error sink of hackcomp: each message on standard output, byte for byte.
#include <cstring>

#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_calls.h"

namespace hc {
namespace {

// Messages run together on one line, which is open after each.
bool line_open = false;

}  // namespace

void report_error(const char* text) {
    // Unbuffered: the message is out before the build goes on.
    write_standard_output(text, std::strlen(text));
    line_open = true;
}

void end_message_line(bool always) {
    if (!line_open || (!always && !posix_calls().isatty(STDOUT_FILENO))) return;
    write_standard_output("\n", 1);
    line_open = false;
}

// The shell prompt starts on a line of its own; redirected output stays
// exactly the messages.
void finish_reporting() { end_message_line(false); }

bool reports_in_box() { return false; }

double seconds_boxes_waited() { return 0; }

}  // namespace hc
