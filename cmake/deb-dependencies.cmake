# CPack reads this before it makes each package. Without dpkg-shlibdeps CPack would still write a .deb, with no
# Depends field at all, so making one stops here instead. It is looked for on the PATH, where CPack runs it from.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(BELCADE_DPKG_SHLIBDEPS dpkg-shlibdeps NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH)
  if(NOT BELCADE_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "No dpkg-shlibdeps on the PATH, and the .deb takes its dependencies from it: install dpkg-dev")
  endif()
endif()
