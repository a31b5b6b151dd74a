#include "system_message.h"

#ifdef _WIN32
#include <windows.h>

const char* system_message(unsigned long code, char* text, std::size_t size, const char* fallback) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  static_cast<DWORD>(size), nullptr);
    // The system's messages end in a line break of their own; the report's line end replaces it.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) {
        --length;
    }
    if (length == 0) {
        return fallback;
    }
    text[length] = '\0';
    return text;
}
#endif
