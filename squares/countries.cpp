// The country of a call by the Country Files' rules.
#include "countries.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics.h"
#include "files.h"
#include "platform.h"
#include "text_format.h"
#include "worked_table.h"

namespace kelvora {

namespace {

constexpr char kContinentNames[kContinentCount][3] = {"", "AF", "AN", "AS", "EU", "NA", "OC", "SA"};

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A character of an entry or a call, in capitals.
constexpr bool IsCallCharacter(char c) { return IsLetter(c) || IsDigit(c) || c == '/'; }

// A capital of a call's characters (A-Z, 0-9 and '/', given in either
// case), or 0 for any other byte: a table, as each character of each call
// looked up passes through it.
struct CallCapitals {
    char of[256];
    constexpr CallCapitals() : of() {
        for (int b = 0; b < 256; ++b) {
            const char c = AsciiUpper(static_cast<char>(b));
            of[b] = IsCallCharacter(c) ? c : '\0';
        }
    }
};
constexpr CallCapitals kCallCapitals;

// CountryTable::prefixLongestBy's index of a text's first two characters (capitals).
size_t PairIndex(const char* text) {
    return static_cast<size_t>(text[0] - kFirstCallCharacter) * kCallCharacterSpan +
           static_cast<size_t>(text[1] - kFirstCallCharacter);
}

// The longest name and primary prefix a header may hold, so that one broken
// header cannot make a name of the whole file.
constexpr size_t kMaxNameLength = 64;
constexpr size_t kMaxPrefixLength = 16;

// A whole number of 1 to `max` written in the `n` bytes at `p`.
bool ParseZone(const char* p, size_t n, int max, uint8_t* out) {
    if (n == 0 || n > 3) return false;
    int value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!IsDigit(p[i])) return false;
        value = value * 10 + (p[i] - '0');
    }
    if (value < 1 || value > max) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

// A decimal number ("-12.43", "5", "+3.5") in the `n` bytes at `p`: written
// here rather than with strtod, whose decimal point follows the locale.
bool ParseNumber(const char* p, size_t n, float* out) {
    size_t i = 0;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    double value = 0;
    int digits = 0;
    for (; i < n && IsDigit(p[i]) && digits < 6; ++i, ++digits) value = value * 10 + (p[i] - '0');
    if (i < n && p[i] == '.') {
        double scale = 0.1;
        for (++i; i < n && IsDigit(p[i]); ++i, ++digits, scale /= 10) value += (p[i] - '0') * scale;
    }
    if (i != n || digits == 0) return false;
    *out = static_cast<float>(negative ? -value : value);
    return true;
}

void Trim(const char** p, size_t* n) {
    while (*n > 0 && IsSpace(**p)) ++*p, --*n;
    while (*n > 0 && IsSpace((*p)[*n - 1])) --*n;
}

// One entry as read, before it is put in its place.
struct ReadEntry {
    uint64_t key;
    uint32_t order;  // its place in the text, so that the first of equal keys is kept
    bool exact;
    CountryEntry entry;
    uint8_t given;  // kPlaceGivesPosition, kPlaceGivesOffset
    float latitude;
    float longitude;
    float utcOffset;
};

// The reading of a text, run twice: to count (`table` null) and to fill.
struct Reader {
    const char* p;
    const char* end;
    uint32_t line;
    const char* why;
    // Counts, of the first run; places to write, in the second.
    int entities;
    uint32_t entries;  // of both kinds
    uint32_t exact;    // of them whole calls
    uint32_t places;
    size_t nameBytes;
    int longestPrefix;
    uint32_t version;
    // The second run's destinations.
    CountryTable* table;
    ReadEntry* read;
    const CountryNumber* numbers;
    int numberCount;
};

bool Fail(Reader* r, const char* why) {
    r->why = why;
    return false;
}

void SkipSpace(Reader* r) {
    while (r->p < r->end && IsSpace(*r->p)) {
        if (*r->p == '\n') ++r->line;
        ++r->p;
    }
}

// The next header field, up to its ':' (not taken), trimmed. False when the
// line or the text ends first.
bool HeaderField(Reader* r, const char** field, size_t* length) {
    const char* start = r->p;
    while (r->p < r->end && *r->p != ':' && *r->p != '\n' && *r->p != ';') ++r->p;
    if (r->p == r->end || *r->p != ':') return Fail(r, "a header without its eight fields");
    *field = start;
    *length = static_cast<size_t>(r->p - start);
    Trim(field, length);
    ++r->p;
    return true;
}

uint16_t NumberOf(const Reader& r, const char* prefix, size_t length) {
    int low = 0, high = r.numberCount;
    while (low < high) {
        int mid = (low + high) / 2;
        const char* held = r.numbers[mid].prefix;
        int c = std::strncmp(held, prefix, length);
        if (c == 0) c = held[length] == '\0' ? 0 : 1;
        if (c == 0) return r.numbers[mid].dxcc;
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return 0;
}

// Copies `n` bytes into the table's names, zero-terminated.
const char* KeepName(Reader* r, const char* text, size_t n) {
    char* at = r->table->names + r->nameBytes;
    std::memcpy(at, text, n);
    at[n] = '\0';
    r->nameBytes += n + 1;
    return at;
}

bool ReadHeader(Reader* r, CountryEntity* entity) {
    const char* f[8];
    size_t n[8];
    for (int i = 0; i < 8; ++i) {
        if (!HeaderField(r, &f[i], &n[i])) return false;
    }
    if (n[0] == 0 || n[0] > kMaxNameLength) return Fail(r, "an entity without a name, or one too long");
    CountryEntity e{};
    if (!ParseZone(f[1], n[1], kMaxCqZone, &e.cqZone)) return Fail(r, "a CQ zone that is not 1 to 40");
    if (!ParseZone(f[2], n[2], kMaxItuZone, &e.ituZone)) return Fail(r, "an ITU zone that is not 1 to 90");
    e.continent = ContinentOf(f[3], n[3]);
    if (e.continent == kNoContinent) return Fail(r, "a continent other than AF, AN, AS, EU, NA, OC, SA");
    float west = 0, behind = 0;
    if (!ParseNumber(f[4], n[4], &e.latitude) || !ParseNumber(f[5], n[5], &west) || !ParseNumber(f[6], n[6], &behind)) {
        return Fail(r, "a latitude, longitude or UTC offset that is no number");
    }
    e.longitude = -west;
    e.utcOffset = -behind;
    const char* prefix = f[7];
    size_t prefixLength = n[7];
    e.wae = prefixLength > 0 && *prefix == '*';
    const char* bare = e.wae ? prefix + 1 : prefix;
    const size_t bareLength = e.wae ? prefixLength - 1 : prefixLength;
    if (bareLength == 0 || bareLength > kMaxPrefixLength) return Fail(r, "a primary prefix that is empty or too long");
    for (size_t i = 0; i < bareLength; ++i) {
        const char c = bare[i];
        if (!(IsCallCharacter(c) || (c >= 'a' && c <= 'z'))) return Fail(r, "a primary prefix with other characters");
    }
    if (r->table) {
        e.dxcc = NumberOf(*r, prefix, prefixLength);
        e.name = KeepName(r, f[0], n[0]);
        e.prefix = KeepName(r, bare, bareLength);
    } else {
        r->nameBytes += n[0] + 1 + bareLength + 1;
    }
    *entity = e;
    return true;
}

// One override after an entry's call: (cq) [itu] <lat/lon> {continent}
// ~offset~. Reads from *p up to `end`, moving *p past it.
bool ReadOverride(Reader* r, const char** p, const char* end, ReadEntry* e) {
    const char open = **p;
    const char close = open == '('   ? ')'
                       : open == '[' ? ']'
                       : open == '<' ? '>'
                       : open == '{' ? '}'
                       : open == '~' ? '~'
                                     : 0;
    if (close == 0) return Fail(r, "an entry with characters other than A-Z, 0-9 and '/'");
    const char* start = *p + 1;
    const char* stop = start;
    while (stop < end && *stop != close) ++stop;
    if (stop == end) return Fail(r, "an override without its closing mark");
    const size_t n = static_cast<size_t>(stop - start);
    *p = stop + 1;
    switch (open) {
    case '(':
        return ParseZone(start, n, kMaxCqZone, &e->entry.cqZone) || Fail(r, "a CQ zone that is not 1 to 40");
    case '[':
        return ParseZone(start, n, kMaxItuZone, &e->entry.ituZone) || Fail(r, "an ITU zone that is not 1 to 90");
    case '{':
        e->entry.continent = ContinentOf(start, n);
        return e->entry.continent != kNoContinent || Fail(r, "a continent other than AF, AN, AS, EU, NA, OC, SA");
    case '<': {
        const char* slash = static_cast<const char*>(std::memchr(start, '/', n));
        float west = 0;
        if (!slash || !ParseNumber(start, static_cast<size_t>(slash - start), &e->latitude) ||
            !ParseNumber(slash + 1, static_cast<size_t>(stop - slash - 1), &west)) {
            return Fail(r, "a <latitude/longitude> that is no two numbers");
        }
        e->longitude = -west;
        e->given |= kPlaceGivesPosition;
        return true;
    }
    default: {
        float behind = 0;
        if (!ParseNumber(start, n, &behind)) return Fail(r, "a ~UTC offset~ that is no number");
        e->utcOffset = -behind;
        e->given |= kPlaceGivesOffset;
        return true;
    }
    }
}

// The version of an entry "=VERyyyymmdd": its date, else 0.
uint32_t VersionOf(const char* call, size_t n) {
    if (n != 11 || std::memcmp(call, "VER", 3) != 0) return 0;
    uint32_t date = 0;
    for (size_t i = 3; i < n; ++i) {
        if (!IsDigit(call[i])) return 0;
        date = date * 10 + static_cast<uint32_t>(call[i] - '0');
    }
    return date;
}

// One entry of `n` bytes at `p` (trimmed, not empty) of entity `index`.
bool ReadAlias(Reader* r, const char* p, size_t n, int index, const CountryEntity& entity) {
    const char* end = p + n;
    ReadEntry e{};
    e.exact = *p == '=';
    if (e.exact) ++p;
    char upper[kMaxCountryCallLength];
    size_t length = 0;
    for (; p < end && IsCallCharacter(AsciiUpper(*p)); ++p) {
        if (length == sizeof upper) return Fail(r, "an entry longer than 32 characters");
        upper[length++] = AsciiUpper(*p);
    }
    if (length == 0) return Fail(r, "an entry without a call or prefix");
    e.entry.entity = static_cast<uint16_t>(index);
    e.entry.cqZone = entity.cqZone;
    e.entry.ituZone = entity.ituZone;
    e.entry.continent = entity.continent;
    while (p < end) {
        if (!ReadOverride(r, &p, end, &e)) return false;
    }
    if (e.exact) {
        ++r->exact;
        if (r->version == 0) r->version = VersionOf(upper, length);
    } else if (static_cast<int>(length) > r->longestPrefix) {
        r->longestPrefix = static_cast<int>(length);
    }
    if (r->table && !e.exact && length >= 2) {
        uint8_t& longest = r->table->prefixLongestBy[PairIndex(upper)];
        if (length > longest) longest = static_cast<uint8_t>(length);
    }
    if (r->table) {
        e.key = CallKey(upper, length);
        e.order = r->entries;
        e.entry.place = e.given != 0;
        r->read[r->entries] = e;
    }
    ++r->entries;
    if (e.given != 0) ++r->places;
    return true;
}

// The entries of entity `index`, up to and past its ';'.
bool ReadAliases(Reader* r, int index, const CountryEntity& entity) {
    for (;;) {
        const char* start = r->p;
        while (r->p < r->end && *r->p != ',' && *r->p != ';') {
            if (*r->p == '\n') ++r->line;
            ++r->p;
        }
        if (r->p == r->end) return Fail(r, "an entity's entries without their closing ';'");
        const char* alias = start;
        size_t n = static_cast<size_t>(r->p - start);
        Trim(&alias, &n);
        const bool last = *r->p == ';';
        ++r->p;
        if (n == 0) {
            if (last) return true;  // "A,B,;" or an entity with no entry
            return Fail(r, "an empty entry between two commas");
        }
        if (!ReadAlias(r, alias, n, index, entity)) return false;
        if (last) return true;
    }
}

bool ReadText(Reader* r) {
    for (;;) {
        SkipSpace(r);
        if (r->p == r->end) break;
        CountryEntity entity{};
        if (!ReadHeader(r, &entity)) return false;
        const int index = r->entities;
        if (index >= 0xFFFF) return Fail(r, "more than 65,534 entities");
        if (r->table) r->table->entities[index] = entity;
        ++r->entities;
        if (!ReadAliases(r, index, entity)) return false;
    }
    return r->entities > 0 || Fail(r, "no entity");
}

// The bucket of `key` among 2^bits (CountryTable's exactBuckets, prefixBuckets).
uint32_t BucketOf(uint64_t key, int bits) {
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// Moves the entries of one kind, one of each key, into the table's arrays
// by bucket and, within one, by key, and sets the 2^bits + 1 offsets of
// `buckets` (zero-filled); returns how many.
uint32_t Place(ReadEntry* read, uint32_t count, int bits, uint64_t* keys, CountryEntry* entries, uint32_t* buckets) {
    std::sort(read, read + count, [bits](const ReadEntry& a, const ReadEntry& b) {
        const uint32_t bucketA = BucketOf(a.key, bits), bucketB = BucketOf(b.key, bits);
        if (bucketA != bucketB) return bucketA < bucketB;
        return a.key != b.key ? a.key < b.key : a.order < b.order;
    });
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (n > 0 && keys[n - 1] == read[i].key) continue;  // equal keys sort side by side, the first kept
        keys[n] = read[i].key;
        entries[n] = read[i].entry;
        ++buckets[BucketOf(read[i].key, bits) + 1];
        ++n;
    }
    for (uint32_t b = 0; b < (1u << bits); ++b) buckets[b + 1] += buckets[b];
    return n;
}

bool ByPlace(const CountryPlace& a, const CountryPlace& b) {
    return a.exact != b.exact ? a.exact < b.exact : a.key < b.key;
}

// The filter's bit of `key` (CountryTable's exactFilter, prefixFilter).
bool InFilter(const uint64_t* filter, uint64_t key, int bits) {
    const uint32_t bit = BucketOf(key, bits);
    return (filter[bit / 64] >> (bit % 64)) & 1;
}
void AddToFilter(uint64_t* filter, uint64_t key, int bits) {
    const uint32_t bit = BucketOf(key, bits);
    filter[bit / 64] |= uint64_t{1} << (bit % 64);
}

// The index of `key` in `keys` laid out by Place's `buckets`, or -1.
int64_t FindKey(const uint64_t* keys, const uint32_t* buckets, int bits, uint64_t key) {
    const uint32_t bucket = BucketOf(key, bits);
    for (uint32_t i = buckets[bucket], end = buckets[bucket + 1]; i < end && keys[i] <= key; ++i) {
        if (keys[i] == key) return i;
    }
    return -1;
}

void Fill(const CountryTable& t, const CountryEntry& e, uint64_t key, bool exact, CountryInfo* out) {
    const CountryEntity& entity = t.entities[e.entity];
    // Every field written into *out where it stands: a copy of one made
    // here, its fields stored a few bytes at a time, would load them back
    // whole, which the processor cannot take from the stores not yet made.
    CountryInfo& info = *out;
    info.dxcc = entity.dxcc;
    std::memcpy(info.continent, kContinentNames[e.continent < kContinentCount ? e.continent : 0], 3);
    info.cqZone = e.cqZone;
    info.ituZone = e.ituZone;
    info.name = entity.dxccName;
    info.place = entity.name;
    info.prefix = entity.prefix;
    info.wae = entity.wae;
    info.latitude = entity.latitude;
    info.longitude = entity.longitude;
    info.utcOffset = entity.utcOffset;
    if (e.place) {
        const CountryPlace wanted{key, static_cast<uint8_t>(exact), 0, 0, 0, 0};
        const CountryPlace* at = std::lower_bound(t.places, t.places + t.placeCount, wanted, ByPlace);
        if (at != t.places + t.placeCount && at->key == key && at->exact == wanted.exact) {
            if (at->given & kPlaceGivesPosition) {
                info.latitude = at->latitude;
                info.longitude = at->longitude;
            }
            if (at->given & kPlaceGivesOffset) info.utcOffset = at->utcOffset;
        }
    }
}

// The whole-call entry of `key` (CallKey of a call in capitals).
bool Exact(const CountryTable& t, uint64_t key, CountryInfo* out) {
    if (!InFilter(t.exactFilter, key, kExactFilterBits)) return false;
    const int64_t at = FindKey(t.exactKeys, t.exactBuckets, kExactBucketBits, key);
    if (at < 0) return false;
    Fill(t, t.exactEntries[at], key, true, out);
    return true;
}

bool Exact(const CountryTable& t, const char* call, size_t length, CountryInfo* out) {
    return Exact(t, CallKey(call, length), out);
}

// The longest prefix entry `call` (`length` capitals) begins with, given
// CallKeyPrefixes of its first characters in `keys`. Only the lengths a
// prefix beginning with the call's first two characters has are tried.
// The index of the prefix entry of `key` (CallKey of a text in capitals) in
// the table's prefixes, or -1.
int64_t FindPrefix(const CountryTable& t, uint64_t key) {
    if (key < kShortPrefixKeys) return static_cast<int64_t>(t.shortPrefixes[key]) - 1;
    if (!InFilter(t.prefixFilter, key, kPrefixFilterBits)) return -1;
    return FindKey(t.prefixKeys, t.prefixBuckets, kPrefixBucketBits, key);
}

bool LongestPrefix(const CountryTable& t, const char* call, size_t length, const uint64_t* keys, CountryInfo* out) {
    const size_t longest = length >= 2 ? std::min<size_t>(length, t.prefixLongestBy[PairIndex(call)]) : 0;
    for (size_t n = std::max<size_t>(longest, 1); n > 0 && n <= length; --n) {
        const uint64_t key = n <= kMaxCallKeyPrefixes ? keys[n - 1] : CallKey(call, n);
        const int64_t at = FindPrefix(t, key);
        if (at >= 0) {
            Fill(t, t.prefixEntries[at], key, false, out);
            return true;
        }
    }
    return false;
}

bool LongestPrefix(const CountryTable& t, const char* call, size_t length, CountryInfo* out) {
    uint64_t keys[kMaxCallKeyPrefixes];
    CallKeyPrefixes(call, std::min(length, kMaxCallKeyPrefixes), keys);
    return LongestPrefix(t, call, length, keys, out);
}

bool Is(const char* part, size_t n, const char* word) {
    return std::strlen(word) == n && std::memcmp(part, word, n) == 0;
}

// Suffixes that say how or where within its own country a station works.
bool IsModifier(const char* part, size_t n) {
    return Is(part, n, "P") || Is(part, n, "M") || Is(part, n, "QRP") || Is(part, n, "A") || Is(part, n, "R");
}

// A whole call: a digit followed later by a letter, and a letter at its end
// ("W1ABC", "VP2E", "2E0ABC"); a location prefix such as "KH6", "F" or
// "VE3" is not.
bool IsWholeCall(const char* part, size_t n) {
    if (n < 2 || !IsLetter(part[n - 1])) return false;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (IsDigit(part[i])) return true;
    }
    return false;
}

CountryTable* MakeBuiltIn() {
    auto* table = static_cast<CountryTable*>(std::calloc(1, sizeof(CountryTable)));
    if (!table) return nullptr;
    CountryParseResult result =
        ParseCountryText(reinterpret_cast<const char*>(kBuiltInCountryText), kBuiltInCountryTextLength, kCountryNumbers,
                         kCountryNumberCount, table);
    if (!result.ok) Diagnostic("country list: the built-in list not read: %s\n", result.why);
    // Its text is not read again: the table holds what look-ups need.
    ForgetReadOnlyPages(kBuiltInCountryText, kBuiltInCountryTextLength);
    return table;
}

// The built-in list, read once; an empty table (every call unplaced) when
// its memory could not be had.
const CountryTable& BuiltIn() {
    static CountryTable empty = [] {
        CountryTable t{};
        for (int16_t& i : t.byDxcc) i = -1;
        return t;
    }();
    static CountryTable* builtIn = MakeBuiltIn();
    return builtIn ? *builtIn : empty;
}

std::atomic<CountryTable*> installed{nullptr};
std::atomic<uint32_t> installs{0};

}  // namespace

