# packaging.cmake - installation (program and man pages) and the packages: a .deb
# for Linux, a zip with Paarlo.exe for Windows and a zip with the web page's site,
# made by one CPack run, and a .deb for arm64 from a cross-build of its own.
include(GNUInstallDirs)

# The English page in man1, which man shows where no page for the locale is
# found, and the German one in de/man1 for German locales.
set(man_pages man1/paarlo.1 de/man1/paarlo.1)
configure_file(man/paarlo.1.in ${CMAKE_CURRENT_BINARY_DIR}/man/man1/paarlo.1 @ONLY)
configure_file(man/de/paarlo.1.in ${CMAKE_CURRENT_BINARY_DIR}/man/de/man1/paarlo.1 @ONLY)
install(TARGETS paarlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT linux)

option(PAARLO_PACKAGE "Lay out the install for the packages and cross-build Paarlo.exe" OFF)
if(NOT PAARLO_PACKAGE)
  foreach(page IN LISTS man_pages)
    get_filename_component(dir ${page} DIRECTORY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${page}
            DESTINATION ${CMAKE_INSTALL_MANDIR}/${dir} COMPONENT linux)
  endforeach()
  return()
endif()

# Debian wants the man pages and the changelog compressed, without a time stamp.
set(doc ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${doc})
configure_file(cmake/debian/changelog.in ${doc}/changelog @ONLY)
set(compressed ${doc}/changelog.gz)
add_custom_command(OUTPUT ${doc}/changelog.gz
                   COMMAND gzip -9nc ${doc}/changelog > ${doc}/changelog.gz
                   DEPENDS ${doc}/changelog)
foreach(page IN LISTS man_pages)
  get_filename_component(dir ${page} DIRECTORY)
  file(MAKE_DIRECTORY ${doc}/${dir})
  add_custom_command(OUTPUT ${doc}/${page}.gz
                     COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/man/${page} > ${doc}/${page}.gz
                     DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${page})
  list(APPEND compressed ${doc}/${page}.gz)
  install(FILES ${doc}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${dir} COMPONENT linux)
endforeach()
add_custom_target(debian_docs ALL DEPENDS ${compressed})
install(FILES ${doc}/changelog.gz cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT linux)
# What only the packages carry, installed when CPack asks for its component
# and never by a plain `cmake --install`.
install(FILES cmake/debian/lintian-overrides DESTINATION share/lintian/overrides
        RENAME paarlo COMPONENT debian EXCLUDE_FROM_ALL)

# The native package build also cross-builds the other packages' programs.
if(NOT CMAKE_CROSSCOMPILING)
  include(cmake/package_others.cmake)
endif()

set(CPACK_PACKAGE_NAME paarlo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Paarlo-Projekt")
set(CPACK_PACKAGE_CONTACT "Paarlo-Projekt <paarlo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tells to what percentage two people complement each other")
set(CPACK_PACKAGE_DESCRIPTION "Paarlo asks, in German, for the names of two people and answers
with the percentage to which they complement each other, as a number and as a
bar of 50 characters. The number follows from the bytes of both names by a
fixed rule, so the same names always give the same answer.")
if(CMAKE_CROSSCOMPILING)
  set(CPACK_GENERATOR DEB) # the .deb of a cross-build, for its architecture
  # The compiler names the system it builds for, and dpkg knows that system's
  # Debian architecture; a system dpkg does not know stops here.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triplet
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  find_program(PAARLO_DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
  execute_process(COMMAND ${PAARLO_DPKG_ARCHITECTURE} -t ${triplet} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE ERROR_VARIABLE why
                  RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "No Debian architecture for ${triplet}, the system "
                        "${CMAKE_CXX_COMPILER} builds for: ${why}")
  endif()
else()
  set(CPACK_GENERATOR DEB ZIP)
endif()
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE) # whatever the builder's umask
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_generators.cmake)
# The same commit gives the same bytes, wherever and whenever it is packaged:
# the times come from SOURCE_DATE_EPOCH or the last commit (cpack_generators.cmake),
# what the builder's umask, time zone and directory order put in is taken out
# (tidy_package.py), and SHA256SUMS beside the packages says what came out
# (package_done.cmake).
set(CPACK_PAARLO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_PAARLO_PYTHON ${Python3_EXECUTABLE})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/package_done.cmake)
include(CPack)
