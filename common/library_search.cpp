#include "library_search.h"

#ifdef _WIN32
#include "exchange.h"
#include "run_record.h"
#include "socket_layer.h"

#include <windows.h>

namespace {

// The error of the search order's setting, 0 once it is set.
DWORD library_search_error = ERROR_INVALID_FUNCTION;

// The highest priority a program's constructor can have: this one runs before every other, the runtime's included; its
// report waits for main, once the standard streams are held.
__attribute__((constructor(101))) void search_system_folder_alone() {
    library_search_error = SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) ? 0 : GetLastError();
}

}  // namespace

void require_safe_library_search() {
    if (library_search_error != 0) {
        report_windows_error("SetDefaultDllDirectories", library_search_error, "unknown error");
        fail_step("SetDefaultDllDirectories", kExitLibrarySearch);
    }
}
#else
void require_safe_library_search() {}
#endif