const char* ContinentName(uint8_t continent) { return kContinentNames[continent < kContinentCount ? continent : 0]; }

uint8_t ContinentOf(const char* text, size_t length) {
    if (length != 2) return kNoContinent;
    for (uint8_t c = 1; c < kContinentCount; ++c) {
        if (AsciiUpper(text[0]) == kContinentNames[c][0] && AsciiUpper(text[1]) == kContinentNames[c][1]) return c;
    }
    return kNoContinent;
}

CountryParseResult ParseCountryText(const char* text, size_t length, const CountryNumber* numbers, int count,
                                    CountryTable* table) {
    std::memset(table, 0, sizeof *table);
    for (int16_t& i : table->byDxcc) i = -1;
    Reader counting{};
    counting.p = text;
    counting.end = text + length;
    counting.line = 1;
    if (!ReadText(&counting)) return {false, counting.line, counting.why};

    // Whole calls and prefixes each in arrays of their own, sorted by key.
    const uint32_t prefixes = counting.entries - counting.exact;
    CountryTable t{};
    t.names = static_cast<char*>(std::malloc(counting.nameBytes));
    t.entities =
        static_cast<CountryEntity*>(std::calloc(static_cast<size_t>(counting.entities), sizeof(CountryEntity)));
    auto* read = static_cast<ReadEntry*>(std::malloc((counting.entries + 1) * sizeof(ReadEntry)));
    t.exactKeys = static_cast<uint64_t*>(std::malloc((counting.exact + 1) * sizeof(uint64_t)));
    t.exactEntries = static_cast<CountryEntry*>(std::malloc((counting.exact + 1) * sizeof(CountryEntry)));
    t.prefixKeys = static_cast<uint64_t*>(std::malloc((prefixes + 1) * sizeof(uint64_t)));
    t.prefixEntries = static_cast<CountryEntry*>(std::malloc((prefixes + 1) * sizeof(CountryEntry)));
    t.places = static_cast<CountryPlace*>(std::malloc((counting.places + 1) * sizeof(CountryPlace)));
    t.exactFilter = static_cast<uint64_t*>(std::calloc(1u << (kExactFilterBits - 6), 8));
    t.prefixFilter = static_cast<uint64_t*>(std::calloc(1u << (kPrefixFilterBits - 6), 8));
    t.exactBuckets = static_cast<uint32_t*>(std::calloc((1u << kExactBucketBits) + 1, sizeof(uint32_t)));
    t.prefixBuckets = static_cast<uint32_t*>(std::calloc((1u << kPrefixBucketBits) + 1, sizeof(uint32_t)));
    if (!t.names || !t.entities || !read || !t.exactKeys || !t.exactEntries || !t.prefixKeys || !t.prefixEntries ||
        !t.places || !t.exactFilter || !t.prefixFilter || !t.exactBuckets || !t.prefixBuckets) {
        std::free(read);
        FreeCountryTable(&t);
        for (int16_t& i : table->byDxcc) i = -1;
        return {false, 0, "out of memory"};
    }
    Reader filling{};
    filling.p = text;
    filling.end = text + length;
    filling.line = 1;
    filling.table = &t;
    filling.read = read;
    filling.numbers = numbers;
    filling.numberCount = count;
    ReadText(&filling);  // the same text reads the same the second time

    for (uint32_t i = 0; i < filling.entries; ++i) {
        const ReadEntry& e = read[i];
        if (e.given == 0) continue;
        t.places[t.placeCount++] = {e.key,      static_cast<uint8_t>(e.exact), e.given, e.latitude, e.longitude,
                                    e.utcOffset};
    }
    std::stable_sort(t.places, t.places + t.placeCount, ByPlace);
    std::partition(read, read + filling.entries, [](const ReadEntry& e) { return e.exact; });
    t.exactCount = Place(read, filling.exact, kExactBucketBits, t.exactKeys, t.exactEntries, t.exactBuckets);
    t.prefixCount =
        Place(read + filling.exact, prefixes, kPrefixBucketBits, t.prefixKeys, t.prefixEntries, t.prefixBuckets);
    for (uint32_t i = 0; i < t.exactCount; ++i) AddToFilter(t.exactFilter, t.exactKeys[i], kExactFilterBits);
    for (uint32_t i = 0; i < t.prefixCount; ++i) {
        AddToFilter(t.prefixFilter, t.prefixKeys[i], kPrefixFilterBits);
        if (t.prefixKeys[i] < kShortPrefixKeys) t.shortPrefixes[t.prefixKeys[i]] = i + 1;
    }
    std::free(read);
    t.entityCount = filling.entities;
    t.longestPrefix = filling.longestPrefix;
    t.version = filling.version;

    // Each ADIF number named by its DXCC entity: the one not on the WAE list
    // only, or the first when all of its number are.
    for (int16_t& i : t.byDxcc) i = -1;
    for (int i = 0; i < t.entityCount; ++i) {
        const CountryEntity& e = t.entities[i];
        if (e.dxcc == 0 || e.dxcc > kMaxDxcc) continue;
        int16_t& named = t.byDxcc[e.dxcc];
        if (named < 0 || (t.entities[named].wae && !e.wae)) named = static_cast<int16_t>(i);
    }
    for (int i = 0; i < t.entityCount; ++i) {
        CountryEntity& e = t.entities[i];
        e.dxccName = e.dxcc != 0 && e.dxcc <= kMaxDxcc ? t.entities[t.byDxcc[e.dxcc]].name : e.name;
    }
    *table = t;
    return {true, 0, nullptr};
}

