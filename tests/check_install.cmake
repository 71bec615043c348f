# Installs the build into a scratch prefix and checks that the binary, the man
# page and the desktop entry land where Linux programs put them.
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/jibester share/man/man6/jibester.6 share/applications/jibester.desktop)
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()
execute_process(COMMAND "${prefix}/bin/jibester" --version OUTPUT_VARIABLE version RESULT_VARIABLE failed)
if(failed OR NOT version MATCHES "^jibester ")
    message(FATAL_ERROR "the installed binary does not run: ${version}")
endif()
file(REMOVE_RECURSE "${prefix}")
