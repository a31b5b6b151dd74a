# Writes the stand-in ws2_32.dll's export list: every name PROGRAMS import from WS2_32.dll, each bound to the stand-in's
# own function where it has one and to its failing catch-all otherwise.
# Usage: cmake -DOBJDUMP=... -DPROGRAMS=a.exe;b.exe -DDEF_FILE=... -P standin-exports.cmake
cmake_minimum_required(VERSION 3.25)
set(implemented WSAStartup WSACleanup WSAGetLastError WSASetLastError socket)
set(imports)
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  # The table runs to the next blank line. Its rows are the address, the hint and the name in binutils 2.40
  # ("\t4f07e2\t   32  WSACleanup"), the address, an ordinal column, the hint in hex and the name in 2.44
  # ("\t00409d00  <none>  001f  WSACleanup").
  string(REGEX MATCH "DLL Name: WS2_32.dll\n[^\n]*\n([^\n]+\n)*" table "${headers}")
  string(REGEX MATCHALL "\n[\t ]*[0-9a-f]+[\t ]+(<none>[\t ]+)?[0-9a-f]+[\t ]+[A-Za-z_][A-Za-z_0-9]*" rows "${table}")
  foreach(row ${rows})
    string(REGEX REPLACE ".* " "" name "${row}")
    list(APPEND imports ${name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES imports)
list(SORT imports)
if(NOT "WSAStartup" IN_LIST imports)
  message(FATAL_ERROR "no Windows Sockets imports found in ${PROGRAMS}")
endif()

set(def "LIBRARY ws2_32.dll\nEXPORTS\n")
foreach(name ${imports})
  if(name IN_LIST implemented)
    string(APPEND def "  ${name}=standin_${name}\n")
  else()
    string(APPEND def "  ${name}=standin_unavailable\n")
  endif()
endforeach()
get_filename_component(def_dir ${DEF_FILE} DIRECTORY)
file(MAKE_DIRECTORY ${def_dir})
file(WRITE ${DEF_FILE} "${def}")
