# package_done.cmake - run by CPack after each package, before it is copied out:
# what the builder's umask, time zone and directory order put in taken out
# again (tidy_package.py), and the package's line in SHA256SUMS beside the
# packages.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_PAARLO_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/tidy_package.py
                          ${package} "$ENV{SOURCE_DATE_EPOCH}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Each CPack run (the cross-built .deb has one of its own) writes the lines of
# the packages it made and keeps those of the others that are still there.
set(sums ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS)
set(kept "")
if(EXISTS ${sums})
  file(STRINGS ${sums} lines)
  set(made "")
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    list(APPEND made ${name})
  endforeach()
  foreach(line IN LISTS lines)
    string(SUBSTRING "${line}" 66 -1 name) # after the 64 digits and two spaces
    if(NOT name IN_LIST made AND EXISTS ${CPACK_PACKAGE_DIRECTORY}/${name})
      list(APPEND kept "${line}")
    endif()
  endforeach()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  file(SHA256 ${package} hash)
  list(APPEND kept "${hash}  ${name}")
endforeach()
list(SORT kept)
list(JOIN kept "\n" text)
file(WRITE ${sums} "${text}\n")
