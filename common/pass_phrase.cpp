#include "pass_phrase.h"

#include "exchange.h"
#include "run_record.h"
#include "socket_layer.h"

#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

// The library's prompt stays the one that asks, whatever it reads and however it sets the terminal; a watch beside it
// ends the process once the limit has passed. Reading the input here instead would be a second prompt of another
// behaviour, and the library offers no prompt that stops waiting.

namespace {

// The limit of this process's prompts, fixed before any of them asks.
TimeLimit prompt_limit;

constexpr const char* kPromptCall = "pass phrase";

[[noreturn]] void report_timed_out_prompt(std::FILE* prompt_stream);

}  // namespace

#ifndef _WIN32
namespace {

struct PromptWatch {
    std::int64_t deadline = 0;
    int prompt_returned = -1;  // the reading end of a pipe whose writing end closes when the prompt returns
    int terminal = -1;         // where the library prompts and reads when the process has one
    termios mode{};
    bool mode_saved = false;
};

void* watch_prompt(void* argument) {
    const PromptWatch& watch = *static_cast<const PromptWatch*>(argument);
    for (;;) {
        const std::int64_t left = watch.deadline - monotonic_milliseconds();
        pollfd returned{watch.prompt_returned, POLLIN, 0};
        const int ready = left > 0 ? poll(&returned, 1, static_cast<int>(left)) : 0;
        if (ready == 0) {
            break;
        }
        if (ready > 0 || errno != EINTR) {
            return nullptr;
        }
    }
    // The library reads with the echo off, and gives it back only when its read returns.
    if (watch.mode_saved) {
        tcsetattr(watch.terminal, TCSANOW, &watch.mode);
    }
    report_timed_out_prompt(watch.terminal >= 0 ? fdopen(watch.terminal, "w") : nullptr);
}

[[noreturn]] void fail_watch(const char* call, int error) {
    print_error("%s: %s\n", call, std::strerror(error));
    fail_step(call, kExitPrivateKey);
}

int prompt_within_limit(char* buffer, int size, int rwflag, void*) {
    PromptWatch watch;
    watch.deadline = deadline_after(prompt_limit);
    watch.terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    watch.mode_saved = watch.terminal >= 0 && tcgetattr(watch.terminal, &watch.mode) == 0;
    int ends[2];
    if (pipe(ends) != 0) {
        fail_watch("pipe", errno);
    }
    watch.prompt_returned = ends[0];
    pthread_t watcher;
    const int error = pthread_create(&watcher, nullptr, watch_prompt, &watch);
    if (error != 0) {
        fail_watch("pthread_create", error);
    }
    const int result = PEM_def_callback(buffer, size, rwflag, nullptr);
    close(ends[1]);
    pthread_join(watcher, nullptr);
    close(ends[0]);
    if (watch.terminal >= 0) {
        close(watch.terminal);
    }
    return result;
}

// The library may still be inside its read, holding a stream's lock that exit would wait for.
[[noreturn]] void end_process(int status) { _exit(status); }

}  // namespace
#else
namespace {

struct PromptWatch {
    std::int64_t deadline = 0;
    HANDLE prompt_returned = nullptr;  // an event set when the prompt returns
    HANDLE input = nullptr;            // standard input, read by the library when it is a console
    DWORD mode = 0;
    bool mode_saved = false;
};

DWORD WINAPI watch_prompt(void* argument) {
    const PromptWatch& watch = *static_cast<const PromptWatch*>(argument);
    const std::int64_t left = watch.deadline - monotonic_milliseconds();
    if (WaitForSingleObject(watch.prompt_returned, left > 0 ? static_cast<DWORD>(left) : 0) != WAIT_TIMEOUT) {
        return 0;
    }
    // The library reads the console with its echo off, and gives it back only when its read returns.
    if (watch.mode_saved) {
        SetConsoleMode(watch.input, watch.mode);
    }
    // The library prompts on the console where the process has one.
    std::FILE* console = std::fopen("conout$", "w");
    report_timed_out_prompt(console);
}

[[noreturn]] void fail_watch(const char* call) {
    report_windows_error(call, GetLastError(), "unknown error");
    fail_step(call, kExitPrivateKey);
}

int prompt_within_limit(char* buffer, int size, int rwflag, void*) {
    PromptWatch watch;
    watch.deadline = deadline_after(prompt_limit);
    watch.input = GetStdHandle(STD_INPUT_HANDLE);
    watch.mode_saved = GetConsoleMode(watch.input, &watch.mode) != 0;
    watch.prompt_returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (watch.prompt_returned == nullptr) {
        fail_watch("CreateEvent");
    }
    HANDLE watcher = CreateThread(nullptr, 0, watch_prompt, &watch, 0, nullptr);
    if (watcher == nullptr) {
        fail_watch("CreateThread");
    }
    const int result = PEM_def_callback(buffer, size, rwflag, nullptr);
    SetEvent(watch.prompt_returned);
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
    CloseHandle(watch.prompt_returned);
    return result;
}

// The library may still be inside its read, holding a stream's lock that the C runtime's exit would wait for.
[[noreturn]] void end_process(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // A process that cannot end itself that way still must not go on.
    std::abort();
}

}  // namespace
#endif

namespace {

// Nothing was read, so the line end that the library writes after its read is written here: on the stream the prompt
// went to, or on standard error where there is none.
void report_timed_out_prompt(std::FILE* prompt_stream) {
    std::FILE* const stream = prompt_stream != nullptr ? prompt_stream : stderr;
    std::fputs("\n", stream);
    std::fflush(stream);
    print_error(kTimedOutReport, kPromptCall, prompt_limit.seconds);
    std::fflush(stderr);
    write_failed_run(kPromptCall, kExitPrivateKey);
    end_process(kExitPrivateKey);
}

}  // namespace

void limit_pass_phrase_prompt(SSL_CTX* context, TimeLimit limit) {
    if (limit.seconds == 0) {
        return;
    }
    prompt_limit = limit;
    SSL_CTX_set_default_passwd_cb(context, prompt_within_limit);
}
