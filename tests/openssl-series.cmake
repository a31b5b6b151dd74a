# The OpenSSL series whose wording the tests expect of the programs (tests/support/library_wording.h): the library the
# build finds, which the Linux programs link, and in the Windows build the Windows programs' own, read from its headers
# or from its release tarball. A series the table does not name is taken for the newest one it does, and the configure
# says so: the cases where that series really differs then fail, and show what to add. The programs' library built
# without TLS 1.0 refuses such a hello in words of its own, which the table gives too.

set(WORDED_OPENSSL_SERIES 3.0 3.5 4.0)

# openssl_series(VARIABLE VERSION WHOSE): VARIABLE is the table's name (openssl_3_5) of VERSION's series.
function(openssl_series variable version whose)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" series "${version}")
  if(NOT series IN_LIST WORDED_OPENSSL_SERIES)
    list(GET WORDED_OPENSSL_SERIES -1 newest)
    list(JOIN WORDED_OPENSSL_SERIES ", " known)
    message(WARNING "The tests know how OpenSSL ${known} word what they print, not OpenSSL ${version}, "
                   "which ${whose} link: they expect OpenSSL ${newest}'s words. Where a case fails for a wording of "
                   "${version}'s, add its spellings to tests/support/library_wording.h and its series to "
                   "tests/openssl-series.cmake.")
    set(series ${newest})
  endif()
  string(REPLACE . _ name "${series}")
  set(${variable} openssl_${name} PARENT_SCOPE)
endfunction()

# windows_openssl_version(VARIABLE TEXT_VARIABLE): the version of the OpenSSL that belcade.exe and ostrum.exe are built
# with, and its version text as the library prints it: "OpenSSL", the version, then the release date.
function(windows_openssl_version variable text_variable)
  if(BELCADE_WINDOWS_OPENSSL_ROOT_DIR)
    set(source ${BELCADE_WINDOWS_OPENSSL_ROOT_DIR}/include/openssl/opensslv.h)
    file(STRINGS ${source} lines
         REGEX "^# *define +OPENSSL_VERSION_(MAJOR|MINOR|PATCH|TEXT) ")
    set(assignment_pattern "OPENSSL_VERSION_([A-Z]+) +(.+)$")
  else()
    set(unpacked ${CMAKE_BINARY_DIR}/openssl/version-${BELCADE_OPENSSL_SHA256})
    if(NOT EXISTS ${unpacked})
      file(ARCHIVE_EXTRACT INPUT ${OPENSSL_TARBALL} DESTINATION ${unpacked} PATTERNS "*/VERSION.dat")
    endif()
    file(GLOB version_file ${unpacked}/*/VERSION.dat)
    set(source "VERSION.dat in ${OPENSSL_TARBALL}")
    if(version_file)
      file(STRINGS ${version_file} lines REGEX "^(MAJOR|MINOR|PATCH|PRE_RELEASE_TAG|BUILD_METADATA|RELEASE_DATE)=")
    endif()
    set(assignment_pattern "^([A-Z_]+)=(.*)$")
  endif()
  foreach(line IN LISTS lines)
    string(REGEX MATCH "${assignment_pattern}" assignment "${line}")
    string(STRIP "${CMAKE_MATCH_2}" value)
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" ${CMAKE_MATCH_1} "${value}")
  endforeach()
  if(NOT DEFINED MAJOR OR NOT DEFINED MINOR)
    message(FATAL_ERROR "The version of the Windows programs' OpenSSL cannot be read from ${source}.")
  endif()
  set(${variable} ${MAJOR}.${MINOR}.${PATCH} PARENT_SCOPE)
  if(NOT DEFINED TEXT)
    # As the library's opensslv.h.in composes it from VERSION.dat.
    set(TEXT "OpenSSL ${MAJOR}.${MINOR}.${PATCH}")
    if(PRE_RELEASE_TAG)
      string(APPEND TEXT "-${PRE_RELEASE_TAG}")
    endif()
    if(BUILD_METADATA)
      string(APPEND TEXT "+${BUILD_METADATA}")
    endif()
    string(APPEND TEXT " ${RELEASE_DATE}")
  endif()
  set(${text_variable} "${TEXT}" PARENT_SCOPE)
endfunction()

# without_tls10(VARIABLE INCLUDE_DIR): whether the library of those headers was configured without TLS 1.0, as its
# openssl/configuration.h says (in a multiarch system the header lies in the architecture's folder below).
function(without_tls10 variable include_dir)
  find_file(configuration_header openssl/configuration.h HINTS ${include_dir} PATH_SUFFIXES ${CMAKE_LIBRARY_ARCHITECTURE}
            NO_DEFAULT_PATH NO_CACHE REQUIRED)
  file(STRINGS ${configuration_header} defined REGEX "^# *define +OPENSSL_NO_TLS1 *$")
  if(defined)
    set(${variable} true PARENT_SCOPE)
  else()
    set(${variable} false PARENT_SCOPE)
  endif()
endfunction()

if(BELCADE_WINDOWS)
  windows_openssl_version(windows_openssl WINDOWS_OPENSSL_VERSION_TEXT)
  openssl_series(PROGRAMS_OPENSSL_SERIES ${windows_openssl} "belcade.exe and ostrum.exe")
  if(BELCADE_WINDOWS_OPENSSL_ROOT_DIR)
    without_tls10(PROGRAMS_OPENSSL_WITHOUT_TLS10 ${BELCADE_WINDOWS_OPENSSL_ROOT_DIR}/include)
  elseif(no-tls1 IN_LIST WINDOWS_OPENSSL_FEATURES)
    set(PROGRAMS_OPENSSL_WITHOUT_TLS10 true)
  else()
    set(PROGRAMS_OPENSSL_WITHOUT_TLS10 false)
  endif()
else()
  openssl_series(PROGRAMS_OPENSSL_SERIES ${OPENSSL_VERSION} "belcade and ostrum")
  without_tls10(PROGRAMS_OPENSSL_WITHOUT_TLS10 ${OPENSSL_INCLUDE_DIR})
endif()
