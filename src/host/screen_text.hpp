#pragma once
// The text screen as text, for capture files and the page's screen reader.

#include <string>

#include "machine/video.hpp"

namespace jibester {

// The text screen's rows, each character in UTF-8, trailing blanks removed and
// every row ended by a newline.
std::string screen_text(const Video& video);

}  // namespace jibester
