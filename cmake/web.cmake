# web.cmake - the web page: the program compiled to WebAssembly (paarlo.js and
# paarlo.wasm), and the site around it in site/: the page, its scripts and the
# terminal library from npm minified, the manifest, the icons and the service worker.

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
  # so no file system; memory grows for a long pasted name.  The wasm is a
  # file of its own, compiled while it streams in; a page opened from the
  # disk, where its fetch is refused, is given it by paarlo-wasm.js (below).
  -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH)
add_custom_command(TARGET paarlo POST_BUILD
  BYPRODUCTS ${PROJECT_BINARY_DIR}/paarlo.wasm
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${PROJECT_SOURCE_DIR}/tests/asyncify_check.js
          $<TARGET_FILE:paarlo>
  VERBATIM)
# Small rather than fast: the program waits for a person all the time.  Its
# few allocations need no fast allocator: emmalloc is 4 KB smaller gzipped.
# Optimised across files at the link, the wasm is 3% smaller again.
target_compile_options(paarlo_core PUBLIC $<$<NOT:$<CONFIG:Debug>>:-Oz -flto>)
target_link_options(paarlo PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Oz -flto> -sMALLOC=emmalloc)

# The terminal, xterm.js, and terser, which minifies the site's scripts,
# installed from the lock file into the build folder.
find_program(PAARLO_NPM npm REQUIRED)
set(npm_dir ${CMAKE_CURRENT_BINARY_DIR}/npm)
set(xterm_dir ${npm_dir}/node_modules/@xterm/xterm)
set(unicode_dir ${npm_dir}/node_modules/@xterm/addon-unicode11)
set(xterm_modules ${xterm_dir}/lib/xterm.mjs ${unicode_dir}/lib/addon-unicode11.mjs)
add_custom_command(
  OUTPUT ${xterm_modules} ${xterm_dir}/css/xterm.css ${xterm_dir}/LICENSE ${unicode_dir}/LICENSE
         ${npm_dir}/node_modules/terser/package.json
  COMMAND ${CMAKE_COMMAND} -E make_directory ${npm_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/package.json
          ${PROJECT_SOURCE_DIR}/web/package-lock.json ${npm_dir}
  COMMAND ${PAARLO_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${npm_dir}
  DEPENDS web/package.json web/package-lock.json
  COMMENT "Installing xterm.js and terser with npm ci"
  VERBATIM)

# The site's scripts, each minified (cmake/web_scripts.js): the terminal with
# its addon for Unicode 11 widths, as one classic script made of their ES
# modules (which evaluate in a third of the time of their classic builds,
# but which a page opened from the disk cannot load); the page's own
# scripts, every web/*.js but the service worker, page.js last, as page.js;
# the program's loader; and the wasm as a script, for a page opened from the
# disk.
set(scripts_dir ${CMAKE_CURRENT_BINARY_DIR}/scripts)
set(make_script ${CMAKE_CROSSCOMPILING_EMULATOR} ${PROJECT_SOURCE_DIR}/cmake/web_scripts.js ${npm_dir})
file(GLOB page_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*.js)
list(FILTER page_modules EXCLUDE REGEX "/(sw|page)\\.js$")
list(SORT page_modules)
list(APPEND page_modules ${PROJECT_SOURCE_DIR}/web/page.js)
string(REPLACE ";" "|" page_modules "${page_modules}")
set(wasm_file ${PROJECT_BINARY_DIR}/paarlo.wasm) # beside paarlo.js
set(script_rows # {site file, its parts}
  "xterm.js|${xterm_dir}/lib/xterm.mjs|${unicode_dir}/lib/addon-unicode11.mjs=Unicode11Addon"
  "page.js|${page_modules}"
  "paarlo.js|$<TARGET_FILE:paarlo>"
  "paarlo-wasm.js|${wasm_file}=paarloWasm")
set(scripts "")
foreach(row IN LISTS script_rows)
  string(REPLACE "|" ";" row "${row}")
  list(POP_FRONT row name)
  list(TRANSFORM row REPLACE "=.*$" "" OUTPUT_VARIABLE inputs)
  add_custom_command(
    OUTPUT ${scripts_dir}/${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${scripts_dir}
    COMMAND ${make_script} ${scripts_dir}/${name} ${row}
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/web_scripts.js
            ${npm_dir}/node_modules/terser/package.json paarlo
    COMMENT "Minifying ${name}"
    VERBATIM)
  list(APPEND scripts ${scripts_dir}/${name})
endforeach()

# The site: every file the page needs and nothing else, put together by
# web_site.cmake, which also names in the service worker the files it keeps.
set(site_dir ${CMAKE_CURRENT_BINARY_DIR}/site)
set(site_sources
  ${PROJECT_SOURCE_DIR}/web/index.html ${scripts} ${wasm_file}
  ${PROJECT_SOURCE_DIR}/web/page.css ${PROJECT_SOURCE_DIR}/web/manifest.webmanifest
  ${PROJECT_SOURCE_DIR}/res/icon-32.png ${PROJECT_SOURCE_DIR}/res/icon-192.png
  ${PROJECT_SOURCE_DIR}/res/icon-512.png ${PROJECT_SOURCE_DIR}/res/icon.svg
  ${xterm_dir}/css/xterm.css)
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
