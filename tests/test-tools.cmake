# Finds every tool the tests use beyond what building the programs needs. All are looked up before any is required, so
# that a machine lacking some learns at once of all of them, each with the Debian package that brings it.

set(missing_test_tools "")
set(missing_test_packages "")

macro(note_missing_test_tool tool package)
  list(APPEND missing_test_tools "${tool} (Debian package ${package})")
  list(APPEND missing_test_packages ${package})
endmacro()

# find_test_program(VARIABLE PACKAGE NAME... [HINTS PATH...]): VARIABLE is the program found under one of the names,
# in the HINTS folders first.
macro(find_test_program variable package name)
  find_program(${variable} NAMES ${name} ${ARGN})
  if(NOT ${variable})
    note_missing_test_tool(${name} ${package})
  endif()
endmacro()

find_package(GTest QUIET)
if(NOT GTest_FOUND)
  note_missing_test_tool(GoogleTest libgtest-dev)
endif()
find_test_program(OPENSSL_COMMAND openssl openssl)
find_test_program(GNUTLS_CLI_COMMAND gnutls-bin gnutls-cli)
# The benchmark's GnuTLS pair.
find_test_program(GNUTLS_SERV_COMMAND gnutls-bin gnutls-serv)
# GnuTLS's check of the test PKI.
find_test_program(CERTTOOL_COMMAND gnutls-bin certtool)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(GNUTLS QUIET IMPORTED_TARGET gnutls)
else()
  note_missing_test_tool(pkg-config pkg-config)
endif()
if(NOT GNUTLS_FOUND)
  note_missing_test_tool("the GnuTLS library" libgnutls28-dev)
endif()
find_test_program(GROFF_COMMAND groff-base groff)
# The pages' recipes bring a private network's loopback up with ip (docs/troubleshooting.md), and so do their tests.
find_test_program(IP_COMMAND iproute2 ip)
# Every JSON document a test sees is checked against the schema by a validator of its own.
# Debian's python3 first, the one that python3-jsonschema serves.
find_test_program(PYTHON3_COMMAND python3 python3 HINTS /usr/bin)
if(PYTHON3_COMMAND)
  execute_process(COMMAND ${PYTHON3_COMMAND} -c "import jsonschema; jsonschema.Draft202012Validator"
                  RESULT_VARIABLE jsonschema_missing OUTPUT_QUIET ERROR_QUIET)
  if(jsonschema_missing)
    note_missing_test_tool("the Python module jsonschema, with JSON Schema 2020-12" python3-jsonschema)
  endif()
endif()
# The .deb that the packaging tests make takes its dependencies from dpkg-shlibdeps.
find_test_program(DPKG_SHLIBDEPS_COMMAND dpkg-dev dpkg-shlibdeps)
# CPack's Debian generator tells the programs' ELF files from the rest with file(1).
find_test_program(FILE_COMMAND file file)
if(BELCADE_HARDENING)
  find_test_program(READELF_COMMAND binutils readelf)
endif()
# The Windows programs run under Wine; a stand-in ws2_32.dll is built for them and their PE headers are read.
if(BELCADE_WINDOWS)
  find_test_program(WINE_COMMAND wine64 wine64 PATHS /usr/lib/wine)
  find_test_program(WINESERVER_COMMAND wine64 wineserver64 PATHS /usr/lib/wine)
  find_test_program(MINGW_CC gcc-mingw-w64-x86-64-posix ${MINGW_TRIPLET}-gcc-posix)
  find_test_program(MINGW_OBJDUMP binutils-mingw-w64-x86-64 ${MINGW_TRIPLET}-objdump)
endif()
# The sanitized build runs no memcheck, and the Windows build runs the Windows tests alone.
if(NOT BELCADE_SANITIZE AND NOT BELCADE_WINDOWS)
  find_test_program(VALGRIND_COMMAND valgrind valgrind)
endif()
if(BELCADE_LINT)
  find_test_program(CLANG_TIDY_COMMAND clang-tidy clang-tidy clang-tidy-14)
  find_test_program(CPPCHECK_COMMAND cppcheck cppcheck)
  find_test_program(CLANG_FORMAT_COMMAND clang-format clang-format clang-format-14)
endif()

if(missing_test_tools)
  list(REMOVE_DUPLICATES missing_test_packages)
  list(JOIN missing_test_tools "\n  " tool_lines)
  list(JOIN missing_test_packages " " package_words)
  message(FATAL_ERROR
    "The tests need tools that this machine lacks:\n  ${tool_lines}\n"
    "Install them with: apt-get install ${package_words}\n"
    "The demo and the install need none of them: use the programs preset (cmake --preset programs), or configure "
    "with -DBUILD_TESTING=OFF.")
endif()
