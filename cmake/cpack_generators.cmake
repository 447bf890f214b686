# cpack_generators.cmake - read by CPack before each package: which files each
# package takes (the .deb the Linux program and its documents, one zip Paarlo.exe
# and its read-me, the other the web page's site), and the one time every file
# in them carries.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL linux debian)
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL windows web) # a zip each
  set(CPACK_COMPONENTS_GROUPING IGNORE)
  set(CPACK_ARCHIVE_WINDOWS_FILE_NAME "Paarlo-${CPACK_PACKAGE_VERSION}-win32")
  set(CPACK_ARCHIVE_WEB_FILE_NAME "Paarlo-${CPACK_PACKAGE_VERSION}-web")
endif()

# CPack's DEB and ZIP generators give every file, directory and archive member
# the time SOURCE_DATE_EPOCH names.  Where the caller has not set it, the last
# commit's time stands in, so that two builds of one commit agree.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CPACK_PAARLO_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed OR NOT epoch)
    message(WARNING "Neither SOURCE_DATE_EPOCH nor a git history: "
                    "the packages carry the times of this build")
  else()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  endif()
endif()
