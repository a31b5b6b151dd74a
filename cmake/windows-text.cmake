# Writes a text file of the Windows zip: IN as it is, or rendered by GROFF when that names groff (a manual page, as
# plain ASCII text with no bold, underline or colour codes and no hyphenated words, each placeholder that the page
# sets in italics, such as address, written as <address>), with every line ending in CR LF
# as Windows' own text files do, and @WINDOWS_OPENSSL_VERSION_TEXT@ replaced by the version text of the OpenSSL whose
# opensslv.h OPENSSL_VERSION_HEADER names.
# Usage: cmake -DIN=... -DOUT=... -DOPENSSL_VERSION_HEADER=... [-DGROFF=...] -P windows-text.cmake

# Plain text has no italics, which mark a page's placeholders and its file names alike: each italic run becomes a
# placeholder in angle brackets, except a path or a file name (a slash or a dot in it), which stays as it is. The
# macros that set words in italics (.I, and .IR, .RI, .BI, .IB, which alternate two fonts) become text lines with the
# same font changes written inline, so that one rule finds every italic run.
# replace_first(VAR FOUND SHOWN): VAR with its first FOUND, which it holds, replaced by SHOWN.
function(replace_first text_var found shown)
  string(FIND "${${text_var}}" "${found}" at)
  string(LENGTH "${found}" length)
  string(SUBSTRING "${${text_var}}" 0 ${at} before)
  math(EXPR after_at "${at} + ${length}")
  string(SUBSTRING "${${text_var}}" ${after_at} -1 after)
  set(${text_var} "${before}${shown}${after}" PARENT_SCOPE)
endfunction()

function(bracket_placeholders page_var)
  set(page "${${page_var}}")
  # The page's semicolons would split CMake's lists of arguments.
  string(ASCII 31 semicolon)
  string(REPLACE ";" "${semicolon}" page "${page}")
  set(fonts_I I)
  set(fonts_IR I R)
  set(fonts_RI R I)
  set(fonts_BI B I)
  set(fonts_IB I B)
  while(page MATCHES "\n\\.(IR|RI|BI|IB|I) ([^\n]*)")
    set(found "${CMAKE_MATCH_0}")
    set(macro ${CMAKE_MATCH_1})
    string(REGEX MATCHALL "\"[^\"]*\"|[^ \"]+" words "${CMAKE_MATCH_2}")
    set(line "")
    set(index 0)
    foreach(word IN LISTS words)
      string(REGEX REPLACE "^\"(.*)\"$" "\\1" word "${word}")
      list(LENGTH fonts_${macro} count)
      math(EXPR at "${index} % ${count}")
      list(GET fonts_${macro} ${at} font)
      if(macro STREQUAL "I" AND index GREATER 0)
        string(APPEND line " ")
      endif()
      string(APPEND line "\\f${font}${word}")
      math(EXPR index "${index} + 1")
    endforeach()
    replace_first(page "${found}" "\n${line}\\fR")
  endwhile()
  while(page MATCHES "\\\\fI( *)([^\\\\]*)(\\\\f[PRB])")
    set(found "${CMAKE_MATCH_0}")
    set(lead "${CMAKE_MATCH_1}")
    set(italic "${CMAKE_MATCH_2}")
    set(next_font "${CMAKE_MATCH_3}")
    # The roman font in place of the italic keeps a line that begins with a path from beginning with its dot.
    if(italic MATCHES "[/.]")
      set(shown "\\fR${lead}${italic}${next_font}")
    else()
      set(shown "${lead}<${italic}>${next_font}")
    endif()
    replace_first(page "${found}" "${shown}")
  endwhile()
  string(REPLACE "${semicolon}" ";" page "${page}")
  set(${page_var} "${page}" PARENT_SCOPE)
endfunction()

if(GROFF)
  file(READ ${IN} page)
  bracket_placeholders(page)
  get_filename_component(page_name ${IN} NAME)
  set(bracketed ${OUT}.${page_name})
  file(WRITE ${bracketed} "${page}")
  execute_process(COMMAND ${GROFF} -man -rHY=0 -Tascii -P-cbou ${bracketed} OUTPUT_VARIABLE text
                  RESULT_VARIABLE status ERROR_VARIABLE warnings)
  file(REMOVE ${bracketed})
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff could not render ${IN} (${status}): ${warnings}")
  endif()
else()
  file(READ ${IN} text)
  # The marks that say how each command block of a page is checked (docs/hacking.md) belong to the sources alone.
  string(REGEX REPLACE "(^|\n)<!-- [^\n]* -->\n" "\\1" text "${text}")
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
