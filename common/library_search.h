#pragma once
// Where libraries loaded at run time are looked for.

// Library-search check: on Windows, passes when the search order for libraries that the process loads at run time was
// set to the system folder alone (SetDefaultDllDirectories, before the program's constructors run: the stack
// protector's, the first of them, already loads the system's random provider), so that no DLL planted in the
// program's folder or the working folder is ever loaded; otherwise writes "SetDefaultDllDirectories: <the system's
// message> (<code>)" to standard error and exits with status 69. On POSIX there is nothing to set.
void require_safe_library_search();
