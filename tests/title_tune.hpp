#pragma once
// The title tune as the player must queue it: for each of its 33 notes, the
// timer divisor and the sounding and gap lengths in sound ticks.

#include <cstdint>

namespace jibester::testing {

struct TuneNote {
    std::uint16_t divisor, sounding, gap;
};

inline constexpr TuneNote kTitleTune[33] = {
    {1207, 97, 13}, {1139, 64, 9},   {1015, 97, 13},  {1075, 64, 9},   {1015, 97, 13},
    {1075, 64, 9},  {1015, 97, 13},  {1075, 64, 9},   {1015, 262, 37}, {904, 97, 13},
    {1207, 64, 9},  {1139, 262, 37}, {1015, 97, 13},  {1355, 64, 9},   {1207, 262, 37},
    {1521, 97, 13}, {1355, 64, 9},   {1207, 97, 13},  {1280, 64, 9},   {1207, 97, 13},
    {1280, 64, 9},  {1207, 97, 13},  {1280, 64, 9},   {1207, 262, 37}, {1355, 97, 13},
    {1521, 64, 9},  {1521, 97, 13},  {1612, 64, 9},   {1612, 97, 13},  {1355, 64, 9},
    {1521, 97, 13}, {1810, 64, 9},   {2032, 262, 37},
};

}  // namespace jibester::testing
