# cpack_generators.cmake - which files each package takes: the .deb the Linux
# program and its documents, the zip Paarlo.exe and its read-me.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL linux debian)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL windows)
  set(CPACK_PACKAGE_FILE_NAME "Paarlo-${CPACK_PACKAGE_VERSION}-win32")
endif()
