# Writes the packages' change log from TEMPLATE into OUTPUT and OUTPUT.gz: its entry carries
# VERSION (with the Debian revision) and the date of the build, in the form Debian's change
# logs use. string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set.
#   cmake -DTEMPLATE=... -DOUTPUT=... -DVERSION=... -DUPSTREAM_VERSION=... -DGZIP=... -P PackageChangelog.cmake
string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
# -n: no name or time in the compressed file, so equal change logs give equal bytes.
execute_process(COMMAND ${GZIP} -9nkf ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${OUTPUT} failed")
endif()
