/*
 * Runs the square table on a clock moved by hand and checks the rules that the table and its
 * placemarks must keep. StartTable has to come first, since it readies the lock and connects
 * fakeNow to the table's tick hook. CheckTableAndPlacemarks leaves locking to its caller, while
 * CheckRefreshByCall takes and releases the lock itself and moves fakeNow forward. Broken rules
 * are reported through KELVORA_FUZZ_CHECK with the square concerned.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

#include "kml_document.h"
#include "platform.h"
#include "square_table.h"

namespace kelvora::fuzz {

// Shared with the fuzz targets, which advance it themselves, so that the table's times depend on
// the inputs and not on the real clock.
uint32_t fakeNow = 1000000;

uint32_t FakeTick() { return fakeNow; }

void StartTable() {
    LockInit(&activity.lock);
    // The defaults are copied whole before the tick is replaced, so the other hooks, the allocator
    // among them, keep their normal behaviour.
    squareTableHooks = kDefaultSquareTableHooks;
    squareTableHooks.tick = FakeTick;
}

// The lead byte decides how many continuation bytes follow and the least code that needs that
// many. C0, C1 and anything above F4 cannot start a valid sequence. Empty text is valid.
bool IsValidUtf8(const char* text, size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        uint32_t code;
        uint32_t least;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, code = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, code = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // The lead byte and its continuation bytes must all fit in what is left: E2 with only one
        // byte after it has length - i = 2 and more = 2, and fails before anything past the end is
        // read.
        if (length - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        // Well-formed bits can still spell a forbidden code: E0 80 80 gives 0, which is below
        // 0x800 and so overlong; ED A0 80 gives the surrogate D800; F4 90 80 80 gives 110000,
        // above the Unicode limit.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

namespace {

// The text is bounded by length and need not be terminated, hence memcmp at every offset rather
// than strstr. A needle longer than the text counts zero.
size_t CountOccurrences(const char* text, size_t length, const char* needle) {
    size_t needleLength = std::strlen(needle);
    size_t count = 0;
    for (size_t i = 0; i + needleLength <= length; ++i) {
        if (std::memcmp(text + i, needle, needleLength) == 0) ++count;
    }
    return count;
}

// Packs the four grid characters into one integer. Keys are only sorted and compared for equality,
// so the machine's byte order does not matter.
uint32_t Key(const SquareRecord& record) {
    uint32_t key;
    std::memcpy(&key, record.grid, 4);
    return key;
}

}  // namespace

// The caller must hold the lock and must have built the document with the same `now`, because each
// stored placemark is compared with one built afresh for that time.
void CheckTableAndPlacemarks(uint32_t now) {
    const int n = activity.squareCount;
    KELVORA_FUZZ_CHECK(n >= 0 && n <= kMaxSquares, "squareCount %d", n);
    static uint32_t keys[kMaxSquares];
    static const char kTail[] = "]]></description></Placemark>";
    for (int i = 0; i < n; ++i) {
        const SquareRecord* record = activity.squares[i];
        KELVORA_FUZZ_CHECK(record != nullptr, "squares[%d] of %d is null", i, n);
        const char* g = record->grid;
        KELVORA_FUZZ_CHECK(g[0] >= 'A' && g[0] <= 'R' && g[1] >= 'A' && g[1] <= 'R' && g[2] >= '0' && g[2] <= '9' &&
                               g[3] >= '0' && g[3] <= '9' && g[4] == 0,
                           "grid %.8s", g);
        // Maidenhead: the field letters are 20 degrees of longitude and 10 of
        // latitude, the square digits 2 and 1.
        double west = (g[0] - 'A') * 20 + (g[2] - '0') * 2 - 180;
        double south = (g[1] - 'A') * 10 + (g[3] - '0') - 90;
        // The corners run southwest, northwest, northeast, southeast. FN31 has west 5 * 20 + 3 * 2
        // - 180 = -74 and south 13 * 10 + 1 - 90 = 41, so lon is -74, -74, -72, -72 and lat is 41,
        // 42, 42, 41. Whole degrees are exact in floating point, so == is enough.
        KELVORA_FUZZ_CHECK(record->lon[0] == west && record->lon[1] == west && record->lon[2] == west + 2 &&
                               record->lon[3] == west + 2 && record->lat[0] == south && record->lat[1] == south + 1 &&
                               record->lat[2] == south + 1 && record->lat[3] == south,
                           "corners of %s", g);
        const char* calls = record->calls;
        KELVORA_FUZZ_CHECK(calls != nullptr, "%s has no calls text", g);
        size_t callsLength = std::strlen(calls);
        // The minimum of two keeps a lone space from passing as both the opening and the closing
        // one.
        KELVORA_FUZZ_CHECK(callsLength >= 2 && calls[0] == ' ' && calls[callsLength - 1] == ' ', "calls of %s: [%s]", g,
                           calls);
        keys[i] = Key(*record);
        // Bands: only known ones in the set, a band of its own for each held
        // call (one the set holds) and none past them.
        constexpr uint32_t kKnownBands = ((uint32_t{1} << kBandCount) - 1) & ~uint32_t{1};  // bit 0: unknown
        KELVORA_FUZZ_CHECK((record->bands & ~kKnownBands) == 0, "bands of %s: %08x", g, record->bands);
        for (int k = 0; k < kMaxSquareCalls; ++k) {
            const Band band = record->callBands[k];
            KELVORA_FUZZ_CHECK(static_cast<int>(band) < kBandCount, "call %d of %s: band %d", k, g,
                               static_cast<int>(band));
            KELVORA_FUZZ_CHECK(k < record->callCount || band == Band::unknown,
                               "call %d of %s past its %d calls has band %s", k, g, record->callCount, BandName(band));
            // Compared with the mask itself rather than with zero, so that a band whose mask is
            // empty passes.
            KELVORA_FUZZ_CHECK((record->bands & BandBit(band)) == BandBit(band),
                               "call %d of %s on %s, not in its bands %08x", k, g, BandName(band), record->bands);
        }

        const int length = record->placemarkLength;
        const char* placemark = record->placemark;
        KELVORA_FUZZ_CHECK(length > 0 && length <= kPlacemarkCapacity, "placemark of %s: %d bytes", g, length);
        size_t ulength = static_cast<size_t>(length);
        KELVORA_FUZZ_CHECK(IsValidUtf8(placemark, ulength), "placemark of %s is not UTF-8: %.*s", g, length, placemark);
        // A second "]]>", for instance from a message text, would end the CDATA section early and
        // turn the rest into markup. As kTail holds one itself, the only one allowed is the one at
        // the end.
        KELVORA_FUZZ_CHECK(CountOccurrences(placemark, ulength, "<![CDATA[") == 1 &&
                               CountOccurrences(placemark, ulength, "]]>") == 1,
                           "CDATA of %s: %.*s", g, length, placemark);
        KELVORA_FUZZ_CHECK(ulength > sizeof kTail - 1 &&
                               std::memcmp(placemark + ulength - (sizeof kTail - 1), kTail, sizeof kTail - 1) == 0,
                           "end of the placemark of %s: %.*s", g, length, placemark);
        KELVORA_FUZZ_CHECK(std::memchr(placemark, 0, ulength) == nullptr, "zero byte in the placemark of %s", g);

        static char kept[kPlacemarkCapacity];
        // BuildPlacemark writes into the record's own buffer, so the stored bytes must be copied
        // out before the rebuild.
        std::memcpy(kept, placemark, ulength);
        SquareRecord& writable = *activity.squares[i];
        int fresh = BuildPlacemark(writable, now);
        KELVORA_FUZZ_CHECK(fresh == length && std::memcmp(kept, writable.placemark, ulength) == 0,
                           "the document kept a placemark of %s that differs from a fresh one:\n  kept  %.*s\n  fresh "
                           "%.*s",
                           g, length, kept, fresh, writable.placemark);
    }
    // Sorting brings equal keys side by side, so one pass over neighbours finds any duplicate.
    std::sort(keys, keys + n);
    KELVORA_FUZZ_CHECK(std::adjacent_find(keys, keys + n) == keys + n, "a square is in the table twice");
}

void CheckRefreshByCall(const char* call) {
    LockEnter(&activity.lock);
    // A tick that no record carries, so a restamp is seen for what it is.
    uint32_t stamp = ++fakeNow;
    // After a clash the scan starts again, because a record already passed may carry the new
    // value. With records heard at 102 and 101 and a stamp of 101, the second moves it to 102, the
    // next scan meets the first and moves it to 103, and the last finds no clash.
    for (bool clash = true; clash;) {
        clash = false;
        for (int i = 0; i < activity.squareCount; ++i) {
            if (activity.squares[i]->lastHeard == stamp) {
                stamp = ++fakeNow;
                clash = true;
            }
        }
    }
    LockLeave(&activity.lock);

    // fakeNow still equals stamp here, so a record stamped from the tick hook during this call
    // carries exactly that value.
    RefreshByCall(call);

    LockEnter(&activity.lock);
    for (int i = 0; i < activity.squareCount; ++i) {
        const SquareRecord* record = activity.squares[i];
        // strstr finds an empty string in any text, so an empty call is ruled out first: it must
        // restamp nothing. Part of a call is enough to match, as "K1A" does in " K1ABC ".
        bool holds = call[0] != '\0' && std::strstr(record->calls, call) != nullptr;
        bool restamped = record->lastHeard == stamp;
        // Equality checks both directions: a square that holds the call but was missed, and one
        // that was restamped without holding it.
        KELVORA_FUZZ_CHECK(holds == restamped, "RefreshByCall(\"%s\") %s %s, whose calls are [%s]", call,
                           restamped ? "restamped" : "missed", record->grid, record->calls);
    }
    LockLeave(&activity.lock);
}

}  // namespace kelvora::fuzz
