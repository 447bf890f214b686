# web_site.cmake - puts the site together (cmake -P, from web.cmake): copies the
# page's files (its scripts minified already) into SITE, the terminal's
# licences beside them (xterm.js's and its addon's, one after the other, in
# LICENSE-xterm.txt), and writes the service worker with the list of files to
# keep, the SHA-256 of each, and a cache name that changes whenever any of
# them does.
#   cmake -D SITE=dir -D FILES=a|b|... -D WORKER=web/sw.js -D LICENSE=file|... -P web_site.cmake
file(REMOVE_RECURSE ${SITE})
file(MAKE_DIRECTORY ${SITE})
string(REPLACE "|" ";" files "${FILES}")
set(names "")
foreach(path IN LISTS files)
  get_filename_component(name ${path} NAME)
  file(COPY_FILE ${path} ${SITE}/${name} ONLY_IF_DIFFERENT)
  list(APPEND names ${name})
endforeach()
string(REPLACE "|" ";" licences "${LICENSE}")
set(notices "")
foreach(path IN LISTS licences)
  file(READ ${path} text)
  if(notices)
    string(APPEND notices "\n")
  endif()
  string(APPEND notices "${text}")
endforeach()
file(WRITE ${SITE}/LICENSE-xterm.txt "${notices}")

# The cache's version: a digest of every file the worker keeps.  It keeps
# neither what only an installation of the page asks for (the large icon,
# which no visit asks for: an installation is made online) nor the wasm as
# a script, which only a page opened from the disk loads.
list(REMOVE_ITEM names icon-512.png paarlo-wasm.js)
list(SORT names)
set(digests "")
set(quoted "")
foreach(name IN LISTS names)
  file(SHA256 ${SITE}/${name} digest)
  string(APPEND digests "${digest} ${name}\n")
  list(APPEND quoted "'${name}': '${digest}'")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 16 VERSION)
list(JOIN quoted ", " FILES)
configure_file(${WORKER} ${SITE}/sw.js @ONLY)
