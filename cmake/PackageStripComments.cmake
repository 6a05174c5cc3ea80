# Run by CPack once the components are installed into its staging folder and before the
# packages are made: takes the compilers' .comment section out of every ELF file there. The
# debug information stays for the -dbgsym packages, which CPack splits off afterwards.
find_program(OBJCOPY NAMES objcopy REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${OBJCOPY} --remove-section=.comment "${file}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "objcopy could not take .comment out of ${file}")
    endif()
  endif()
endforeach()
