# The web page: the core and a front end of its own compiled to WebAssembly
# with Emscripten (no SDL, no threads), and the core's unit tests that need no
# threads, files or processes, run under node.
#
#   emcmake cmake -S . -B build-wasm -DJIBESTER_WEB_SITE=build-web

set(JIBESTER_WEB_SITE "${CMAKE_BINARY_DIR}/site" CACHE PATH
    "Folder that receives the page: index.html and its assets, nothing else")
set(JIBESTER_NATIVE_BINARY "" CACHE FILEPATH
    "The native jibester, whose captures the browser tests compare the page with")

# Exceptions carry the program's end out of its waits; Emscripten leaves them
# off unless asked.
target_compile_options(jibester_core PUBLIC -fexceptions)
target_link_options(jibester_core PUBLIC -fexceptions)

# The front end's parts that do not talk to the browser, so node can test them.
add_library(jibester_web_parts STATIC
    src/host/render.cpp src/host/cp437.cpp src/host/pc_keys.cpp src/host/screen_text.cpp
    src/host/web/web_keys.cpp src/host/web/web_picture.cpp)
target_link_libraries(jibester_web_parts PUBLIC jibester_core)

# The page's program. Its waits yield to the browser through Asyncify; the
# page starts it on the person's first click or key.
add_executable(jibester_web src/host/web/web_main.cpp src/host/web/web_front_end.cpp
    src/host/web/web_pacing.cpp)
target_link_libraries(jibester_web PRIVATE jibester_web_parts)
set_target_properties(jibester_web PROPERTIES OUTPUT_NAME jibester SUFFIX .js
    RUNTIME_OUTPUT_DIRECTORY "${JIBESTER_WEB_SITE}")
target_link_options(jibester_web PRIVATE
    -sASYNCIFY -sASYNCIFY_STACK_SIZE=16384
    -sMODULARIZE -sEXPORT_NAME=createJibester -sENVIRONMENT=web
    -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH
    -sEXPORTED_FUNCTIONS=_jibester_run,_malloc,_free
    -sEXPORTED_RUNTIME_METHODS=ccall --no-entry)

