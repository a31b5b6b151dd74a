# Hardened code generation and linking for every target, and the sanitizer build that takes their place in testing.
#
# The sanitizers bring their own checks and interceptors, and glibc's fortified calls bypass those interceptors, so a
# sanitizer build turns the hardening off (the asan preset does both).

option(BELCADE_HARDENING "Build hardened binaries (fortified calls, stack protection, CET, PIE, full RELRO)" ON)
option(BELCADE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer, every report fatal" OFF)

# clang-tidy and cppcheck read the compile commands.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(BELCADE_HARDENING AND BELCADE_SANITIZE)
  message(FATAL_ERROR "BELCADE_HARDENING and BELCADE_SANITIZE exclude each other: turn one off")
endif()

if(BELCADE_HARDENING AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  # Fortification needs the optimiser, and whatever level the platform's own flags chose is replaced, not redefined.
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>"
    -fstack-protector-strong
    -fstack-clash-protection
    -fcf-protection=full
    # Each object names the switches it was built with, so the hardening test can see them in the linked programs.
    # GCC records the code-generation switches alone, never an include path or a prefix map, so no path gets in.
    -frecord-gcc-switches)
  add_link_options(LINKER:-z,relro,-z,now LINKER:-z,noexecstack)
endif()

# The build's own paths stay out of the programs (debug information, __FILE__), so that two checkouts in different
# directories build the same bytes. The build tree is mapped last: it may lie inside the sources, and the last map that
# matches a path wins.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

# Windows code: the stack protector and fortified calls, for the programs and for the OpenSSL built into them
# (cmake/windows-openssl.cmake), and a self-contained executable (no libgcc, libstdc++ or winpthread DLL beside it)
# with high-entropy ASLR and DEP. The link time is kept out of the header so that the same sources give the same file.
set(WINDOWS_FORTIFY_OPTION -D_FORTIFY_SOURCE=2)
set(WINDOWS_STACK_PROTECTOR_OPTION -fstack-protector-strong)
if(BELCADE_HARDENING AND WIN32)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${WINDOWS_FORTIFY_OPTION}>" ${WINDOWS_STACK_PROTECTOR_OPTION})
  add_link_options(-static ${WINDOWS_STACK_PROTECTOR_OPTION} LINKER:--dynamicbase LINKER:--high-entropy-va
                   LINKER:--nxcompat LINKER:--no-insert-timestamp)
endif()

if(BELCADE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
