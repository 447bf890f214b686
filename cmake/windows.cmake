# windows.cmake - what Paarlo.exe carries beside the code: the version block and the icon.
enable_language(RC)
find_program(PAARLO_ICOTOOL icotool REQUIRED)

# The icon file is put together from the drawn images at every build; only the
# images are kept in the sources.
set(icon_file ${CMAKE_CURRENT_BINARY_DIR}/paarlo.ico)
set(icon_dir ${CMAKE_CURRENT_SOURCE_DIR}/res)
add_custom_command(
  OUTPUT ${icon_file}
  COMMAND ${PAARLO_ICOTOOL} -c -o ${icon_file}
          -b 8 ${icon_dir}/icon-16.png
          -b 24 ${icon_dir}/icon-32.png ${icon_dir}/icon-64.png
          -r ${icon_dir}/icon-128.png
  DEPENDS ${icon_dir}/icon-16.png ${icon_dir}/icon-32.png ${icon_dir}/icon-64.png
          ${icon_dir}/icon-128.png
  VERBATIM)

configure_file(res/paarlo.rc.in ${CMAKE_CURRENT_BINARY_DIR}/paarlo.rc @ONLY)
target_sources(paarlo PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/paarlo.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/paarlo.rc PROPERTIES
  OBJECT_DEPENDS ${icon_file})

set_target_properties(paarlo PROPERTIES OUTPUT_NAME Paarlo)
# No time stamp, no symbols and no build paths in the file: two builds in two
# folders give the same bytes.
target_link_options(paarlo PRIVATE -Wl,--no-insert-timestamp -s)
# Addresses above 2 GiB too: a 32-bit program on 64-bit Windows then has 4 GiB
# to hold a long name in, instead of 2.
target_link_options(paarlo PRIVATE -Wl,--large-address-aware)
