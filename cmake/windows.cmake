# belcade.exe and ostrum.exe, cross-built with mingw-w64 against a static OpenSSL for Windows, put in this tree's run
# layout (server/, client/ beside certs/) and packed as a zip; the tests run them under Wine.
#
# OpenSSL comes from its release tarball, BELCADE_OPENSSL_SOURCE (a path, relative ones from the source tree, or a URL)
# with BELCADE_OPENSSL_SHA256, each a cache variable or else taken from the environment; it is built once in this tree
# and reused. OPENSSL_ROOT_DIR names an OpenSSL already built for mingw-w64 instead (include/ and lib/ under it).

include(ExternalProject)

set(BELCADE_DEFAULT_OPENSSL_SOURCE
    https://github.com/openssl/openssl/releases/download/openssl-3.0.22/openssl-3.0.22.tar.gz)
set(BELCADE_DEFAULT_OPENSSL_SHA256 67ebca7e50d17383028045486653492195b83db95f8558709701bb47b5c1ef81)
foreach(setting SOURCE SHA256)
  if(NOT DEFINED BELCADE_OPENSSL_${setting})
    if(DEFINED ENV{BELCADE_OPENSSL_${setting}})
      set(BELCADE_OPENSSL_${setting} "$ENV{BELCADE_OPENSSL_${setting}}")
    else()
      set(BELCADE_OPENSSL_${setting} "${BELCADE_DEFAULT_OPENSSL_${setting}}")
    endif()
  endif()
  set(BELCADE_OPENSSL_${setting} "${BELCADE_OPENSSL_${setting}}" CACHE STRING "OpenSSL release tarball for Windows")
endforeach()

# The same sources give the same files wherever the tree is: no build path and no build time inside them.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(BELCADE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE BELCADE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT BELCADE_SOURCE_DATE_EPOCH)
    set(BELCADE_SOURCE_DATE_EPOCH 0)
  endif()
endif()

set(MINGW_TOOLCHAIN_FILE ${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake)
set(MINGW_TRIPLET x86_64-w64-mingw32)

if(MINGW_OPENSSL_ROOT_DIR)
  set(MINGW_OPENSSL_DIR ${MINGW_OPENSSL_ROOT_DIR})
  set(BELCADE_OPENSSL_LICENSE ${MINGW_OPENSSL_ROOT_DIR}/LICENSE.txt
      CACHE FILEPATH "OpenSSL's licence, shipped in the zip")
  if(NOT EXISTS ${BELCADE_OPENSSL_LICENSE})
    message(FATAL_ERROR "OpenSSL's licence ${BELCADE_OPENSSL_LICENSE} does not exist; the zip must carry it. Set "
                        "BELCADE_OPENSSL_LICENSE to that OpenSSL's LICENSE.txt.")
  endif()
  set(MINGW_OPENSSL_LICENSE ${BELCADE_OPENSSL_LICENSE})
  add_custom_target(openssl_mingw)
else()
  # Checked here, before anything unpacks it, so that a wrong or missing tarball stops the build with one message.
  if(BELCADE_OPENSSL_SOURCE MATCHES "^[a-z]+://")
    string(REGEX REPLACE ".*/" "" tarball_name "${BELCADE_OPENSSL_SOURCE}")
    set(OPENSSL_TARBALL ${CMAKE_BINARY_DIR}/openssl/${tarball_name})
    if(NOT EXISTS ${OPENSSL_TARBALL})
      file(DOWNLOAD ${BELCADE_OPENSSL_SOURCE} ${OPENSSL_TARBALL}.part STATUS download_status)
      list(GET download_status 0 download_code)
      if(NOT download_code EQUAL 0)
        file(REMOVE ${OPENSSL_TARBALL}.part)
        list(GET download_status 1 download_reason)
        message(FATAL_ERROR "Cannot download the OpenSSL source ${BELCADE_OPENSSL_SOURCE}: ${download_reason}. "
                            "Set BELCADE_OPENSSL_SOURCE to a local copy of the release tarball.")
      endif()
      file(RENAME ${OPENSSL_TARBALL}.part ${OPENSSL_TARBALL})
    endif()
  else()
    get_filename_component(OPENSSL_TARBALL "${BELCADE_OPENSSL_SOURCE}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    if(NOT EXISTS ${OPENSSL_TARBALL} OR IS_DIRECTORY ${OPENSSL_TARBALL})
      message(FATAL_ERROR "The OpenSSL source tarball ${OPENSSL_TARBALL} does not exist. Set BELCADE_OPENSSL_SOURCE to "
                          "the release tarball (and BELCADE_OPENSSL_SHA256 to its SHA-256), or OPENSSL_ROOT_DIR to an "
                          "OpenSSL built for mingw-w64.")
    endif()
  endif()
  file(SHA256 ${OPENSSL_TARBALL} tarball_sha256)
  if(NOT tarball_sha256 STREQUAL BELCADE_OPENSSL_SHA256)
    message(FATAL_ERROR "The OpenSSL source tarball ${OPENSSL_TARBALL} has the SHA-256 ${tarball_sha256}, not the "
                        "expected ${BELCADE_OPENSSL_SHA256}. Set BELCADE_OPENSSL_SHA256 to the checksum that the "
                        "release publishes for it.")
  endif()

  # OpenSSL's own configuration for mingw64 keeps its default directories (under C:/Program Files), which only an
  # administrator can write: a configuration file or module planted elsewhere is never loaded. Its code gets the
  # programs' stack protector and fortified calls. Only the static libraries and the public headers are taken into
  # this tree.
  set(MINGW_OPENSSL_DIR ${CMAKE_BINARY_DIR}/openssl/install)
  set(MINGW_OPENSSL_LICENSE ${MINGW_OPENSSL_DIR}/LICENSE.txt)
  find_program(PERL_COMMAND perl REQUIRED)
  find_program(MAKE_COMMAND make REQUIRED)
  set(openssl_env ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${BELCADE_SOURCE_DATE_EPOCH})
  ExternalProject_Add(openssl_mingw
    URL ${OPENSSL_TARBALL}
    URL_HASH SHA256=${BELCADE_OPENSSL_SHA256}
    DOWNLOAD_EXTRACT_TIMESTAMP OFF
    PREFIX ${CMAKE_BINARY_DIR}/openssl
    INSTALL_DIR ${MINGW_OPENSSL_DIR}
    BUILD_IN_SOURCE ON
    CONFIGURE_COMMAND ${openssl_env} ${PERL_COMMAND} Configure mingw64 no-shared no-tests
                      -fstack-protector-strong -D_FORTIFY_SOURCE=2
                      CC=${MINGW_TRIPLET}-gcc-posix AR=${MINGW_TRIPLET}-ar RANLIB=${MINGW_TRIPLET}-ranlib
                      RC=${MINGW_TRIPLET}-windres
    BUILD_COMMAND ${openssl_env} ${MAKE_COMMAND} -j${MACHINE_CORES} build_libs
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_directory <SOURCE_DIR>/include/openssl <INSTALL_DIR>/include/openssl
            COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/libssl.a <SOURCE_DIR>/libcrypto.a <INSTALL_DIR>/lib
            COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/LICENSE.txt <INSTALL_DIR>
    LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON
    BUILD_BYPRODUCTS ${MINGW_OPENSSL_DIR}/lib/libssl.a ${MINGW_OPENSSL_DIR}/lib/libcrypto.a)
endif()

# The programs themselves: this source tree configured again for Windows, installed into this tree's run layout.
set(MINGW_BUILD_DIR ${CMAKE_BINARY_DIR}/mingw)
ExternalProject_Add(windows_programs
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${MINGW_BUILD_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/mingw-stamps
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${MINGW_TOOLCHAIN_FILE}
             -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
             -DBELCADE_HARDENING=${BELCADE_HARDENING}
             -DOPENSSL_ROOT_DIR=${MINGW_OPENSSL_DIR}
             -DCMAKE_INSTALL_PREFIX=${CMAKE_BINARY_DIR}
  # Stripping writes a new PE time stamp, the source date when SOURCE_DATE_EPOCH gives one.
  INSTALL_COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${BELCADE_SOURCE_DATE_EPOCH}
                  ${CMAKE_COMMAND} --install <BINARY_DIR> --strip
  BUILD_ALWAYS ON
  DEPENDS openssl_mingw
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/server/belcade.exe ${CMAKE_BINARY_DIR}/client/ostrum.exe)

# The run layout holds them stripped; the build directory keeps them with their symbols.
set(BELCADE_EXE ${CMAKE_BINARY_DIR}/server/belcade.exe)
set(OSTRUM_EXE ${CMAKE_BINARY_DIR}/client/ostrum.exe)
set(BELCADE_EXE_WITH_SYMBOLS ${MINGW_BUILD_DIR}/server/belcade.exe)
set(OSTRUM_EXE_WITH_SYMBOLS ${MINGW_BUILD_DIR}/client/ostrum.exe)

# The zip: both programs in the run layout, the README and both licences; the credentials are the user's to make.
install(PROGRAMS ${BELCADE_EXE} DESTINATION server)
install(PROGRAMS ${OSTRUM_EXE} DESTINATION client)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/windows.md ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION .)
install(FILES ${MINGW_OPENSSL_LICENSE} DESTINATION . RENAME LICENSE-OpenSSL.txt)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME belcade-ostrum)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_SOURCE_DATE_EPOCH ${BELCADE_SOURCE_DATE_EPOCH})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/zip-entry-times.cmake)
include(CPack)
