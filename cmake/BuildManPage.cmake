# Makes one man page: scdoc turns SOURCE into roff, gzip -9n compresses it into OUTPUT
# (no name or time stamp inside, so the same source gives the same bytes).
#   cmake -DSCDOC=... -DGZIP=... -DSOURCE=... -DOUTPUT=... -P BuildManPage.cmake
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${OUTPUT}.roff
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.roff)
  message(FATAL_ERROR "scdoc could not read ${SOURCE}")
endif()
execute_process(COMMAND ${GZIP} -9n -c ${OUTPUT}.roff OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
file(REMOVE ${OUTPUT}.roff)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip could not compress the man page ${OUTPUT}")
endif()
