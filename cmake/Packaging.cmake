# What is installed beside the programs (man pages, links on PATH, the package's own
# documents) and the Debian package that scripts/package.sh makes with CPack. Included at
# the end of the top-level CMakeLists.txt, once every program target exists.

# Man pages: every docs/man/<program>.1.scd, turned into roff by scdoc and compressed. The
# tray program's page goes with the tray program; the others with the runner.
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
    if(page STREQUAL "Brisal.1")
      if(TARGET Brisal)
        install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tray)
      endif()
    else()
      install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
  add_custom_target(vastrel-man-pages ALL DEPENDS ${VASTREL_MAN_PAGES})
else()
  message(WARNING "scdoc or gzip not found (scripts/install-deps.sh installs them): no man pages")
endif()

# The programs stay together in their folder (Brisal and the scheduler start Tessaro from
# their own folder); relative links in the bin folder put them on PATH.
set(VASTREL_PATH_LINKS ${PROJECT_BINARY_DIR}/path-links)
file(MAKE_DIRECTORY ${VASTREL_PATH_LINKS})
foreach(program IN ITEMS Tessaro Brisal vastrel-keyfile vastrel-journal vastrel-scheduler)
  if(TARGET ${program})
    file(RELATIVE_PATH target /${CMAKE_INSTALL_BINDIR} /${VASTREL_INSTALL_DIR}/${program})
    file(CREATE_LINK ${target} ${VASTREL_PATH_LINKS}/${program} SYMBOLIC)
    set(component runtime)
    if(program STREQUAL "Brisal")
      set(component tray)
    endif()
    install(FILES ${VASTREL_PATH_LINKS}/${program} DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT ${component})
  endif()
endforeach()

# The system service that runs the headless scheduler; it names the installed program by its
# full path, worked out from the prefix of the install as the tray program's entries are.
if(TARGET vastrel-scheduler)
  set(VASTREL_UNIT_STAGE ${PROJECT_BINARY_DIR}/unit-stage)
  install(CODE "
    set(VASTREL_INSTALLED_SCHEDULER \"\${CMAKE_INSTALL_PREFIX}/${VASTREL_INSTALL_DIR}/vastrel-scheduler\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/vastrel-scheduler.service.in\"
                   \"${VASTREL_UNIT_STAGE}/vastrel-scheduler.service\" @ONLY)
  ")
  install(FILES ${VASTREL_UNIT_STAGE}/vastrel-scheduler.service DESTINATION lib/systemd/system)
endif()

# Everything the packages hold, for scripts/package.sh to build before cpack.
add_custom_target(vastrel-packaged)
foreach(target IN ITEMS Tessaro Brisal vastrel-keyfile vastrel-journal vastrel-scheduler
                        vastrel_pdf_reader vastrel-man-pages)
  if(TARGET ${target})
    add_dependencies(vastrel-packaged ${target})
  endif()
endforeach()

# The version of the packages: the program's version and the Debian revision.
set(VASTREL_DEBIAN_REVISION 1)
set(VASTREL_PACKAGE_VERSION ${PROJECT_VERSION}-${VASTREL_DEBIAN_REVISION})

# The packages' copyright and change log, where Debian looks for them (changelog.Debian: the
# version carries a Debian revision). The change log's entry
# is made at every build from the version and the date of the build (SOURCE_DATE_EPOCH
# when it is set, so that a rebuild can give the same bytes).
set(VASTREL_PACKAGE_DOCS ${PROJECT_BINARY_DIR}/package-docs)
add_custom_target(vastrel-package-docs ALL
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/changelog.in
          -DOUTPUT=${VASTREL_PACKAGE_DOCS}/changelog.Debian -DVERSION=${VASTREL_PACKAGE_VERSION}
          -DUPSTREAM_VERSION=${PROJECT_VERSION} -DGZIP=${GZIP_EXECUTABLE}
          -P ${PROJECT_SOURCE_DIR}/cmake/PackageChangelog.cmake
  BYPRODUCTS ${VASTREL_PACKAGE_DOCS}/changelog.Debian.gz
  COMMENT "Package change log ${VASTREL_PACKAGE_VERSION}" VERBATIM)
add_dependencies(vastrel-packaged vastrel-package-docs)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VASTREL_PACKAGE_DOCS}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vastrel)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vastrel)
# The README and the tray program's guide with the pictures they show, laid out as in the
# sources so that their links hold.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vastrel)
file(GLOB VASTREL_DOC_PICTURES ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${PROJECT_SOURCE_DIR}/docs/brisal.md ${VASTREL_DOC_PICTURES}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vastrel/docs)
if(TARGET Brisal)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VASTREL_PACKAGE_DOCS}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vastrel-tray COMPONENT tray)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides-tray
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME vastrel-tray
          COMPONENT tray)
