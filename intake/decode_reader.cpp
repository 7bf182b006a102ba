// The Decode reader and the message analysis.
#include "decode_reader.h"

#include <cstring>

#include "activity_state.h"
#include "diagnostics.h"
#include "receiver.h"
#include "square_table.h"

namespace kelvora {

DecodeTextObserver decodeTextObserver = nullptr;

namespace {

// Offsets of the Decode body after the Id string (WSJT-X NetworkMessage.hpp):
// New (1 byte) at A, Time (4) at A + 1, snr (4) at A + 5, Delta time (8, a
// double) at A + 9, Delta frequency (4) at A + 17, the Mode string's length at
// A + 21 and its bytes from A + 25; the Message string follows the Mode.
constexpr uint64_t kLengthBytes = 4;
constexpr uint64_t kModeLengthAfterId = 21;

// A string length as WSJT-X writes it (QDataStream, big-endian). 0, and every
// value with the top bit set, the null marker 0xFFFFFFFF among them, is no bytes.
uint64_t StringLength(const uint8_t* at) {
    uint32_t raw = ReadBigEndian32(&at);
    return (raw & 0x80000000u) ? 0 : raw;
}

void DropDecode(size_t bodyLength, const char* field) {
    Diagnostic("Decode dropped: body of %u bytes too short for its %s\n", static_cast<unsigned>(bodyLength), field);
}

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Four characters, two capitals A to Z then two digits, and not "RR73" (the
// FT8 sign-off, which has a grid's shape). Byte values are compared, so small
// letters and bytes above 0x7F fail. Stops at the first failing character, so
// it never reads past the terminator.
bool IsGrid(const char* w) {
    return IsCapital(w[0]) && IsCapital(w[1]) && IsDigit(w[2]) && IsDigit(w[3]) && w[4] == '\0' &&
           std::memcmp(w, "RR73", 4) != 0;
}

// WSJT-X pads some texts with spaces and appends decoder annotations: "a1" to
// "a7" for a-priori decodes, "?" for low confidence ("? a1"), "q0" and the like
// for Q65, "f" for JT4. They are not words of the message. When the text ends
// with a run of two or more spaces followed only by tokens of one or two
// characters separated by single spaces, five characters at most in all,
// returns where that run begins; otherwise `length`. A text ending in spaces
// alone, or in a longer token (such as a grid after two spaces), is kept whole.
size_t EndWithoutAnnotations(const char* text, size_t length) {
    size_t tokenEnd = length;
    for (;;) {
        size_t tokenStart = tokenEnd;
        while (tokenStart > 0 && text[tokenStart - 1] != ' ') --tokenStart;
        size_t tokenLength = tokenEnd - tokenStart;
        if (tokenLength == 0 || tokenLength > 2 || length - tokenStart > 5) return length;
        size_t spaces = 0;
        while (spaces < tokenStart && text[tokenStart - spaces - 1] == ' ') ++spaces;
        if (spaces == 0) return length;  // the tokens reach back to the start
        if (spaces >= 2) return tokenStart - spaces;
        tokenEnd = tokenStart - 1;  // one space: another token may come before
    }
}

}  // namespace

void ReadDecode(uint8_t* body, size_t bodyLength) {
    // Every offset is 64-bit so that no length as sent can wrap it, on 32-bit
    // Windows too; each is checked against the body before anything there is read.
    const uint64_t end = bodyLength;
    if (end < kLengthBytes) return DropDecode(bodyLength, "Id");
    const uint64_t afterId = kLengthBytes + StringLength(body);
    if (afterId > end) return DropDecode(bodyLength, "Id");

    // The Message is found through the Mode string's own length. A fixed step
    // that assumes a one-byte Mode (FT8 "~", FT4 "+") misreads the decodes of
    // peers with longer Modes: JT65 with VHF features "#*", JT4 "$*", MSHV
    // "FT8". For a one-byte Mode the Message length lies at A + 26 and its text
    // at A + 30, as before; a five-byte Mode puts them at A + 30 and A + 34.
    // The byte at A + 13, once read as a step selector, is the fifth byte of
    // Delta time; Delta time is not used, so its bytes have no effect.
    const uint64_t modeAt = afterId + kModeLengthAfterId;
    if (modeAt + kLengthBytes > end) return DropDecode(bodyLength, "Mode");
    const uint64_t messageAt = modeAt + kLengthBytes + StringLength(body + modeAt);
    if (messageAt > end) return DropDecode(bodyLength, "Mode");
    if (messageAt + kLengthBytes > end) return DropDecode(bodyLength, "Message");
    const uint64_t textAt = messageAt + kLengthBytes;
    const uint64_t textEnd = textAt + StringLength(body + messageAt);
    if (textEnd > end) return DropDecode(bodyLength, "Message");

    // The text may end with the last byte of the body: then its terminator
    // goes into body[bodyLength], the spare byte the caller provides.
    body[static_cast<size_t>(textEnd)] = 0;
    char* text = reinterpret_cast<char*>(body + static_cast<size_t>(textAt));
    if (decodeTextObserver) decodeTextObserver(text);
    AnalyzeMessage(text);
}

void AnalyzeMessage(char* text) {
    activity.decodeCount.fetch_add(1, std::memory_order_relaxed);

    size_t length = std::strlen(text);
    size_t kept = EndWithoutAnnotations(text, length);
    if (kept != length) {
        text[kept] = '\0';
        length = kept;
    }
    if (length < 2) return;

    // Only whether there are three words and which are the last two decide
    // anything, so no table of words is kept: a free text of any number of
    // words is split like a short one. The first character always belongs to
    // the first word, even a space; every later space ends a word, so two in a
    // row make an empty word.
    int wordCount = 1;  // stops counting at 3
    char* previous = nullptr;
    char* last = text;
    for (size_t i = 1; i < length; ++i) {
        if (text[i] != ' ') continue;
        text[i] = '\0';
        previous = last;
        last = text + i + 1;
        if (wordCount < 3) ++wordCount;
    }
    if (wordCount < 3) return;

    const char* call = previous;
    if (call[0] == '<') return;  // a hashed call, "<...>" or "<PJ4/K1A>": nothing to report
    if (IsGrid(last)) {
        Diagnostic("%s from %s\n", call, last);
        activity.gridReportCount.fetch_add(1, std::memory_order_relaxed);
        ReportGrid(last, call);
    } else {
        RefreshByCall(call);
    }
}

}  // namespace kelvora
