# `make install` into a staging folder with PREFIX=/usr puts a stripped binary
# there beside the rest, and `make uninstall` with the same settings takes
# every file away again.
set(stage "${BUILD_DIR}/make-install-check")
file(REMOVE_RECURSE "${stage}")
set(make_options -s -C "${SOURCE_DIR}" "BUILD_DIR=${BUILD_DIR}" "WERROR=${WERROR}"
    "DESTDIR=${stage}" PREFIX=/usr)

execute_process(COMMAND make ${make_options} install
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
if(failed)
    message(FATAL_ERROR "make install failed:\n${errors}")
endif()
foreach(file bin/jibester share/man/man6/jibester.6 share/applications/jibester.desktop)
    if(NOT EXISTS "${stage}/usr/${file}")
        message(FATAL_ERROR "make install did not install /usr/${file}")
    endif()
endforeach()
execute_process(COMMAND file "${stage}/usr/bin/jibester" OUTPUT_VARIABLE kind)
if(NOT kind MATCHES ", stripped" OR kind MATCHES "not stripped")
    message(FATAL_ERROR "the installed binary is not stripped: ${kind}")
endif()
execute_process(COMMAND "${stage}/usr/bin/jibester" --version OUTPUT_VARIABLE version
                RESULT_VARIABLE failed)
if(failed OR NOT version MATCHES "^jibester ")
    message(FATAL_ERROR "the installed binary does not run: ${version}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${stage}/*")
list(LENGTH installed count)
if(count LESS 10)
    message(FATAL_ERROR "make install put only ${count} files in place: ${installed}")
endif()

# A file of someone else's beside ours stays.
file(WRITE "${stage}/usr/bin/other-program" "")
execute_process(COMMAND make ${make_options} uninstall
                RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE errors)
if(failed)
    message(FATAL_ERROR "make uninstall failed:\n${errors}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES false "${stage}/*")
if(NOT left STREQUAL "${stage}/usr/bin/other-program")
    message(FATAL_ERROR "make uninstall left or took the wrong files: ${left}")
endif()
file(REMOVE_RECURSE "${stage}")
