// Colour by age and outline width by calls, shared by the displays.
#include "square_style.h"

namespace kelvora {

namespace {

// By age in whole minutes; the last entry serves 9 minutes and more.
constexpr SquareColour kColourTable[kAgeColourCount] = {
    {255, 0, 0},   {255, 106, 0}, {230, 184, 0}, {138, 207, 0},   {0, 194, 87},
    {0, 171, 171}, {0, 146, 209}, {64, 42, 170}, {100, 100, 100}, {60, 60, 60},
};

}  // namespace

uint32_t AgeMinutes(uint32_t lastHeard, uint32_t now) { return static_cast<uint32_t>(now - lastHeard) / 60000; }

SquareColour ColourByAge(uint32_t ageMinutes) {
    constexpr uint32_t kLast = kAgeColourCount - 1;
    return kColourTable[ageMinutes < kLast ? ageMinutes : kLast];
}

const char* WidthText(const char* calls) {
    int spaces = 0;
    for (const char* p = calls; *p != 0 && spaces < 4; ++p) spaces += *p == ' ';
    return spaces <= 2 ? "1.0" : spaces == 3 ? "1.5" : "3.0";
}

}  // namespace kelvora
