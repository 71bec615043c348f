# Turns a gzip-compressed PSF1 font into a C++ table at configure time, so the
# program needs no font file when it runs.
function(embed_psf_font psf_gz output)
    if(NOT EXISTS "${psf_gz}")
        message(FATAL_ERROR
            "The 8x16 font ${psf_gz} is missing. It comes with Debian's console-data "
            "package: apt-get install console-data (or run scripts/setup.sh).")
    endif()
    set(raw "${CMAKE_BINARY_DIR}/generated/font8x16.psf")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/generated")
    execute_process(COMMAND gzip -dc "${psf_gz}" OUTPUT_FILE "${raw}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "Could not unpack ${psf_gz} (console-data package)")
    endif()
    file(READ "${raw}" header LIMIT 4 HEX)
    # PSF1: magic 36 04, a mode byte, then the glyph height.
    if(NOT header MATCHES "^3604..10$")
        message(FATAL_ERROR "${psf_gz} is not a PSF1 font with 16-line glyphs")
    endif()
    file(READ "${raw}" glyphs OFFSET 4 LIMIT 4096 HEX)
    string(LENGTH "${glyphs}" hex_length)
    if(NOT hex_length EQUAL 8192)
        message(FATAL_ERROR "${psf_gz} holds fewer than 256 glyphs")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${glyphs}")
    file(WRITE "${output}.tmp"
        "// Generated from ${psf_gz} at configure time.\n"
        "#include \"machine/video.hpp\"\n"
        "namespace jibester {\n"
        "namespace {\nconstexpr std::uint8_t kBytes[4096] = {${bytes}};\n}\n"
        "const std::array<std::array<std::uint8_t, 16>, 256> kFont8x16 = [] {\n"
        "    std::array<std::array<std::uint8_t, 16>, 256> font{};\n"
        "    for (int i = 0; i < 4096; ++i) font[i / 16][i % 16] = kBytes[i];\n"
        "    return font;\n"
        "}();\n"
        "}  // namespace jibester\n")
    configure_file("${output}.tmp" "${output}" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${psf_gz}")
endfunction()
