include(GNUInstallDirs)

install(TARGETS belcade ostrum RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/belcade.1 ${CMAKE_SOURCE_DIR}/man/ostrum.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A .deb of the two programs and their pages: `cpack -G DEB` in the build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME belcade-ostrum)
set(CPACK_PACKAGE_CONTACT "belcade and ostrum maintainers <belcade-ostrum@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Spelled out rather than found by dpkg-shlibdeps, which a machine without dpkg-dev lacks.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libssl3 (>= 3.0.0)")
set(CPACK_STRIP_FILES ON)
include(CPack)
