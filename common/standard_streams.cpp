#include "standard_streams.h"

#include "exchange.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

namespace {

// The console's own output code page, which comes back at exit for the programs that write to the console next.
UINT console_code_page = 0;

void restore_console_code_page() { SetConsoleOutputCP(console_code_page); }

// A console shows the bytes written to it in its output code page, and the programs write UTF-8, their active code
// page (common/program.manifest): a path outside the ANSI code page shows as it is named only in UTF-8's.
void show_utf8_on_console() {
    console_code_page = GetConsoleOutputCP();
    if (console_code_page != 0 && console_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(restore_console_code_page);
    }
}

}  // namespace

// Sockets are no descriptors of the C runtime here, but its files are: a stream without a handle gives its number to
// the next file opened, so each one gets the null device. Streams are reopened in order, so each takes its own number.
void hold_standard_streams() {
    FILE* const streams[] = {stdin, stdout, stderr};
    for (FILE* stream : streams) {
        const int descriptor = _fileno(stream);
        if ((descriptor < 0 || _get_osfhandle(descriptor) < 0) && std::freopen("NUL", "r", stream) == nullptr) {
            std::_Exit(kExitReportUnwritten);
        }
    }
    show_utf8_on_console();
}
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

// open() takes the lowest free number, so with the lower ones open the null device lands on the closed one. The signals
// go first: a report that cannot be written is told by its status, --help and --version included.
void hold_standard_streams() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDONLY) != descriptor) {
            std::_Exit(kExitReportUnwritten);
        }
    }
}
#endif
