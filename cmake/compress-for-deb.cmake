# CPack runs this in the staged package tree. The .deb adds its Debian-format change log, and Debian wants manual pages
# and change logs compressed, with no name or time stamp in the gzip header so that the package is the same from build
# to build. Other packages keep the files as installed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(NOT CPACK_BELCADE_GZIP)
  message(FATAL_ERROR "gzip was not found when the build was configured: the .deb needs it")
endif()
set(staged_prefix ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(readable FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY ${CPACK_BELCADE_DEBIAN_CHANGELOG} DESTINATION ${staged_prefix}/${CPACK_BELCADE_DOC_DIR} ${readable})
foreach(file IN LISTS CPACK_BELCADE_COMPRESSED_FILES)
  execute_process(COMMAND ${CPACK_BELCADE_GZIP} -9n ${staged_prefix}/${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${staged_prefix}/${file} failed: ${status}")
  endif()
endforeach()
