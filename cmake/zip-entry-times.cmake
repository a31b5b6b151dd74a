# CPack runs this between staging and packing: every staged file and directory takes the source date, so that the zip's
# entry times say when the sources were made, not when this build ran.
execute_process(COMMAND find ${CPACK_TEMPORARY_INSTALL_DIRECTORY} -exec touch -h -d @${CPACK_SOURCE_DATE_EPOCH} {} +
                COMMAND_ERROR_IS_FATAL ANY)
