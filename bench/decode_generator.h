// Well-formed WSJT-X Decode datagrams for many distinct squares and calls, and
// the traffic of a busy band made of them. Layout from WSJT-X's
// NetworkMessage.hpp: the header (magic 0xADBCCBDA, schema, type 2), then Id
// (string), New (u8), Time (u32), snr (i32), Delta time (f64), Delta
// frequency (u32), Mode (string), Message (string), Low confidence (u8),
// Off air (u8); every number big-endian, a string a u32 length and its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvora::bench {

// The fields of one Decode besides its message text, with the values
// WSJT-X 2.6 sends for an ordinary FT8 decode.
struct DecodeFields {
    std::string id = "WSJT-X";
    uint8_t isNew = 1;
    uint32_t timeMs = 12 * 3600 * 1000;  // ms since midnight
    int32_t snr = -12;
    float deltaTime = 0.1f;  // sent as the double it converts to, as WSJT-X does
    uint32_t deltaFrequency = 1234;
    std::string mode = "~";  // FT8
    uint8_t lowConfidence = 0;
    uint8_t offAir = 0;
    uint32_t schema = 2;
};

// One Decode datagram carrying `message`.
std::vector<uint8_t> DecodeDatagram(const std::string& message, const DecodeFields& fields = {});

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
