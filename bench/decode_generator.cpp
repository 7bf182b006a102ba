// The texts of many distinct squares and calls.
#include "decode_generator.h"

namespace kelvora::bench {

// The letters change with each index and the digits only once every 324. Index 325 gives field 1
// and digits 37, so "AB37"; index 32400 is back at "AA00". The index must not be negative.
std::string SquareName(int index) {
    int field = index % 324;
    // 37 is prime to 100, so the digit pairs of one field are all distinct.
    int digits = (index / 324 * 37) % 100;
    char name[5] = {static_cast<char>('A' + field / 18), static_cast<char>('A' + field % 18),
                    static_cast<char>('0' + digits / 10), static_cast<char>('0' + digits % 10), 0};
    return name;
}

// Reads index as a number of mixed base: the prefix changes fastest, then the digit, then the
// letters from left to right. Index 0 is "K0AAA", 12 is "K1AAA" and 13 is "W1AAA". Calls repeat
// after 12 * 10 * 26^3 = 2109120.
std::string CallName(int index) {
    static const char* const kPrefixes[] = {"K", "W", "N", "VE", "DL", "JA", "G", "F", "EA", "I", "PY", "VK"};
    constexpr int kPrefixCount = sizeof kPrefixes / sizeof kPrefixes[0];
    std::string call = kPrefixes[index % kPrefixCount];
    index /= kPrefixCount;
    call += static_cast<char>('0' + index % 10);
    index /= 10;
    for (int i = 0; i < 3; ++i) {
        call += static_cast<char>('A' + index % 26);
        index /= 26;
    }
    return call;
}

// Each square owns a block of consecutive indexes: with 5 calls per square, square 2 has 10 to 14.
std::string CallOf(int square, int call, int callsPerSquare) { return CallName(square * callsPerSquare + call); }

std::vector<std::string> FillTexts(int squares, int callsPerSquare) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<size_t>(squares) * callsPerSquare);
    for (int call = 0; call < callsPerSquare; ++call) {
        for (int square = 0; square < squares; ++square) {
            texts.push_back("CQ " + CallOf(square, call, callsPerSquare) + " " + SquareName(square));
        }
    }
    return texts;
}

std::vector<std::string> TrafficTexts(int squares, int callsPerSquare) {
    std::vector<std::string> texts;
    int qsos = squares * callsPerSquare;
    texts.reserve(static_cast<size_t>(qsos) * 6);
    for (int q = 0; q < qsos; ++q) {
        int squareA = q % squares;
        int squareB = (q * 7 + 1) % squares;
        int k = (q / squares) % callsPerSquare;
        std::string a = CallOf(squareA, k, callsPerSquare);
        // Wrapping k + 1 keeps B inside its square's block, so the table holds its call. With 10
        // squares of 5 calls, q = 12 makes A call 1 of square 2 (index 11) and B call 2 of square
        // 5 (index 27).
        std::string b = CallOf(squareB, (k + 1) % callsPerSquare, callsPerSquare);
        texts.push_back("CQ " + a + " " + SquareName(squareA));
        texts.push_back(a + " " + b + " " + SquareName(squareB));
        texts.push_back(b + " " + a + " -12");
        texts.push_back(a + " " + b + " R-08");
        texts.push_back(b + " " + a + " RR73");
        texts.push_back(a + " " + b + " 73");
    }
    return texts;
}

}  // namespace kelvora::bench
