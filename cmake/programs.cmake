# The three programs over what they share in common/, and the run layout they expect: belcade started in server/,
# ostrum in client/, belcade-certs in certmaker/, the credentials in certs/ beside them. Every configure loads this
# file: the Linux build, the Windows programs' cross build, and the build that drives that cross build and tests its
# result.
set(RUN_LAYOUT_SERVER_DIR server)
set(RUN_LAYOUT_CLIENT_DIR client)
set(RUN_LAYOUT_CERTMAKER_DIR certmaker)
set(RUN_LAYOUT_CERTS_DIR certs)

# The pre-release mark holds letters, digits and dots alone: what both Semantic Versioning and a Debian version take.
if(NOT "${BELCADE_PRERELEASE}" MATCHES "^[0-9A-Za-z.]*$")
  message(FATAL_ERROR "The pre-release mark \"${BELCADE_PRERELEASE}\" may hold letters, digits and dots alone")
endif()
# The version as every build prints it and names its packages: the top project()'s, with the pre-release mark after a
# hyphen between releases (X.Y.Z-dev), as Semantic Versioning writes a pre-release.
if(NOT "${BELCADE_PRERELEASE}" STREQUAL "")
  set(BELCADE_VERSION ${PROJECT_VERSION}-${BELCADE_PRERELEASE})
else()
  set(BELCADE_VERSION ${PROJECT_VERSION})
endif()
configure_file(${CMAKE_SOURCE_DIR}/common/version.h.in ${CMAKE_BINARY_DIR}/common/version.h @ONLY)
add_library(exchange_common STATIC
  common/arguments.cpp
  common/checks.cpp
  common/file_layer.cpp
  common/json_report.cpp
  common/library_search.cpp
  common/pass_phrase.cpp
  common/report.cpp
  common/run_record.cpp
  common/socket_layer.cpp
  common/standard_streams.cpp
  common/time_limit.cpp)
target_include_directories(exchange_common PUBLIC common ${CMAKE_BINARY_DIR}/common)
# The JSON report's library (nlohmann-json3-dev) is headers alone, so the Windows programs take the build machine's too:
# a copy of its folder, since the build machine's include folder also holds its own C library's headers.
find_path(JSON_HEADERS_DIR nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH)
if(NOT JSON_HEADERS_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
if(CMAKE_CROSSCOMPILING)
  file(COPY ${JSON_HEADERS_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/json-headers)
  set(JSON_HEADERS_DIR ${CMAKE_BINARY_DIR}/json-headers)
endif()
target_include_directories(exchange_common SYSTEM PRIVATE ${JSON_HEADERS_DIR})
# On Linux each program carries the few parts of the C++ library that the JSON report needs (common/cpp_runtime.cpp
# says why), with the handler that keeps the library's demangler out; an object of the program's own, so that it is
# linked before the library is searched. The Windows programs are linked statically as a whole (cmake/hardening.cmake).
add_library(exchange_cpp_runtime OBJECT common/cpp_runtime.cpp)
set(STATIC_CPP_RUNTIME $<$<NOT:$<PLATFORM_ID:Windows>>:-static-libstdc++ -static-libgcc>)
# Nothing deprecated in the library may creep in.
target_compile_definitions(exchange_common PUBLIC OPENSSL_API_COMPAT=30000 OPENSSL_NO_DEPRECATED)
target_link_libraries(exchange_common PUBLIC OpenSSL::SSL OpenSSL::Crypto)
if(WIN32)
  # The static library's own needs: Windows Sockets, the system's random source, and the certificate store where the
  # library has its Windows store loader (MSYS2's has; the cross build's leaves it out). Only what is called is imported.
  target_link_libraries(exchange_common PUBLIC ws2_32 crypt32 bcrypt)
else()
  # The pass phrase's watch is a thread of its own.
  find_package(Threads REQUIRED)
  target_link_libraries(exchange_common PUBLIC Threads::Threads)
endif()

add_subdirectory(server ${CMAKE_BINARY_DIR}/${RUN_LAYOUT_SERVER_DIR})
add_subdirectory(client ${CMAKE_BINARY_DIR}/${RUN_LAYOUT_CLIENT_DIR})
add_subdirectory(certmaker ${CMAKE_BINARY_DIR}/${RUN_LAYOUT_CERTMAKER_DIR})
# The C++ driver links the C++ runtime libraries whether or not a program uses them; each costs every start.
foreach(program belcade ostrum belcade-certs)
  target_link_options(${program} PRIVATE LINKER:--as-needed ${STATIC_CPP_RUNTIME})
endforeach()

# Each Windows program carries its manifest (common/program.rc): UTF-8 as its active code page.
if(WIN32)
  enable_language(RC)
  target_sources(belcade PRIVATE common/program.rc)
  target_sources(ostrum PRIVATE common/program.rc)
  target_sources(belcade-certs PRIVATE common/program.rc)
  # Installed, the Windows programs keep the run layout under the prefix: the cross build's only product.
  install(TARGETS belcade RUNTIME DESTINATION ${RUN_LAYOUT_SERVER_DIR})
  install(TARGETS ostrum RUNTIME DESTINATION ${RUN_LAYOUT_CLIENT_DIR})
  install(TARGETS belcade-certs RUNTIME DESTINATION ${RUN_LAYOUT_CERTMAKER_DIR})
endif()
