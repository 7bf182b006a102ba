// The texts of many distinct squares and calls, and the traffic of a busy band
// made of them; test::DecodeDatagram (tests/support/datagram_builder.h) makes
// the datagrams that carry them.
#pragma once

#include <string>
#include <vector>

namespace kelvora::bench {

// The `index`-th of 32400 distinct squares: every one of the 324 fields (AA
// to RR) comes before any field repeats, so 1000 squares cover the globe.
std::string SquareName(int index);

// The `index`-th of many distinct calls, shaped like real ones (K1ABC,
// DL4XYZ, VE3AAB): a prefix, one digit and a suffix of three letters.
std::string CallName(int index);

// The calls of square `square` in a table of `callsPerSquare` calls each.
std::string CallOf(int square, int call, int callsPerSquare);

// Texts that fill a table: for each of `squares` squares, one "CQ call grid"
// per call, the squares interleaved so each square's calls arrive in order.
std::vector<std::string> FillTexts(int squares, int callsPerSquare);

// A band's traffic over a table filled by FillTexts(squares, callsPerSquare):
// the six messages of each QSO between two of a square's stations, A calling
// CQ and B answering:
//   CQ A gridA / A B gridB / B A -12 / A B R-08 / B A RR73 / A B 73
// Two in six carry a grid (both already in the table, so it stays as it is),
// four carry a report, RR73 or 73 and go to RefreshByCall with a call that
// the table holds. On a real band most decodes carry no grid.
std::vector<std::string> TrafficTexts(int squares, int callsPerSquare);

}  // namespace kelvora::bench
