# packaging.cmake - installation (program and man page) and the packages: a .deb
# for Linux and a zip with Paarlo.exe for Windows, made by one CPack run, and a
# .deb for arm64 from a cross-build of its own.
include(GNUInstallDirs)

configure_file(man/paarlo.1.in ${CMAKE_CURRENT_BINARY_DIR}/paarlo.1 @ONLY)
install(TARGETS paarlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT linux)

option(PAARLO_PACKAGE "Lay out the install for the packages and cross-build Paarlo.exe" OFF)
if(NOT PAARLO_PACKAGE)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/paarlo.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT linux)
  return()
endif()

# Debian wants the man page and the changelog compressed, without a time stamp.
set(doc ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${doc})
configure_file(cmake/debian/changelog.in ${doc}/changelog @ONLY)
add_custom_command(
  OUTPUT ${doc}/paarlo.1.gz ${doc}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/paarlo.1 > ${doc}/paarlo.1.gz
  COMMAND gzip -9nc ${doc}/changelog > ${doc}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/paarlo.1 ${doc}/changelog)
add_custom_target(debian_docs ALL DEPENDS ${doc}/paarlo.1.gz ${doc}/changelog.gz)
install(FILES ${doc}/paarlo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT linux)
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
  set(debian_architectures aarch64 arm64 s390x s390x)
  list(FIND debian_architectures ${CMAKE_SYSTEM_PROCESSOR} at)
  math(EXPR at "${at} + 1")
  list(GET debian_architectures ${at} CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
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
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_generators.cmake)
include(CPack)
