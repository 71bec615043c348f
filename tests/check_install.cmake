# Installs the build into a scratch prefix and checks that the binary, the man
# page, the desktop entry, its metainfo and the icons land where Linux programs
# put them, with the program's modules under lib/jibester, and that the
# desktop's own checkers accept them.
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE failed OUTPUT_QUIET)
if(failed)
    message(FATAL_ERROR "cmake --install failed")
endif()
set(installed
    bin/jibester
    share/man/man6/jibester.6
    share/applications/jibester.desktop
    share/metainfo/org.jibester.Jibester.metainfo.xml
    share/icons/hicolor/scalable/apps/jibester.svg)
foreach(module window terminal audio png)
    list(APPEND installed lib/jibester/jibester-${module}.so)
endforeach()
foreach(size 16 24 32 48 64 128 256)
    list(APPEND installed share/icons/hicolor/${size}x${size}/apps/jibester.png)
endforeach()
foreach(file ${installed})
    if(NOT EXISTS "${prefix}/${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

function(check_clean)
    execute_process(COMMAND ${ARGV} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${ARGV0} found problems:\n${out}")
    endif()
endfunction()
check_clean(desktop-file-validate "${prefix}/share/applications/jibester.desktop")
check_clean(appstreamcli validate --no-net
            "${prefix}/share/metainfo/org.jibester.Jibester.metainfo.xml")

# The icon the entry names is one the hicolor theme has.
file(STRINGS "${prefix}/share/applications/jibester.desktop" icon_line REGEX "^Icon=")
if(NOT icon_line STREQUAL "Icon=jibester")
    message(FATAL_ERROR "the desktop entry names the icon '${icon_line}'")
endif()

execute_process(COMMAND "${prefix}/bin/jibester" --version OUTPUT_VARIABLE version RESULT_VARIABLE failed)
if(failed OR NOT version MATCHES "^jibester ")
    message(FATAL_ERROR "the installed binary does not run: ${version}")
endif()
# The installed program finds its modules under the prefix: a capture needs the PNG one.
file(WRITE "${prefix}/answers" "twenty\r25\r8\r3\r3\rhe\rBob\rgood\rrock\r")
execute_process(COMMAND "${prefix}/bin/jibester" --fast --capture "${prefix}/capture"
                INPUT_FILE "${prefix}/answers" OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed OR NOT EXISTS "${prefix}/capture/screen-001.png")
    message(FATAL_ERROR "the installed binary does not capture: ${errors}")
endif()
file(REMOVE_RECURSE "${prefix}")
