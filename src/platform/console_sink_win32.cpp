// Error sink of hackcomp: each message on standard output, byte for byte.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace hc {
namespace {

bool printed_any = false;

}  // namespace

void report_error(const char* text) {
    write_standard_output(text, std::strlen(text));
    printed_any = true;
}

void finish_reporting() {
    // On a console, end the line of messages; redirected output stays exact.
    if (printed_any && GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) write_standard_output("\r\n", 2);
}

}  // namespace hc
