// Field conversion of a typed line: a number field and a text field read from
// arbitrary bytes must stay inside the line and give a value or a refusal.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz_rig.hpp"
#include "input/convert.hpp"

using namespace jibester;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    const NumberField number = read_number_field(line, pos);
    fuzzing::require(pos <= line.size(), "number field stays inside the line");
    fuzzing::require(number.error == 0 || number.error == 6 || number.error == 13,
                     "a number is a value, Overflow or Type mismatch");
    fuzzing::require(number.error != 0 || std::isfinite(number.value),
                     "an accepted number is finite");
    (void)separator_at(line, pos);

    pos = 0;
    const ByteString text = read_text_field(line, pos);
    fuzzing::require(pos <= line.size(), "text field stays inside the line");
    fuzzing::require(text.size() <= line.size(), "text comes from the line");
    return 0;
}
