// The Maidenhead arithmetic of a four-character square: where its edges lie.
#pragma once

namespace kelvora {

struct DegreePair {
    double first;
    double second;
};

// (west, east) and (south, north) of a square, in degrees. Letters count from
// A or a as 0, digits from '0'; nothing is range-checked, so ZZ99 gives
// longitudes 338..340 and latitudes 169..170. `grid` holds at least four
// bytes.
DegreePair GridLongitudes(const char* grid);
DegreePair GridLatitudes(const char* grid);

}  // namespace kelvora
