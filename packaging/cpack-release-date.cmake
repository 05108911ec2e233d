# Read by cpack before it packages: sets SOURCE_DATE_EPOCH, unless it is set
# already, to the release's date, which the .deb generator and rpmbuild
# then write as every time stamp in the package.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(
        COMMAND bash ${CPACK_PELLUCART_SOURCE_DIR}/packaging/source-stamp.sh ${CPACK_PELLUCART_SOURCE_DIR} date
        OUTPUT_VARIABLE release_date
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "the release's date is unknown (packaging/source-stamp.sh)")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${release_date})
endif()
