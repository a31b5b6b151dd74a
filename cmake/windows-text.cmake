# Writes a text file of the Windows zip: IN as it is, or rendered by GROFF when that names groff (a manual page, as
# plain ASCII text with no bold, underline or colour codes and no hyphenated words), with every line ending in CR LF
# as Windows' own text files do, and @WINDOWS_OPENSSL_VERSION_TEXT@ replaced by the version text of the OpenSSL whose
# opensslv.h OPENSSL_VERSION_HEADER names.
# Usage: cmake -DIN=... -DOUT=... -DOPENSSL_VERSION_HEADER=... [-DGROFF=...] -P windows-text.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -rHY=0 -Tascii -P-cbou ${IN} OUTPUT_VARIABLE text RESULT_VARIABLE status
                  ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff could not render ${IN} (${status}): ${warnings}")
  endif()
else()
  file(READ ${IN} text)
endif()
if(text MATCHES "@WINDOWS_OPENSSL_VERSION_TEXT@")
  file(STRINGS ${OPENSSL_VERSION_HEADER} version_line REGEX "^# *define +OPENSSL_VERSION_TEXT +\"")
  if(NOT version_line MATCHES "\"([^\"]+)\"")
    message(FATAL_ERROR "${OPENSSL_VERSION_HEADER} gives no OPENSSL_VERSION_TEXT")
  endif()
  string(REPLACE "@WINDOWS_OPENSSL_VERSION_TEXT@" "${CMAKE_MATCH_1}" text "${text}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
