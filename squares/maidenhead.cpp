// The Maidenhead arithmetic of a four-character square. A field (the
// letters) is 20 degrees of longitude by 10 of latitude from 180 W and 90 S;
// a square (the digits) divides it into ten by ten, 2 by 1 degrees each.
#include "maidenhead.h"

#include "text_format.h"

namespace kelvora {

namespace {

// A letter's place in the alphabet, capital or small; any other byte counts
// from 'A' as it comes.
int AlphabetIndex(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' : c - 'A'; }

bool IsFieldLetter(char c) { return c >= 'A' && c <= 'R'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int SquareIndex(const char* grid) {
    int value[4];
    for (int i = 0; i < 4; ++i) {
        const char c = i < 2 ? AsciiUpper(grid[i]) : grid[i];
        if (i < 2 ? !IsFieldLetter(c) : !IsDigit(c)) return -1;
        value[i] = i < 2 ? c - 'A' : c - '0';
    }
    return ((value[0] * 18 + value[1]) * 10 + value[2]) * 10 + value[3];
}

bool IsCapitalSquare(const char* grid) {
    return IsFieldLetter(grid[0]) && IsFieldLetter(grid[1]) && IsDigit(grid[2]) && IsDigit(grid[3]);
}

void SquareName(int index, char out[5]) {
    if (index < 0 || index >= kSquareCount) {
        out[0] = '\0';
        return;
    }
    out[3] = static_cast<char>('0' + index % 10);
    out[2] = static_cast<char>('0' + index / 10 % 10);
    out[1] = static_cast<char>('A' + index / 100 % 18);
    out[0] = static_cast<char>('A' + index / 1800);
    out[4] = '\0';
}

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