void FreeCountryTable(CountryTable* table) {
    std::free(table->names);
    std::free(table->entities);
    std::free(table->exactKeys);
    std::free(table->exactEntries);
    std::free(table->prefixKeys);
    std::free(table->prefixEntries);
    std::free(table->places);
    std::free(table->exactFilter);
    std::free(table->prefixFilter);
    std::free(table->exactBuckets);
    std::free(table->prefixBuckets);
    std::memset(table, 0, sizeof *table);
}

bool LookupCountryIn(const CountryTable& table, const char* call, size_t length, CountryInfo* out) {
    // A table that is empty (its text was no list) places nothing.
    if (length == 0 || length > kMaxCountryCallLength || table.entityCount == 0) return false;
    char up[kMaxCountryCallLength];
    bool parted = false;  // a '/' in it
    for (size_t i = 0; i < length; ++i) {
        up[i] = kCallCapitals.of[static_cast<unsigned char>(call[i])];
        if (up[i] == '\0') return false;
        parted |= up[i] == '/';
    }
    // A call without a slash (most are) is its own one part: the keys of
    // its first characters serve both searches.
    uint64_t keys[kMaxCallKeyPrefixes];
    CallKeyPrefixes(up, std::min(length, kMaxCallKeyPrefixes), keys);
    if (Exact(table, length <= kMaxCallKeyPrefixes ? keys[length - 1] : CallKey(up, length), out)) return true;
    if (!parted) return LongestPrefix(table, up, length, keys, out);

    // The parts between the slashes; none may be empty.
    constexpr int kMaxParts = 8;
    size_t start[kMaxParts], size[kMaxParts];
    int parts = 0;
    for (size_t at = 0;;) {
        const char* slash = static_cast<const char*>(std::memchr(up + at, '/', length - at));
        const size_t stop = slash ? static_cast<size_t>(slash - up) : length;
        if (stop == at || parts == kMaxParts) return false;
        start[parts] = at;
        size[parts] = stop - at;
        ++parts;
        if (!slash) break;
        at = stop + 1;
    }
    for (int i = 1; i < parts; ++i) {
        if (Is(up + start[i], size[i], "MM") || Is(up + start[i], size[i], "AM")) return false;
    }
    while (parts > 1 && IsModifier(up + start[parts - 1], size[parts - 1])) {
        --parts;
        if (Exact(table, up, start[parts - 1] + size[parts - 1], out)) return true;
    }
    if (parts == 1) return LongestPrefix(table, up + start[0], size[0], out);
    if (parts != 2) return false;
    const char* first = up + start[0];
    const char* second = up + start[1];
    if (size[1] == 1 && IsDigit(*second)) {
        char moved[kMaxCountryCallLength];
        std::memcpy(moved, first, size[0]);
        size_t digit = size[0];
        while (digit > 0 && !IsDigit(moved[digit - 1])) --digit;
        if (digit == 0) return false;
        moved[digit - 1] = *second;
        return LongestPrefix(table, moved, size[0], out);
    }
    const bool firstWhole = IsWholeCall(first, size[0]);
    const bool secondWhole = IsWholeCall(second, size[1]);
    const bool secondIsLocation = firstWhole != secondWhole ? firstWhole : size[1] < size[0];
    return secondIsLocation ? LongestPrefix(table, second, size[1], out) : LongestPrefix(table, first, size[0], out);
}

