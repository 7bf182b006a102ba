// The Maidenhead arithmetic of a four-character square. A field (the
// letters) is 20 degrees of longitude by 10 of latitude from 180 W and 90 S;
// a square (the digits) divides it into ten by ten, 2 by 1 degrees each.
#include "maidenhead.h"

namespace kelvora {

namespace {

// A letter's place in the alphabet, capital or small; any other byte counts
// from 'A' as it comes.
int AlphabetIndex(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' : c - 'A'; }

}  // namespace

DegreePair GridLongitudes(const char* grid) {
    int f = AlphabetIndex(grid[0]);
    int d = grid[2] - '0';
    int west = 20 * f + 2 * d - 180;
    return {static_cast<double>(west), static_cast<double>(west + 2)};
}

DegreePair GridLatitudes(const char* grid) {
    int g = AlphabetIndex(grid[1]);
    int e = grid[3] - '0';
    int south = 10 * g + e - 90;
    return {static_cast<double>(south), static_cast<double>(south + 1)};
}

}  // namespace kelvora
