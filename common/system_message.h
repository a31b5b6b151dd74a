#pragma once
// Windows' own words for its error codes.

#include <cstddef>

#ifdef _WIN32
// The system's message for the code in text, without the line break that ends it; the fallback when it has none.
const char* system_message(unsigned long code, char* text, std::size_t size, const char* fallback);
#endif
