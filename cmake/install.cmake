include(GNUInstallDirs)

set(BELCADE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/belcade-ostrum)
# Every file belongs to this one component. `cmake --install` installs all components and records what it installed in
# the build tree's install_manifest.txt, which the uninstall reads; CPack stages the package by this component, so its
# record of the staging is install_manifest_belcade-ostrum.txt and never replaces the install's.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME belcade-ostrum)

# An install keeps its pages and change log uncompressed, readable as they are; the .deb compresses them.
install(TARGETS belcade ostrum belcade-certs RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Installed, the programs keep the path of a library linked from outside the system's own directories (an OpenSSL built
# into a prefix of its own), so that they start with the library they were built against; a system library adds none.
set_target_properties(belcade ostrum belcade-certs PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
install(FILES ${CMAKE_SOURCE_DIR}/man/belcade.1 ${CMAKE_SOURCE_DIR}/man/ostrum.1 ${CMAKE_SOURCE_DIR}/man/belcade-certs.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${BELCADE_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/CHANGELOG.md DESTINATION ${BELCADE_DOC_DIR} RENAME changelog)

# A .deb of the three programs, their pages, the change log and the licence: `cpack -G DEB` in the build tree.
set(BELCADE_PACKAGE_MAINTAINER "belcade and ostrum maintainers <maintainers@belcade-ostrum.example>"
    CACHE STRING "Maintainer field of the .deb: a name and a mail address")
find_program(GZIP_COMMAND gzip)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME belcade-ostrum)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${BELCADE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-shot TLS test server and client")
set(CPACK_PACKAGE_DESCRIPTION [=[
belcade and ostrum prove that a machine's TLS stack (OpenSSL 3.0 or later),
a server certificate and its key work end to end. belcade listens on TCP
port 1111, takes exactly one connection, runs the server side of a TLS
handshake and answers the one message it reads; ostrum connects to it over
the loopback interface, checks the server's certificate against one trust
anchor, sends its message and prints the answer.

Each program reports every step and ends every failing step at once with an
exit status of its own, so the pair can be scripted. belcade-certs writes a
test PKI for them: a CA, and a server and a client certificate with their
keys.]=])
# Debian sorts a version with a tilde before the same version without one, so a pre-release's package, X.Y.Z~dev-1,
# comes before its release's, X.Y.Z-1; the name of the file carries the package's version.
string(REPLACE - ~ CPACK_DEBIAN_PACKAGE_VERSION ${BELCADE_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# A package of software that is not Debian's own: a Debian revision, and its own Debian-format change log beside the
# release's change log.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The directories CPack makes would otherwise follow the packager's umask; Debian wants 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# What cmake/compress-for-deb.cmake adds to the staged .deb and compresses there.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(CPACK_BELCADE_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
set(CPACK_BELCADE_DOC_DIR ${BELCADE_DOC_DIR})
set(CPACK_BELCADE_GZIP "${GZIP_COMMAND}")
set(CPACK_BELCADE_COMPRESSED_FILES ${CMAKE_INSTALL_MANDIR}/man1/belcade.1 ${CMAKE_INSTALL_MANDIR}/man1/ostrum.1
    ${CMAKE_INSTALL_MANDIR}/man1/belcade-certs.1 ${BELCADE_DOC_DIR}/changelog ${BELCADE_DOC_DIR}/changelog.Debian)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME};/")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/compress-for-deb.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/deb-dependencies.cmake)
get_filename_component(CPACK_BELCADE_LIBSSL "${OPENSSL_SSL_LIBRARY}" REALPATH)
include(CPack)
