# Run by CPack after the packages are made: mends each -dbgsym .ddeb in their folder. CPack
# lists the debug files in md5sums under the path of its staging folder instead of their
# path in the package, and gives the package no copyright file or change log. Each .ddeb is
# taken apart, gets md5sums with the package's own paths, mode 0644 for its debug files
# (they are data, not programs) and a link to the documents of the package it belongs to,
# and is put together again with dpkg-deb.
find_program(DPKG_DEB NAMES dpkg-deb REQUIRED)
find_program(MD5SUM NAMES md5sum REQUIRED)
set(folders "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(folder "${package}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  file(GLOB ddebs "${folder}/*-dbgsym_*.ddeb")
  foreach(ddeb IN LISTS ddebs)
    get_filename_component(name "${ddeb}" NAME)
    string(REGEX REPLACE "-dbgsym_.*" "" owner "${name}")
    set(tree "${folder}/${name}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND ${DPKG_DEB} -R "${ddeb}" "${tree}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -R ${ddeb} failed")
    endif()
    # As Debian's own debug packages do: the documents are those of the package they
    # belong to, which they depend on in the same version.
    file(MAKE_DIRECTORY "${tree}/usr/share/doc")
    file(CREATE_LINK "${owner}" "${tree}/usr/share/doc/${owner}-dbgsym" SYMBOLIC)
    file(GLOB_RECURSE debug_files RELATIVE "${tree}" "${tree}/usr/lib/debug/*")
    list(SORT debug_files)
    set(sums "")
    foreach(file IN LISTS debug_files)
      file(CHMOD "${tree}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 "${tree}/${file}" sum)
      string(APPEND sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
    execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz -b "${tree}" "${ddeb}"
                    OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -b ${ddeb} failed")
    endif()
    file(REMOVE_RECURSE "${tree}")
  endforeach()
endforeach()
