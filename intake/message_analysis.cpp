// The message analysis.
#include "message_analysis.h"

#include <cstring>

#include "activity_state.h"
#include "diagnostics.h"
#include "maidenhead.h"
#include "square_table.h"

namespace kelvora {

namespace {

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

// The sender's call in a message whose last word is the grid, given the two
// words before it (`beforeCall` null when there is none). WSJT-X's contest
// replies put a single "R" (roger) between the call and the grid, "Q1AAA
// Q2BBB R EN37" (NA VHF and EU VHF contests): the call is then the word before
// the "R", when there is one that can be a call, that is a non-empty word.
const char* SenderCall(const char* call, const char* beforeCall) {
    if (std::strcmp(call, "R") == 0 && beforeCall && beforeCall[0] != '\0') return beforeCall;
    return call;
}

}  // namespace

bool IsGrid(const char* word) {
    // "SA00" or "ZZ99" would lie past 180 degrees; "RR73" is a sign-off.
    return IsCapitalSquare(word) && word[4] == '\0' && std::memcmp(word, "RR73", 4) != 0;
}

const char* AnalyzeMessage(char* text, Band band) {
    activity.decodeCount.fetch_add(1, std::memory_order_relaxed);

    size_t length = std::strlen(text);
    size_t kept = EndWithoutAnnotations(text, length);
    if (kept != length) {
        text[kept] = '\0';
        length = kept;
    }
    if (length < 2) return nullptr;

    // Only whether there are three words and which are the last three decide
    // anything, so no table of words is kept: a free text of any number of
    // words is split like a short one. The first character always belongs to
    // the first word, even a space; every later space ends a word, so two in a
    // row make an empty word.
    int wordCount = 1;  // stops counting at 3
    char* beforePrevious = nullptr;
    char* previous = nullptr;
    char* last = text;
    for (size_t i = 1; i < length; ++i) {
        if (text[i] != ' ') continue;
        text[i] = '\0';
        beforePrevious = previous;
        previous = last;
        last = text + i + 1;
        if (wordCount < 3) ++wordCount;
    }
    if (wordCount < 3) return nullptr;

    const char* call = SenderCall(previous, beforePrevious);
    if (call[0] == '<') return nullptr;  // a hashed call, "<...>" or "<PJ4/K1A>": nothing to report
    if (IsGrid(last)) {
        Diagnostic("%s from %s\n", call, last);
        activity.gridReportCount.fetch_add(1, std::memory_order_relaxed);
        ReportGrid(last, call, band);
    } else {
        RefreshByCall(call, band);
    }
    return call;
}

}  // namespace kelvora
