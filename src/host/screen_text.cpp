#include "host/screen_text.hpp"

#include "host/cp437.hpp"

namespace jibester {

std::string screen_text(const Video& video) {
    std::string text;
    const std::uint8_t* cells = video.text_buffer();
    for (int row = 0; row < video.rows(); ++row) {
        std::string line;
        for (int column = 0; column < video.columns(); ++column) {
            const int offset = (row * video.columns() + column) * 2;
            if (offset >= Video::kTextBufferBytes) break;
            append_utf8(line, cp437_to_unicode(cells[offset]));
        }
        // U+0020 is one byte in UTF-8, so trimming bytes trims blanks only.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace jibester
