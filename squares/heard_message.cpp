// What a kept Decode says to the operator.
#include "heard_message.h"

#include <cstring>

#include "text_format.h"

namespace kelvora {

namespace {

bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the `length` bytes at `word` are a CQ's target as WSJT-X packs it.
bool IsCqTarget(const char* word, size_t length) {
    // One to four letters or exactly three digits pass, so "DX" and "290" are targets while "3A"
    // is not; an empty word fails both tests.
    bool letters = length >= 1 && length <= 4;
    bool digits = length == 3;
    for (size_t i = 0; i < length; ++i) {
        letters = letters && IsLetter(word[i]);
        digits = digits && IsDigit(word[i]);
    }
    return letters || digits;
}

bool SameCall(const char* a, size_t aLength, const char* b, size_t bLength) {
    // Two empty calls do not match, so an empty own call never marks a message as the operator's.
    if (aLength != bLength || aLength == 0) return false;
    for (size_t i = 0; i < aLength; ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

// Whether `word` names the operator: the own call whole, or between
// WSJT-X's angle brackets.
bool IsOwnCall(const char* word, size_t length, const char* ownCall, size_t ownLength) {
    // The length test leaves at least one character between the brackets; "<>" is compared as it
    // stands.
    if (length > 2 && word[0] == '<' && word[length - 1] == '>') {
        ++word;
        length -= 2;
    }
    return SameCall(word, length, ownCall, ownLength);
}

struct ModeMark {
    char mark;
    const char* name;
};

constexpr ModeMark kModeMarks[] = {
    {'~', "FT8"}, {'+', "FT4"},    {'#', "JT65"},   {'@', "JT9"},  {'$', "JT4"},
    {':', "Q65"}, {'&', "MSK144"}, {'^', "MSK144"}, {'`', "FST4"},
};

}  // namespace

MessageReading ReadMessage(const char* message, size_t length, const char* ownCall, size_t ownLength) {
    MessageReading reading{MessageKind::other, nullptr, 0, 0};
    // The text ends at the first pair of spaces, which cuts off padding and whatever follows it:
    // "CQ K1ABC FN42   a1" gives 13. The second loop removes a single space left at the end.
    size_t end = 0;
    while (end < length && !(message[end] == ' ' && end + 1 < length && message[end + 1] == ' ')) ++end;
    while (end > 0 && message[end - 1] == ' ') --end;
    reading.textLength = end;

    // The first three words, each as its start and length.
    const char* word[3] = {};
    size_t wordLength[3] = {};
    int words = 0;
    for (size_t i = 0; i < end && words < 3;) {
        while (i < end && message[i] == ' ') ++i;
        if (i == end) break;
        size_t start = i;
        while (i < end && message[i] != ' ') ++i;
        word[words] = message + start;
        wordLength[words] = i - start;
        ++words;
    }
    if (words == 0) return reading;
    if (wordLength[0] == 2 && std::memcmp(word[0], "CQ", 2) == 0) {
        reading.kind = MessageKind::cq;
        // A target needs a word after it: "CQ DX K1ABC" has one, "CQ TEST" does not. In "CQ K1ABC
        // FN42" the call mixes letters and digits, so it is not taken for one.
        if (words == 3 && IsCqTarget(word[1], wordLength[1])) {
            reading.cqTarget = word[1];
            reading.cqTargetLength = wordLength[1];
        }
        return reading;
    }
    if (IsOwnCall(word[0], wordLength[0], ownCall, ownLength)) reading.kind = MessageKind::me;
    // A DXpedition's Fox answers two Hounds at once: "K1ABC RR73; W9XYZ
    // <KH1/KH7Z> -08" calls W9XYZ too.
    const bool twoCalled = words == 3 && wordLength[1] > 1 && word[1][wordLength[1] - 1] == ';';
    if (twoCalled && IsOwnCall(word[2], wordLength[2], ownCall, ownLength)) reading.kind = MessageKind::me;
    return reading;
}

// The result may point into `mode`, which is not terminated, so callers must go by the returned
// length. Only the first byte is compared with the marks, so "#*" reads as JT65.
size_t ModeName(const char* mode, size_t modeLength, const char* statusMode, const char** name) {
    if (modeLength > 0) {
        for (const ModeMark& m : kModeMarks) {
            if (mode[0] != m.mark) continue;
            // Both modes share the mark ':', so the mode from the status decides between them.
            if (m.mark == ':' && std::strcmp(statusMode, "QRA64") == 0) {
                *name = statusMode;
                return 5;
            }
            *name = m.name;
            return std::strlen(m.name);
        }
        // A single unknown mark, or a byte other than a capital or digit, falls through to the
        // status mode.
        bool named = modeLength >= 2;
        for (size_t i = 0; i < modeLength && named; ++i) named = IsLetter(mode[i]) || IsDigit(mode[i]);
        if (named) {
            *name = mode;
            return modeLength;
        }
    }
    // With no status mode either, the result is 0 and *name stays untouched.
    size_t statusLength = std::strlen(statusMode);
    if (statusLength > 0) *name = statusMode;
    return statusLength;
}

}  // namespace kelvora
