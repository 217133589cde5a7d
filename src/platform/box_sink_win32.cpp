// Error sink of hackcompbox: each message in a message box that holds the
// build until it is closed.
#include <windows.h>

#include <chrono>

#include "platform/platform.h"

namespace hc {

namespace {
std::chrono::duration<double> waited{0};
}  // namespace

void report_error(const char* text) {
    const auto shown = std::chrono::steady_clock::now();
    MessageBoxA(nullptr, text, "VYX Hack Compiler Error", MB_OK | MB_ICONERROR);
    waited += std::chrono::steady_clock::now() - shown;
}

double seconds_boxes_waited() { return waited.count(); }

void finish_reporting() {}

bool reports_in_box() { return true; }

// The box writes nothing to standard output.
void end_message_line(bool) {}

}  // namespace hc
