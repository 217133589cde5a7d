// Error sink of hackcomp: each message on standard output, byte for byte.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace hc {
namespace {

// Messages run together on one line, which is open after each.
bool line_open = false;

}  // namespace

void report_error(const char* text) {
    write_standard_output(text, std::strlen(text));
    line_open = true;
}

void end_message_line(bool always) {
    if (!line_open) return;
    bool console = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    if (!always && !console) return;
    // A console's line ends as the console's do; elsewhere as the map's lines, which follow.
    if (console)
        write_standard_output("\r\n", 2);
    else
        write_standard_output("\n", 1);
    line_open = false;
}

// On a console, end the line of messages; redirected output stays exact.
void finish_reporting() { end_message_line(false); }

bool reports_in_box() { return false; }

double seconds_boxes_waited() { return 0; }

}  // namespace hc
