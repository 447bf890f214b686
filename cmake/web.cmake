# web.cmake - the web page: the program compiled to WebAssembly as paarlo.js,
# with the wasm inside it, and the site around it in site/: the page, the
# terminal library from npm, the manifest, the icons and the service worker.

# Asyncify lets the program wait for the page (a line, a key) while the
# browser goes on.  Only the calls on the way from main to those waits are
# instrumented, which halves the wasm.  Emscripten finds the functions that
# call a wait directly, and their callers; the one indirect call on the way,
# read_name's read through line_source, and read_name's callers are named
# here.  Optimised, the one caller, run_dialogue, is inlined into main before
# the list is read, and main waits in the pause anyway.  A name that no longer
# fits (a function renamed, another indirect call on the way) only warns, so
# each build runs the program under node through every wait and fails where
# it does not stop there.
target_link_options(paarlo PRIVATE
  -sASYNCIFY -sASYNCIFY_IGNORE_INDIRECT
  "-sASYNCIFY_ADD=['read_name*'$<$<CONFIG:Debug>:,'run_dialogue*'>]"
  # Run by the page for each run, as often as it likes: no run when loaded,
  # main called through ccall, which reports the end of a main that has waited.
  -sINVOKE_RUN=0 -sEXPORTED_RUNTIME_METHODS=ccall
  -sMODULARIZE -sEXPORT_NAME=Paarlo -sENVIRONMENT=web
  # The output goes to the page's terminal on its own (src/web/platform.cpp),
  # so no file system; memory grows for a long pasted name; and the wasm is
  # inside the .js, which a page opened from the disk may load, where a fetch
  # of a .wasm would be refused.
  -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH -sSINGLE_FILE)
add_custom_command(TARGET paarlo POST_BUILD
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${PROJECT_SOURCE_DIR}/tests/asyncify_check.js
          $<TARGET_FILE:paarlo>
  VERBATIM)
# Small rather than fast: the program waits for a person all the time.  Its
# few allocations need no fast allocator: emmalloc is 4 KB smaller gzipped.
target_compile_options(paarlo_core PUBLIC $<$<NOT:$<CONFIG:Debug>>:-Oz>)
target_link_options(paarlo PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Oz> -sMALLOC=emmalloc)

# The terminal, xterm.js, installed from the lock file into the build folder.
find_program(PAARLO_NPM npm REQUIRED)
set(npm_dir ${CMAKE_CURRENT_BINARY_DIR}/npm)
set(xterm_dir ${npm_dir}/node_modules/@xterm/xterm)
set(unicode_dir ${npm_dir}/node_modules/@xterm/addon-unicode11)
set(unicode_js ${unicode_dir}/lib/addon-unicode11.js)
add_custom_command(
  OUTPUT ${xterm_dir}/lib/xterm.js ${xterm_dir}/css/xterm.css ${xterm_dir}/LICENSE ${unicode_js}
         ${unicode_dir}/LICENSE
  COMMAND ${CMAKE_COMMAND} -E make_directory ${npm_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/package.json
          ${PROJECT_SOURCE_DIR}/web/package-lock.json ${npm_dir}
  COMMAND ${PAARLO_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${npm_dir}
  DEPENDS web/package.json web/package-lock.json
  COMMENT "Installing xterm.js with npm ci"
  VERBATIM)

# The site: every file the page needs and nothing else, put together by
# web_site.cmake, which also names them all in the service worker.
set(site_dir ${CMAKE_CURRENT_BINARY_DIR}/site)
set(site_sources
  ${PROJECT_SOURCE_DIR}/web/index.html ${PROJECT_SOURCE_DIR}/web/page.js
  ${PROJECT_SOURCE_DIR}/web/line.js ${PROJECT_SOURCE_DIR}/web/screen.js
  ${PROJECT_SOURCE_DIR}/web/transcript.js ${unicode_js}
  ${PROJECT_SOURCE_DIR}/web/page.css ${PROJECT_SOURCE_DIR}/web/manifest.webmanifest
  ${PROJECT_SOURCE_DIR}/res/icon-32.png ${PROJECT_SOURCE_DIR}/res/icon-192.png
  ${PROJECT_SOURCE_DIR}/res/icon-512.png ${PROJECT_SOURCE_DIR}/res/icon.svg
  ${xterm_dir}/lib/xterm.js ${xterm_dir}/css/xterm.css $<TARGET_FILE:paarlo>)
string(REPLACE ";" "|" site_list "${site_sources}")
add_custom_command(
  OUTPUT ${site_dir}/sw.js
  COMMAND ${CMAKE_COMMAND} -D SITE=${site_dir} -D FILES=${site_list}
          -D WORKER=${PROJECT_SOURCE_DIR}/web/sw.js
          -D LICENSE=${xterm_dir}/LICENSE|${unicode_dir}/LICENSE
          -P ${PROJECT_SOURCE_DIR}/cmake/web_site.cmake
  DEPENDS ${site_sources} ${PROJECT_SOURCE_DIR}/web/sw.js ${xterm_dir}/LICENSE ${unicode_dir}/LICENSE
          ${PROJECT_SOURCE_DIR}/cmake/web_site.cmake paarlo
  COMMENT "Putting the site together in ${site_dir}"
  VERBATIM)
add_custom_target(site ALL DEPENDS ${site_dir}/sw.js)