endif()

# The Debian packages, one per install component: vastrel (the runner, the tools, the
# headless scheduler and its system service) and vastrel-tray (Brisal and its desktop
# entries). The prefix is /usr; the install rules that need the full prefix (desktop
# entries, the units, the autostart folder) read it when installing, and DESTDIR keeps
# absolute destinations inside the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vastrel)
set(CPACK_PACKAGE_VENDOR "Kelvaro")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VASTREL_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "Vastrel maintainers <vastrel@kelvaro.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime)
if(TARGET Brisal)
  list(APPEND CPACK_COMPONENTS_ALL tray)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The debug information goes into a -dbgsym package of each (found by build id); the programs
# in the packages are stripped by that step, so CPack's own strip stays off.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Before that split the compilers' .comment notes are taken out of every program and module.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageStripComments.cmake)
# Afterwards the -dbgsym packages are mended (their md5sums and documents).
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageFixDebugSymbols.cmake)
# The libraries the programs link come from dpkg-shlibdeps; what they load or run by name
# is added here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vastrel)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "site-side report delivery for medical laboratories\n"
    "Brings a laboratory's result reports from its report server to a client\n"
    "site and puts them on paper, into PDF files and into HL7 result files\n"
    "there. Tessaro is the report runner (one run per start), vastrel-scheduler\n"
    "starts it on the site's hourly schedule without a desktop (also as a system\n"
    "service), vastrel-keyfile issues the site's key file and vastrel-journal\n"
    "reads the delivery journal. The tray program is in vastrel-tray.")
string(JOIN "" CPACK_COMPONENT_RUNTIME_DESCRIPTION ${CPACK_COMPONENT_RUNTIME_DESCRIPTION})
# adduser for the operators' group and the service's user; ca-certificates, without which
# every https request fails. The print server's tools (lpstat, cupsenable) and Liberation
# Sans (the metrics of the face the reports are laid out with) are recommended.
# qpdf draws the reprint mark over the pages of a kept document.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "adduser, ca-certificates, qpdf")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "cups-client, fonts-liberation")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)

set(CPACK_DEBIAN_TRAY_PACKAGE_NAME vastrel-tray)
set(CPACK_COMPONENT_TRAY_DESCRIPTION
    "tray program of the Vastrel report delivery\n"
    "Brisal keeps the site's settings in two dialogs, shows the delivery history\n"
    "and starts the report runner of the package vastrel on the hourly schedule,\n"
    "with its icon in the desktop's tray; it starts at every desktop login.")
string(JOIN "" CPACK_COMPONENT_TRAY_DESCRIPTION ${CPACK_COMPONENT_TRAY_DESCRIPTION})
# Qt's platform plugins and its SQLite driver (the delivery history window) are plugins,
# loaded by name.
set(CPACK_DEBIAN_TRAY_PACKAGE_DEPENDS
    "vastrel (= ${VASTREL_PACKAGE_VERSION}), qt6-qpa-plugins, libqt6sql6-sqlite")
# Files below /etc are the site's to change; dpkg keeps their changes on upgrades.
file(WRITE ${VASTREL_PACKAGE_DOCS}/conffiles "/etc/xdg/autostart/brisal.desktop\n")
set(CPACK_DEBIAN_TRAY_PACKAGE_CONTROL_EXTRA ${VASTREL_PACKAGE_DOCS}/conffiles)

set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)

# The test that builds the package, unpacks it and runs the unpacked runner. The sanitizer
# build's programs need the sanitizer runtime and are never packaged.
if(VASTREL_BUILD_TESTS AND NOT VASTREL_SANITIZE)
  add_subdirectory(tests/packaging)
endif()
