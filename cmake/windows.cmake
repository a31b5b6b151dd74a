# belcade.exe, ostrum.exe and belcade-certs.exe, cross-built with mingw-w64 against a static OpenSSL for Windows, put in
# this tree's run layout (server/, client/ and certmaker/ beside certs/) and packed as a zip; the tests run them under
# Wine.
#
# OpenSSL for Windows comes from cmake/windows-openssl.cmake, built into this tree or one of the user's own.

include(ExternalProject)
include(${CMAKE_SOURCE_DIR}/cmake/mingw-triplet.cmake)
# The same sources give the same files wherever the tree is: no build path and no build time inside them.
include(${CMAKE_SOURCE_DIR}/cmake/source-date.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/windows-openssl.cmake)

# The programs themselves: this source tree configured again for Windows, installed into this tree's run layout.
set(MINGW_BUILD_DIR ${CMAKE_BINARY_DIR}/mingw)
ExternalProject_Add(windows_programs
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${MINGW_BUILD_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/mingw-stamps
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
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
  BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/${RUN_LAYOUT_SERVER_DIR}/belcade.exe
                   ${CMAKE_BINARY_DIR}/${RUN_LAYOUT_CLIENT_DIR}/ostrum.exe
                   ${CMAKE_BINARY_DIR}/${RUN_LAYOUT_CERTMAKER_DIR}/belcade-certs.exe)

# The run layout holds them stripped; the build directory keeps them with their symbols.
set(BELCADE_EXE ${CMAKE_BINARY_DIR}/${RUN_LAYOUT_SERVER_DIR}/belcade.exe)
set(OSTRUM_EXE ${CMAKE_BINARY_DIR}/${RUN_LAYOUT_CLIENT_DIR}/ostrum.exe)
set(BELCADE_CERTS_EXE ${CMAKE_BINARY_DIR}/${RUN_LAYOUT_CERTMAKER_DIR}/belcade-certs.exe)
set(BELCADE_EXE_WITH_SYMBOLS ${MINGW_BUILD_DIR}/${RUN_LAYOUT_SERVER_DIR}/belcade.exe)
set(OSTRUM_EXE_WITH_SYMBOLS ${MINGW_BUILD_DIR}/${RUN_LAYOUT_CLIENT_DIR}/ostrum.exe)
set(BELCADE_CERTS_EXE_WITH_SYMBOLS ${MINGW_BUILD_DIR}/${RUN_LAYOUT_CERTMAKER_DIR}/belcade-certs.exe)

# The zip: one folder laid out as the programs run, with an empty certs folder (the credentials are the user's to
# make, with belcade-certs.exe), the Windows users' README, the three manual pages as text and both licences. Each is a
# .txt file with CR LF line ends, which Windows opens as text (cmake/windows-text.cmake).
set(WINDOWS_ZIP_FOLDER belcade-ostrum-${BELCADE_VERSION}-win64)
install(PROGRAMS ${BELCADE_EXE} DESTINATION ${WINDOWS_ZIP_FOLDER}/${RUN_LAYOUT_SERVER_DIR})
install(PROGRAMS ${OSTRUM_EXE} DESTINATION ${WINDOWS_ZIP_FOLDER}/${RUN_LAYOUT_CLIENT_DIR})
install(PROGRAMS ${BELCADE_CERTS_EXE} DESTINATION ${WINDOWS_ZIP_FOLDER}/${RUN_LAYOUT_CERTMAKER_DIR})
install(DIRECTORY DESTINATION ${WINDOWS_ZIP_FOLDER}/${RUN_LAYOUT_CERTS_DIR})
find_program(GROFF_COMMAND groff)
if(NOT GROFF_COMMAND)
  message(FATAL_ERROR "The Windows zip carries the manual pages as text, rendered with groff: install groff-base")
endif()
set(WINDOWS_TEXT_DIR ${CMAKE_BINARY_DIR}/packaging/windows)
# The README quotes the version text of the OpenSSL inside the programs, which its headers give once it is built.
set(WINDOWS_OPENSSL_VERSION_TEXT @WINDOWS_OPENSSL_VERSION_TEXT@)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.md.in ${CMAKE_BINARY_DIR}/packaging/README.md @ONLY)
unset(WINDOWS_OPENSSL_VERSION_TEXT)
set(windows_texts)
# windows_text(NAME SOURCE text|page DEPENDS...): NAME in the zip, from SOURCE as it is or from the manual page SOURCE.
function(windows_text name source kind)
  set(render)
  if(kind STREQUAL page)
    set(render -DGROFF=${GROFF_COMMAND})
  endif()
  add_custom_command(OUTPUT ${WINDOWS_TEXT_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${WINDOWS_TEXT_DIR}/${name} ${render}
            -DOPENSSL_VERSION_HEADER=${MINGW_OPENSSL_DIR}/include/openssl/opensslv.h
            -P ${CMAKE_SOURCE_DIR}/cmake/windows-text.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/windows-text.cmake
    COMMENT "Writing ${name} for the Windows zip")
  set(windows_texts ${windows_texts} ${WINDOWS_TEXT_DIR}/${name} PARENT_SCOPE)
endfunction()
windows_text(README.txt ${CMAKE_BINARY_DIR}/packaging/README.md text ${CMAKE_BINARY_DIR}/packaging/README.md
             ${MINGW_OPENSSL_DIR}/include/openssl/opensslv.h openssl_mingw)
windows_text(belcade.txt ${CMAKE_SOURCE_DIR}/man/belcade.1 page ${CMAKE_SOURCE_DIR}/man/belcade.1)
windows_text(ostrum.txt ${CMAKE_SOURCE_DIR}/man/ostrum.1 page ${CMAKE_SOURCE_DIR}/man/ostrum.1)
windows_text(belcade-certs.txt ${CMAKE_SOURCE_DIR}/man/belcade-certs.1 page ${CMAKE_SOURCE_DIR}/man/belcade-certs.1)
windows_text(LICENSE.txt ${CMAKE_SOURCE_DIR}/LICENSE text ${CMAKE_SOURCE_DIR}/LICENSE)
# OpenSSL's licence comes with the library's build.
windows_text(LICENSE-OpenSSL.txt ${MINGW_OPENSSL_LICENSE} text openssl_mingw)
add_custom_target(windows_texts ALL DEPENDS ${windows_texts})
install(FILES ${windows_texts} DESTINATION ${WINDOWS_ZIP_FOLDER})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME belcade-ostrum)
set(CPACK_PACKAGE_FILE_NAME ${WINDOWS_ZIP_FOLDER})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_SOURCE_DATE_EPOCH ${BELCADE_SOURCE_DATE_EPOCH})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/zip-entry-times.cmake)
include(CPack)