const CountryTable& CountriesInUse() {
    const CountryTable* table = installed.load(std::memory_order_acquire);
    return table ? *table : BuiltIn();
}

bool LookupCountry(const char* call, size_t length, CountryInfo* out) {
    return LookupCountryIn(CountriesInUse(), call, length, out);
}

const char* DxccName(uint16_t dxcc) {
    const CountryTable& t = CountriesInUse();
    if (dxcc == 0 || dxcc > kMaxDxcc) return nullptr;
    const int16_t at = t.byDxcc[dxcc];
    return at >= 0 && at < t.entityCount ? t.entities[at].name : nullptr;
}

uint32_t CountriesInUseVersion() { return installs.load(std::memory_order_acquire); }

void UseCountryTable(CountryTable* table) {
    CountryTable* old = installed.exchange(table, std::memory_order_acq_rel);
    installs.fetch_add(1, std::memory_order_acq_rel);
    if (old && old != table) {
        FreeCountryTable(old);
        std::free(old);
    }
}

namespace {

// Reads the whole file at `path` into a new buffer (*text, freed by the
// caller), or says why not: a static text, or the system's in `reason`.
const char* ReadWholeFile(const char* path, char** text, size_t* length, char (&reason)[256]) {
    FileHandle file = kNoFile;
    FileStamp stamp{};
    FileError error = 0;
    switch (FileOpenRead(path, &file, &stamp, &error)) {
    case FileKind::regular:
        break;
    case FileKind::missing:
        return "no such file";
    case FileKind::directory:
        return "a folder, not a file";
    case FileKind::special:
        return "not a plain file";
    case FileKind::unreadable:
        return FileErrorText(error, reason, sizeof reason);
    }
    if (stamp.size > kMaxCountryFileBytes) {
        FileClose(file);
        return "larger than 4 MB: no country list";
    }
    char* buffer = static_cast<char*>(std::malloc(stamp.size ? stamp.size : 1));
    if (!buffer) {
        FileClose(file);
        return "out of memory";
    }
    uint64_t got = 0;
    while (got < stamp.size) {
        int64_t n = FileRead(file, buffer + got, static_cast<size_t>(stamp.size - got), &error);
        if (n < 0) {
            FileClose(file);
            std::free(buffer);
            return FileErrorText(error, reason, sizeof reason);
        }
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
    }
    FileClose(file);
    *text = buffer;
    *length = static_cast<size_t>(got);
    return nullptr;
}

constexpr char kProgramFolder[] = "WSJT-X";
constexpr char kInstancePrefix[] = "WSJT-X - ";
constexpr int kMaxCountryFolders = 17;  // "WSJT-X" and 16 other instances'
constexpr size_t kFolderNameCapacity = 256;

struct CountryFolders {
    char names[kMaxCountryFolders][kFolderNameCapacity];
    int count;
};

void CollectFolder(void* context, const char* name) {
    auto* folders = static_cast<CountryFolders*>(context);
    if (std::strncmp(name, kInstancePrefix, sizeof kInstancePrefix - 1) != 0 ||
        std::strlen(name) >= kFolderNameCapacity || folders->count >= kMaxCountryFolders) {
        return;
    }
    // Sorted as they come: the system lists a folder in no set order.
    int at = folders->count++;
    while (at > 1 && std::strcmp(folders->names[at - 1], name) > 0) {
        std::memcpy(folders->names[at], folders->names[at - 1], kFolderNameCapacity);
        --at;
    }
    std::snprintf(folders->names[at], kFolderNameCapacity, "%s", name);
}

}  // namespace

