# The OpenSSL inside the Windows programs. Either BELCADE_WINDOWS_OPENSSL_ROOT_DIR names one already built for
# mingw-w64 (include/ and lib/ under it), or it is built once in this tree, and reused, from a release tarball:
# BELCADE_OPENSSL_SOURCE (a path, relative ones from the source tree, or a URL) with BELCADE_OPENSSL_SHA256, by default
# the release that cmake/windows-openssl-release.txt names. Sets MINGW_OPENSSL_DIR, MINGW_OPENSSL_LICENSE and the
# target openssl_mingw; stops the configure with one message when the choice cannot be used.

file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/windows-openssl-release.txt release_lines REGEX "^[a-z0-9]+=")
foreach(line ${release_lines})
  string(REGEX REPLACE "=.*" "" key "${line}")
  string(REGEX REPLACE "^[^=]*=" "" value "${line}")
  set(release_${key} "${value}")
endforeach()
set(BELCADE_DEFAULT_OPENSSL_SOURCE
    https://github.com/openssl/openssl/releases/download/openssl-${release_version}/${release_tarball})
set(BELCADE_DEFAULT_OPENSSL_SHA256 ${release_sha256})

# Each of the two settings is the value given now, with -D or in the environment (in both, the same), else the one
# given at an earlier configure of this tree, else the release file's; an empty value asks for the release file's. A
# -D value leaves the cache once read, so that one found there was given now.
foreach(setting SOURCE SHA256)
  set(name BELCADE_OPENSSL_${setting})
  # A tree configured before this rule holds the value it used then in the cache, and the same in ${name}_USED, unless
  # a -D value given now replaced it.
  if(DEFINED CACHE{${name}_USED})
    if("${${name}}" STREQUAL "${${name}_USED}")
      unset(${name} CACHE)
    endif()
    unset(${name}_USED CACHE)
    unset(${name}_DEFAULT_USED CACHE)
  endif()
  if(DEFINED CACHE{${name}})
    set(given "${${name}}")
    unset(${name} CACHE)
    if(DEFINED ENV{${name}} AND NOT given STREQUAL "$ENV{${name}}")
      message(FATAL_ERROR "${name} is \"${given}\" on the command line but \"$ENV{${name}}\" in the environment: give "
                          "it in one place, or the same value in both.")
    endif()
  elseif(DEFINED ENV{${name}})
    set(given "$ENV{${name}}")
  else()
    set(given "${${name}_GIVEN}")
  endif()
  set(${name}_GIVEN "${given}" CACHE INTERNAL "The ${name} given last; empty asks for the release file")
  if(given STREQUAL "")
    set(given "${BELCADE_DEFAULT_OPENSSL_${setting}}")
  endif()
  set(${name} "${given}")
endforeach()

# Where the library looks for its configuration file (in WINDOWS_OPENSSL_DIR) and its modules is fixed when it is
# built. Under C:/Program Files only an administrator can make a folder, so no other user can plant either there; a
# folder of this project's own, not OpenSSL's usual one, keeps another product's OpenSSL configuration out of these
# programs. The tests take the same folders for an OpenSSL of the user's own.
set(WINDOWS_OPENSSL_PREFIX "C:/Program Files/belcade-ostrum")
set(WINDOWS_OPENSSL_CONFIG_FOLDER ssl)
set(WINDOWS_OPENSSL_DIR "${WINDOWS_OPENSSL_PREFIX}/${WINDOWS_OPENSSL_CONFIG_FOLDER}")

set(BELCADE_WINDOWS_OPENSSL_ROOT_DIR "" CACHE PATH
    "An OpenSSL built for mingw-w64 to build the Windows programs with, instead of building one from the tarball")
if(BELCADE_WINDOWS_OPENSSL_ROOT_DIR)
  set(MINGW_OPENSSL_DIR ${BELCADE_WINDOWS_OPENSSL_ROOT_DIR})
  set(BELCADE_OPENSSL_LICENSE "" CACHE FILEPATH
      "OpenSSL's licence, shipped in the zip; empty for the LICENSE.txt of BELCADE_WINDOWS_OPENSSL_ROOT_DIR")
  set(MINGW_OPENSSL_LICENSE ${BELCADE_OPENSSL_LICENSE})
  if(NOT MINGW_OPENSSL_LICENSE)
    set(MINGW_OPENSSL_LICENSE ${BELCADE_WINDOWS_OPENSSL_ROOT_DIR}/LICENSE.txt)
  endif()
  if(NOT EXISTS ${MINGW_OPENSSL_LICENSE})
    message(FATAL_ERROR "OpenSSL's licence ${MINGW_OPENSSL_LICENSE} does not exist; the zip must carry it. Set "
                        "BELCADE_OPENSSL_LICENSE to that OpenSSL's LICENSE.txt.")
  endif()
  if(NOT BELCADE_OPENSSL_SOURCE_GIVEN STREQUAL "" OR NOT BELCADE_OPENSSL_SHA256_GIVEN STREQUAL "")
    message(WARNING "The OpenSSL tarball given in BELCADE_OPENSSL_SOURCE and BELCADE_OPENSSL_SHA256 is not built: "
                    "BELCADE_WINDOWS_OPENSSL_ROOT_DIR names the OpenSSL to use. Configure with "
                    "-DBELCADE_WINDOWS_OPENSSL_ROOT_DIR= to build the tarball.")
  endif()
  add_custom_target(openssl_mingw)
  return()
endif()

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
                        "the release tarball (and BELCADE_OPENSSL_SHA256 to its SHA-256), or "
                        "BELCADE_WINDOWS_OPENSSL_ROOT_DIR to an OpenSSL built for mingw-w64.")
  endif()
