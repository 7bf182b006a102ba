// Well-formed WSJT-X Decode datagrams for many distinct squares and calls.
#include "decode_generator.h"

#include <cstring>

namespace kelvora::bench {

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutU64(std::vector<uint8_t>& out, uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutString(std::vector<uint8_t>& out, const std::string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<uint8_t> DecodeDatagram(const std::string& message, const DecodeFields& fields) {
    std::vector<uint8_t> out;
    out.reserve(64 + fields.id.size() + fields.mode.size() + message.size());
    PutU32(out, 0xADBCCBDAu);
    PutU32(out, fields.schema);
    PutU32(out, 2);  // Decode
    PutString(out, fields.id);
    out.push_back(fields.isNew);
    PutU32(out, fields.timeMs);
    PutU32(out, static_cast<uint32_t>(fields.snr));
    double deltaTime = fields.deltaTime;
    uint64_t bits;
    std::memcpy(&bits, &deltaTime, sizeof bits);
    PutU64(out, bits);
    PutU32(out, fields.deltaFrequency);
    PutString(out, fields.mode);
    PutString(out, message);
    out.push_back(fields.lowConfidence);
    out.push_back(fields.offAir);
    return out;
}

std::string SquareName(int index) {
    int field = index % 324;
    // 37 is prime to 100, so the digit pairs of one field are all distinct.
    int digits = (index / 324 * 37) % 100;
    char name[5] = {static_cast<char>('A' + field / 18), static_cast<char>('A' + field % 18),
                    static_cast<char>('0' + digits / 10), static_cast<char>('0' + digits % 10), 0};
    return name;
}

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

bool IsGridWord(const std::string& word) {
    return word.size() == 4 && word[0] >= 'A' && word[0] <= 'Z' && word[1] >= 'A' && word[1] <= 'Z' && word[2] >= '0' &&
           word[2] <= '9' && word[3] >= '0' && word[3] <= '9' && word != "RR73";
}

}  // namespace kelvora::bench