CountryFileOutcome UseNewerCountryFile(const char* dataFolder) {
    auto* folders = static_cast<CountryFolders*>(std::calloc(1, sizeof(CountryFolders)));
    if (!folders) return CountryFileOutcome::builtIn;
    std::snprintf(folders->names[0], kFolderNameCapacity, "%s", kProgramFolder);
    folders->count = 1;
    ListFolder(dataFolder, CollectFolder, folders);

    const char separator = PathSeparator();
    CountryTable* best = nullptr;
    char bestPath[1024] = "";
    bool found = false, unusable = false;
    for (int i = 0; i < folders->count; ++i) {
        char path[1024];
        int n = std::snprintf(path, sizeof path, "%s%c%s%c%s", dataFolder, separator, folders->names[i], separator,
                              kCountryFileName);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) continue;
        FileStamp stamp{};
        if (FileStat(path, &stamp) == FileKind::missing) continue;
        found = true;
        char* text = nullptr;
        size_t length = 0;
        char reason[256];
        const char* why = ReadWholeFile(path, &text, &length, reason);
        auto* table = why ? nullptr : static_cast<CountryTable*>(std::calloc(1, sizeof(CountryTable)));
        if (!why && !table) why = "out of memory";
        if (!why) {
            CountryParseResult result = ParseCountryText(text, length, kCountryNumbers, kCountryNumberCount, table);
            if (!result.ok) {
                Diagnostic("country list: %s not read: line %u: %s\n", path, static_cast<unsigned>(result.line),
                           result.why);
                std::free(table);
                table = nullptr;
                unusable = true;
            }
        } else {
            Diagnostic("country list: %s not read: %s\n", path, why);
            unusable = true;
        }
        std::free(text);
        if (!table) continue;
        if (!best || table->version > best->version) {
            if (best) FreeCountryTable(best), std::free(best);
            best = table;
            std::snprintf(bestPath, sizeof bestPath, "%s", path);
        } else {
            FreeCountryTable(table);
            std::free(table);
        }
    }
    std::free(folders);
    if (!found) return CountryFileOutcome::builtIn;
    if (!best) return unusable ? CountryFileOutcome::unusable : CountryFileOutcome::builtIn;
    const uint32_t builtInVersion = BuiltIn().version;
    if (best->version <= builtInVersion) {
        Diagnostic("country list: %s (VER%u) not newer than the built-in VER%u: not used\n", bestPath,
                   static_cast<unsigned>(best->version), static_cast<unsigned>(builtInVersion));
        FreeCountryTable(best);
        std::free(best);
        return CountryFileOutcome::notNewer;
    }
    Diagnostic("country list: %s (VER%u) in use, newer than the built-in VER%u\n", bestPath,
               static_cast<unsigned>(best->version), static_cast<unsigned>(builtInVersion));
    UseCountryTable(best);
    return CountryFileOutcome::taken;
}

}  // namespace kelvora
