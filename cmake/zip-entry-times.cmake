# CPack runs this once the zip is packed. Its archive writer stores each entry's access and change times too, which
# differ from build to build, so the zip is written again from the staged files: each with the source date as its
# time, entries in name order, no extra fields.
find_program(ZIP_COMMAND zip REQUIRED)
foreach(package ${CPACK_PACKAGE_FILES})
  get_filename_component(stem ${package} NAME_WLE)
  set(staged ${CPACK_TOPLEVEL_DIRECTORY}/${stem})
  if(NOT IS_DIRECTORY ${staged})
    message(FATAL_ERROR "no staged files for ${package} in ${staged}")
  endif()
  execute_process(COMMAND find . -exec touch -h -d @${CPACK_SOURCE_DATE_EPOCH} {} +
                  WORKING_DIRECTORY ${staged} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE entries RELATIVE ${staged} LIST_DIRECTORIES true ${staged}/*)
  list(SORT entries)
  file(REMOVE ${package})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_COMMAND} -X -q ${package} ${entries}
                  WORKING_DIRECTORY ${staged} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
