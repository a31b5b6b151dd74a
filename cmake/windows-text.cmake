# Writes a text file of the Windows zip: IN as it is, or rendered by GROFF when that names groff (a manual page, as
# plain ASCII text with no bold, underline or colour codes and no hyphenated words), with every line ending in CR LF
# as Windows' own text files do. Usage: cmake -DIN=... -DOUT=... [-DGROFF=...] -P windows-text.cmake
if(GROFF)
  execute_process(COMMAND ${GROFF} -man -rHY=0 -Tascii -P-cbou ${IN} OUTPUT_VARIABLE text RESULT_VARIABLE status
                  ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff could not render ${IN} (${status}): ${warnings}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
