// The parts of the C++ library that the JSON report uses are linked into the programs on Linux: loading the shared C++
// library would cost every start more instructions than all of the programs' own code. That library's default handler
// for an exception nothing catches names the exception's type through its demangler, which would come along with
// unfortified calls; the programs' own ends the process as that handler does in the end, without the name.
#ifndef _WIN32
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {  // NOLINT(cert-dcl58-cpp): the C++ library's handler, replaced at link time

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
#endif
