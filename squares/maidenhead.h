// The Maidenhead arithmetic of a four-character square: whether a text is
// one, its number among all squares and back, and where its edges lie. The
// map page's maidenhead.js is checked against the same table of cases
// (tests/data/maidenhead_cases.tsv).
#pragma once

namespace kelvora {

// The squares: 18 x 18 fields (letters A to R, 20 degrees of longitude by 10
// of latitude from 180 W and 90 S) of 10 x 10 squares (digits, 2 by 1
// degrees each).
constexpr int kSquareCount = 18 * 18 * 10 * 10;

// The square's number, 0 to kSquareCount - 1, of a four-character locator:
// two field letters A to R (either case) then two digits; -1 for anything
// else. Reads at most four bytes and stops at the first that fails (so a
// shorter zero-terminated text is safe).
int SquareIndex(const char* grid);

// True when the four bytes at `grid` are a square written as WSJT-X writes
// one, capital field letters A to R and two digits. Stops at the first byte
// that fails, as SquareIndex does.
bool IsCapitalSquare(const char* grid);

// The four characters of square `index` (0 to kSquareCount - 1) into `out`,
// zero-terminated: SquareName(SquareIndex("FN42")) is "FN42". Any other
// index gives "".
void SquareName(int index, char out[5]);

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
