# CPack reads this before it makes each package. Without dpkg-shlibdeps CPack would still write a .deb, with no
# Depends field at all, so making one stops here instead. It is looked for on the PATH, where CPack runs it from.
# dpkg-shlibdeps names the package of each library the programs link, and none where no package provides it (an
# OpenSSL built into a prefix of its own): such a .deb would install programs that cannot start, so none is made.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(BELCADE_DPKG_SHLIBDEPS dpkg-shlibdeps NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH)
  if(NOT BELCADE_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "No dpkg-shlibdeps on the PATH, and the .deb takes its dependencies from it: install dpkg-dev")
  endif()
  execute_process(COMMAND dpkg-query --search "${CPACK_BELCADE_LIBSSL}" RESULT_VARIABLE unpackaged
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT unpackaged EQUAL 0)
    message(FATAL_ERROR "The programs link ${CPACK_BELCADE_LIBSSL}, which no Debian package provides, so the .deb "
                        "could not depend on its library: make it in a tree built against Debian's OpenSSL (libssl-dev)")
  endif()
endif()
