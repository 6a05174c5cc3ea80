# What is installed beside the programs (man pages, links on PATH, the package's own
# documents) and the Debian package that scripts/package.sh makes with CPack. Included at
# the end of the top-level CMakeLists.txt, once every program target exists.

# Man pages: every docs/man/<program>.1.scd, turned into roff by scdoc and compressed.
file(GLOB VASTREL_MAN_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.1.scd)
find_program(SCDOC_EXECUTABLE scdoc)
find_program(GZIP_EXECUTABLE gzip)
set(VASTREL_MAN_PAGES "")
if(SCDOC_EXECUTABLE AND GZIP_EXECUTABLE)
  foreach(source IN LISTS VASTREL_MAN_SOURCES)
    get_filename_component(page ${source} NAME_WLE)
    set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DSCDOC=${SCDOC_EXECUTABLE} -DGZIP=${GZIP_EXECUTABLE}
              -DSOURCE=${source} -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/BuildManPage.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/BuildManPage.cmake
      COMMENT "Man page ${page}" VERBATIM)
    list(APPEND VASTREL_MAN_PAGES ${output})
  endforeach()
  add_custom_target(vastrel-man-pages ALL DEPENDS ${VASTREL_MAN_PAGES})
  install(FILES ${VASTREL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "scdoc or gzip not found (scripts/install-deps.sh installs them): no man pages")
endif()

# The programs stay together in their folder (Brisal starts Tessaro from its own folder);
# relative links in the bin folder put them on PATH.
if(TARGET vastrel-journal)
  install(TARGETS vastrel-journal RUNTIME DESTINATION ${VASTREL_INSTALL_DIR})
endif()
set(VASTREL_PATH_LINKS ${PROJECT_BINARY_DIR}/path-links)
file(MAKE_DIRECTORY ${VASTREL_PATH_LINKS})
foreach(program IN ITEMS Tessaro Brisal vastrel-keyfile vastrel-journal)
  if(TARGET ${program})
    file(RELATIVE_PATH target /${CMAKE_INSTALL_BINDIR} /${VASTREL_INSTALL_DIR}/${program})
    file(CREATE_LINK ${target} ${VASTREL_PATH_LINKS}/${program} SYMBOLIC)
    install(FILES ${VASTREL_PATH_LINKS}/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Everything the package holds, for scripts/package.sh to build before cpack.
add_custom_target(vastrel-packaged)
foreach(target IN ITEMS Tessaro Brisal vastrel-keyfile vastrel-journal vastrel-man-pages)
  if(TARGET ${target})
    add_dependencies(vastrel-packaged ${target})
  endif()
endforeach()

# The package's copyright and change log, where Debian looks for them.
set(VASTREL_PACKAGE_DOCS ${PROJECT_BINARY_DIR}/package-docs)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${VASTREL_PACKAGE_DOCS}/changelog @ONLY)
add_custom_command(OUTPUT ${VASTREL_PACKAGE_DOCS}/changelog.gz
  COMMAND ${GZIP_EXECUTABLE} -9nkf ${VASTREL_PACKAGE_DOCS}/changelog
  DEPENDS ${VASTREL_PACKAGE_DOCS}/changelog VERBATIM)
add_custom_target(vastrel-package-docs ALL DEPENDS ${VASTREL_PACKAGE_DOCS}/changelog.gz)
add_dependencies(vastrel-packaged vastrel-package-docs)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VASTREL_PACKAGE_DOCS}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vastrel)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vastrel)

# The Debian package. The prefix is /usr; the install rules that need the full prefix
# (desktop entries, the user unit, the autostart folder) read it when installing, and
# DESTDIR keeps absolute destinations inside the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vastrel)
set(CPACK_PACKAGE_VENDOR "Kelvaro")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vastrel maintainers <vastrel@kelvaro.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "site-side report delivery for medical laboratories")
set(CPACK_PACKAGE_DESCRIPTION
    "Brings a laboratory's result reports from its report server to a client\n"
    "site and puts them on paper, into PDF files and into HL7 result files\n"
    "there. Tessaro is the report runner (one run per start), Brisal the tray\n"
    "program that keeps the site's settings and starts Tessaro on the hourly\n"
    "schedule, vastrel-keyfile issues the site's key file.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; what they load or run by name
# is added here: adduser for the operators' group, Qt's platform plugins for the tray.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
if(TARGET Brisal)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins")
  # The delivery history window reads the journal through Qt's SQLite driver, a plugin.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt6sql6-sqlite")
endif()
# Liberation Sans has the metrics of the face the reports are laid out with.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
# Files below /etc are the site's to change; dpkg keeps their changes on upgrades.
if(TARGET Brisal)
  file(WRITE ${VASTREL_PACKAGE_DOCS}/conffiles "/etc/xdg/autostart/brisal.desktop\n")
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VASTREL_PACKAGE_DOCS}/conffiles)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)

# The test that builds the package, unpacks it and runs the unpacked runner. The sanitizer
# build's programs need the sanitizer runtime and are never packaged.
if(VASTREL_BUILD_TESTS AND NOT VASTREL_SANITIZE)
  add_subdirectory(tests/packaging)
endif()
