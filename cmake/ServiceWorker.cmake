# Writes the page's service worker from its template: the list of the site's
# files and a version that is the SHA-256 of their content, so that any change
# to any file makes a new worker.
#
#   cmake -DSITE=<folder> -DTEMPLATE=<service-worker.js.in> -P ServiceWorker.cmake

file(GLOB site_files RELATIVE "${SITE}" "${SITE}/*")
list(REMOVE_ITEM site_files service-worker.js)
list(SORT site_files)
set(digests "")
set(quoted "\"./\"")
foreach(name IN LISTS site_files)
    if(IS_DIRECTORY "${SITE}/${name}")
        continue()
    endif()
    file(SHA256 "${SITE}/${name}" digest)
    string(APPEND digests "${name} ${digest}\n")
    string(APPEND quoted ", \"${name}\"")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING "${version}" 0 16 JIBESTER_SITE_VERSION)
set(JIBESTER_SITE_FILES "${quoted}")
configure_file("${TEMPLATE}" "${SITE}/service-worker.js" @ONLY)
