# The date that built files carry instead of the build time: the environment's SOURCE_DATE_EPOCH, else the time of the
# last commit of the sources, else 0. Included, it sets BELCADE_SOURCE_DATE_EPOCH for this source tree; run as a script,
# `cmake -DSOURCE_DIR=DIR -P source-date.cmake` prints the date for the sources in DIR.
if(NOT DEFINED SOURCE_DIR)
  set(SOURCE_DIR ${CMAKE_SOURCE_DIR})
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(BELCADE_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE BELCADE_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT BELCADE_SOURCE_DATE_EPOCH)
    set(BELCADE_SOURCE_DATE_EPOCH 0)
  endif()
endif()
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${BELCADE_SOURCE_DATE_EPOCH})
endif()
