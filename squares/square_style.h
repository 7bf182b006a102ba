// How an active square is drawn, for every display of the table: its colour
// by age in whole minutes and its outline width by the number of calls. The
// KML feed and the map's GeoJSON both take them from here, so the two
// displays cannot drift apart.
#pragma once

#include <cstdint>

namespace kelvora {

// Red, green and blue of a square's colour, 0..255 each.
struct SquareColour {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// Entries of the colour table: one for each age 0..8 minutes, and a last one
// for 9 minutes and more.
constexpr int kAgeColourCount = 10;

// A square's age in whole minutes at tick `now`: the unsigned 32-bit
// difference now - lastHeard (so the tick's wrap does no harm) over 60000,
// rounded down. Not limited to 15.
uint32_t AgeMinutes(uint32_t lastHeard, uint32_t now);

// The colour of a square `ageMinutes` old: red at 0 minutes through orange,
// yellow, green, teal, blue and violet to grey at 8, a darker grey from 9 on.
SquareColour ColourByAge(uint32_t ageMinutes);

// The outline width by the number of spaces in the terminated calls text
// (" Q1AAA Q2BBB ", one more space than calls): 2 or fewer give "1.0", exactly
// 3 give "1.5", 4 or more "3.0", so one call 1.0, two 1.5, three or more 3.0.
// The text is always three characters, and also reads as a JSON number.
const char* WidthText(const char* calls);

}  // namespace kelvora