# The page's own files and the icons its manifest and tab show, copied
# beside the program.
file(GLOB WEB_PAGE_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/web/*")
list(FILTER WEB_PAGE_FILES EXCLUDE REGEX "\\.in$")
list(APPEND WEB_PAGE_FILES "${CMAKE_SOURCE_DIR}/data/icons/jibester.svg")
foreach(size 32 192 512)
    list(APPEND WEB_PAGE_FILES "${CMAKE_SOURCE_DIR}/data/icons/jibester-${size}.png")
endforeach()
foreach(page_file IN LISTS WEB_PAGE_FILES)
    get_filename_component(name "${page_file}" NAME)
    configure_file("${page_file}" "${JIBESTER_WEB_SITE}/${name}" COPYONLY)
endforeach()

# The service worker that keeps all of them for offline use, written again
# whenever any of them changes.
set(SERVICE_WORKER_TEMPLATE "${CMAKE_SOURCE_DIR}/web/service-worker.js.in")
add_custom_command(OUTPUT "${JIBESTER_WEB_SITE}/service-worker.js"
    COMMAND "${CMAKE_COMMAND}" "-DSITE=${JIBESTER_WEB_SITE}"
            "-DTEMPLATE=${SERVICE_WORKER_TEMPLATE}" -P "${CMAKE_SOURCE_DIR}/cmake/ServiceWorker.cmake"
    DEPENDS jibester_web ${WEB_PAGE_FILES} "${SERVICE_WORKER_TEMPLATE}"
            "${CMAKE_SOURCE_DIR}/cmake/ServiceWorker.cmake"
    COMMENT "Writing the page's service worker")
add_custom_target(jibester_web_service_worker ALL DEPENDS "${JIBESTER_WEB_SITE}/service-worker.js")

include(CTest)
if(NOT BUILD_TESTING)
    return()
endif()

# GoogleTest from Debian's sources, built with the same compiler.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

add_executable(jibester_web_tests
    tests/console_test.cpp tests/display_test.cpp tests/frame_test.cpp tests/graphics_test.cpp
    tests/input_test.cpp tests/music_test.cpp tests/sound_test.cpp
    tests/web/web_keys_test.cpp tests/web/web_picture_test.cpp)
target_include_directories(jibester_web_tests PRIVATE tests)
target_link_libraries(jibester_web_tests PRIVATE jibester_web_parts GTest::gtest GTest::gtest_main)
target_compile_definitions(jibester_web_tests PRIVATE
    JIBESTER_CODE_ROOM_ACCESS_CODE="${JIBESTER_CODE_ROOM_ACCESS_CODE}")
target_link_options(jibester_web_tests PRIVATE -sENVIRONMENT=node -sEXIT_RUNTIME
    -sALLOW_MEMORY_GROWTH)

find_program(NODE node REQUIRED)
# Node 20 would fetch the program's wasm with its own fetch, which reads no files.
add_test(NAME WebCore.UnitTestsUnderNode
    COMMAND "${NODE}" --no-experimental-fetch $<TARGET_FILE:jibester_web_tests>)

# The page in headless Chromium, beside the native program's captures. Each
# starts a browser of its own, one at a time so that none starves another's sound.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(WEB_TEST_ENVIRONMENT
    "JIBESTER_WEB_SITE=${JIBESTER_WEB_SITE};JIBESTER_NATIVE=${JIBESTER_NATIVE_BINARY}")
foreach(test_name
        PageTest.whole_dialogue_shows_the_native_screens_and_plays_the_title
        PageTest.a_hidden_tab_holds_the_clock_and_the_sound_stays_in_order
        PageTest.the_picture_fills_the_largest_43_box_above_the_bar_at_any_size
        PageTest.on_screen_keyboard_types_a_whole_dialogue
        PageTest.a_long_insertion_is_typed_whole
        PageTest.a_screen_reader_hears_the_question_and_the_insult
        PageTest.from_the_keyboard_alone
        PageTest.mute_and_a_screenshot_of_the_screen
        PageTest.a_silent_key_wait_rests_and_ctrl_break_stops_the_program
        StartTest.the_start_view_explains_itself_and_a_file_says_it_must_be_served
        StartTest.serve_tells_a_taken_port_in_one_line_and_logs_no_requests
        OfflineTest.after_one_visit_the_page_runs_without_its_server
        OfflineTest.a_new_build_replaces_every_stored_file
        OfflineTest.chromium_sees_an_installable_app)
    string(REPLACE "." ";" parts "${test_name}")
    list(GET parts 0 test_class)
    list(GET parts 1 test_case)
    string(REPLACE "Test." "." short_name "${test_name}")  # WebPage.*, WebStart.*, ...
    add_test(NAME Web${short_name}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/web/page_test.py
                ${test_class}.test_${test_case})
    set_tests_properties(Web${short_name} PROPERTIES ENVIRONMENT "${WEB_TEST_ENVIRONMENT}"
        SKIP_RETURN_CODE 77 RESOURCE_LOCK chromium TIMEOUT 300)
endforeach()

# The page in a real Firefox, without a sound server and with one of its own;
# one browser at a time here too, since a busy Firefox starves Chromium's sound.
foreach(test_case
        without_a_sound_server_it_starts_at_once_and_says_there_is_no_sound
        with_a_sound_server_the_same_run_is_heard)
    add_test(NAME WebFirefox.${test_case}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/web/firefox_test.py
                FirefoxTest.test_${test_case})
    set_tests_properties(WebFirefox.${test_case} PROPERTIES ENVIRONMENT "${WEB_TEST_ENVIRONMENT}"
        SKIP_RETURN_CODE 77 RESOURCE_LOCK chromium TIMEOUT 300)
endforeach()