endif()
file(SHA256 ${OPENSSL_TARBALL} tarball_sha256)
if(NOT tarball_sha256 STREQUAL BELCADE_OPENSSL_SHA256)
  message(FATAL_ERROR "The OpenSSL source tarball ${OPENSSL_TARBALL} has the SHA-256 ${tarball_sha256}, not the "
                      "expected ${BELCADE_OPENSSL_SHA256}. Set BELCADE_OPENSSL_SHA256 to the checksum that the "
                      "release publishes for it.")
endif()
if(BELCADE_OPENSSL_SHA256 STREQUAL BELCADE_DEFAULT_OPENSSL_SHA256)
  message(STATUS "The Windows OpenSSL: ${OPENSSL_TARBALL}, the release that cmake/windows-openssl-release.txt names")
else()
  message(STATUS "The Windows OpenSSL: ${OPENSSL_TARBALL}, not the release that cmake/windows-openssl-release.txt "
                 "names (${release_tarball}); configure with -DBELCADE_OPENSSL_SOURCE= -DBELCADE_OPENSSL_SHA256= "
                 "to take that one")
endif()

# What the programs never use is left out: older protocol versions, datagram TLS and QUIC, the message formats, status
# and time-stamp protocols and their HTTP client, engines and the legacy provider, the loader of Windows' certificate
# store (the one import of crypt32.dll, which is no KnownDLL and so would be looked for beside the programs first), and
# ciphers and digests no TLS 1.2 or 1.3 suite of the default list needs. TLS 1.2 and 1.3 with X.509 verification, EC,
# RSA, Ed25519 and ML-KEM stay.
set(WINDOWS_OPENSSL_FEATURES
  no-ssl3 no-tls1 no-tls1_1 no-dtls no-quic no-srtp no-comp no-ct
  no-cms no-cmp no-ts no-ocsp no-http no-srp no-engine no-legacy no-winstore
  no-idea no-seed no-rc2 no-rc4 no-rc5 no-md2 no-md4 no-mdc2 no-whirlpool no-bf no-cast no-camellia no-aria
  no-sm2 no-sm3 no-sm4 no-gost no-ec2m no-siphash)
set(WINDOWS_OPENSSL_HARDENING)
if(BELCADE_HARDENING)
  set(WINDOWS_OPENSSL_HARDENING ${WINDOWS_STACK_PROTECTOR_OPTION} ${WINDOWS_FORTIFY_OPTION})
endif()

# Only the static libraries and the public headers are taken into this tree; the same sources give the same files.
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
  # A cross build takes a prefix in the target's form, and the other directories relative to it.
  CONFIGURE_COMMAND ${openssl_env} ${PERL_COMMAND} Configure mingw64 no-shared no-tests ${WINDOWS_OPENSSL_FEATURES}
                    ${WINDOWS_OPENSSL_HARDENING} --cross-compile-prefix=${MINGW_TRIPLET}-
                    --prefix=${WINDOWS_OPENSSL_PREFIX} --openssldir=${WINDOWS_OPENSSL_CONFIG_FOLDER} --libdir=lib
                    CC=gcc-posix AR=ar RANLIB=ranlib RC=windres
  BUILD_COMMAND ${openssl_env} ${MAKE_COMMAND} -j${MACHINE_CORES} build_libs
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_directory <SOURCE_DIR>/include/openssl <INSTALL_DIR>/include/openssl
          COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/libssl.a <SOURCE_DIR>/libcrypto.a <INSTALL_DIR>/lib
          COMMAND ${CMAKE_COMMAND} -E copy <SOURCE_DIR>/LICENSE.txt <INSTALL_DIR>
  LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON
  BUILD_BYPRODUCTS ${MINGW_OPENSSL_DIR}/lib/libssl.a ${MINGW_OPENSSL_DIR}/lib/libcrypto.a
                   ${MINGW_OPENSSL_DIR}/include/openssl/opensslv.h)
