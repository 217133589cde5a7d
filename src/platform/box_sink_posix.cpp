// Error sink of hackcompbox on a system without message boxes: a framed box
// on the controlling terminal, held until the user presses Enter. Without a
// terminal the box goes to standard error and the build goes on at once.
// Standard output is never written.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <sys/ioctl.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "text/printable.h"

namespace hc {
namespace {

constexpr const char* CAPTION = "VYX Hack Compiler Error";

// A line of the box: its bytes and its width in columns.
struct BoxLine {
    std::string Text;
    std::size_t Width = 0;
};

// Lines of at most width columns (one character at least), broken after a
// blank in their second half where there is one.
std::vector<BoxLine> wrapped(const std::string& text, std::size_t width) {
    std::vector<ShownCharacter> characters = shown_characters(text);
    std::vector<BoxLine> lines;
    std::size_t start = 0;
    do {
        std::size_t end = start;
        std::size_t columns = 0;
        std::size_t after_blank = start;
        while (end < characters.size() &&
               (end == start || columns + static_cast<std::size_t>(characters[end].Width) <= width)) {
            columns += static_cast<std::size_t>(characters[end].Width);
            if (characters[end].Text == " " && columns > width / 2) after_blank = end + 1;
            ++end;
        }
        if (end < characters.size() && after_blank > start) end = after_blank;
        BoxLine line;
        for (std::size_t i = start; i < end; ++i) {
            line.Text += characters[i].Text;
            line.Width += static_cast<std::size_t>(characters[i].Width);
        }
        lines.push_back(line);
        start = end;
    } while (start < characters.size());
    return lines;
}

std::string padded(const BoxLine& line, std::size_t width) {
    return line.Text + std::string(width - std::min(width, line.Width), ' ');
}

BoxLine plain(const std::string& text) { return {text, text.size()}; }

// The box fits a terminal of columns characters (borders and margins take 4).
std::string framed_box(const char* message, std::size_t columns) {
    const std::string ok = "[ OK ]";
    const std::string title = std::string("(x) ") + CAPTION;
    std::size_t most = std::max<std::size_t>(columns > 4 ? columns - 4 : 1, title.size());
    std::vector<BoxLine> lines = wrapped(message, most);
    std::size_t width = std::max(title.size(), ok.size());
    for (const BoxLine& line : lines) width = std::max(width, line.Width);
    std::string rule = std::string("+").append(width + 2, '-').append("+\n");
    std::string box;
    box += rule;
    // Built front to back: a literal before a temporary string makes
    // libstdc++ insert at its front, which GCC 12 at -O3 misreads as an
    // overlapping copy (-Wrestrict).
    const auto add_line = [&](const BoxLine& line) { box.append("| ").append(padded(line, width)).append(" |\n"); };
    add_line(plain(title));
    box += rule;
    for (const BoxLine& line : lines) add_line(line);
    add_line(plain(std::string(width - ok.size(), ' ') + ok));
    box += rule;
    return box;
}

// The terminal's width in characters; 80 when it does not say.
std::size_t terminal_columns(int fd) {
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::chrono::duration<double> waited{0};

void wait_for_enter(int tty) {
    char c = 0;
    for (;;) {
        ssize_t got = posix_calls().read(tty, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || c == '\n' || c == '\r') return;
    }
}

}  // namespace

void report_error(const char* text) {
    PosixCalls& sys = posix_calls();
    int tty = sys.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    if (tty < 0) {
        std::string box = framed_box(text, terminal_columns(STDERR_FILENO));
        write_standard_error(box.data(), box.size());
        return;
    }
    std::string box = framed_box(text, terminal_columns(tty)) + "Press Enter to close this message.\n";
    write_all(tty, box.data(), box.size());
    const auto shown = std::chrono::steady_clock::now();
    wait_for_enter(tty);
    waited += std::chrono::steady_clock::now() - shown;
    sys.close(tty);
}

double seconds_boxes_waited() { return waited.count(); }

void finish_reporting() {}

bool reports_in_box() { return true; }

// The box writes nothing to standard output.
void end_message_line(bool) {}

}  // namespace hc
