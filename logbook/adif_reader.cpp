// The ADIF reader.
#include "adif_reader.h"

#include <cstring>

namespace kelvora {

namespace {

// Field names that the reader keeps, in small letters, by `kept` number.
enum Kept : int8_t {
    kNone = -1,
    kCall,
    kGridsquare,
    kVuccGrids,
    kBand,
    kFreq,
    kQslRcvd,
    kLotwQslRcvd,
    kEqslQslRcvd,
    kDxcc,
    kCqz,
    kCont
};
constexpr const char* kKeptNames[] = {"call",          "gridsquare",    "vucc_grids", "band", "freq", "qsl_rcvd",
                                      "lotw_qsl_rcvd", "eqsl_qsl_rcvd", "dxcc",       "cqz",  "cont"};

// A tag's name longer than this is no ADIF field (the longest defined names
// are some 25 characters; application fields a few more), so the '<' is
// taken as junk.
constexpr uint32_t kMaxNameBytes = 64;
constexpr uint32_t kMaxTypeBytes = 8;

constexpr char Lower(unsigned char c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

// ADIF field names may hold any printable character but these. A table, as
// every byte of every tag's name is looked up.
struct NameBytes {
    bool is[256];
    constexpr NameBytes() : is() {
        for (int c = 0x21; c < 0x7F; ++c) is[c] = c != ',' && c != ':' && c != '<' && c != '>' && c != '{' && c != '}';
    }
};
constexpr NameBytes kNameBytes;
bool IsNameByte(unsigned char c) { return kNameBytes.is[c]; }

// The window's bits and the words of names are taken in memory order, the
// first byte lowest, as on the little-endian machines the program runs on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the tag scan takes bytes in little-endian order");
constexpr uint64_t kOnes = 0x0101010101010101ull;

template <size_t N>
void ClearValue(AdifValue<N>* v) {
    v->length = 0;
    v->bytes[0] = '\0';
    v->present = true;
}

template <size_t N>
void AppendValue(AdifValue<N>* v, const uint8_t* bytes, size_t n) {
    size_t room = N - 1 - v->length;
    if (n > room) n = room;
    std::memcpy(v->bytes + v->length, bytes, n);
    v->length += static_cast<uint32_t>(n);
    v->bytes[v->length] = '\0';
}

template <size_t N>
void EmptyValue(AdifValue<N>* v) {
    v->length = 0;
    v->bytes[0] = '\0';
    v->present = false;
}

// What a zero-filled record holds, without writing all its bytes (this runs
// for every record).
void ResetRecord(AdifReader* r) {
    AdifRecord& record = r->record;
    EmptyValue(&record.call);
    EmptyValue(&record.gridsquare);
    EmptyValue(&record.vuccGrids);
    EmptyValue(&record.band);
    EmptyValue(&record.freq);
    EmptyValue(&record.qslRcvd);
    EmptyValue(&record.lotwQslRcvd);
    EmptyValue(&record.eqslQslRcvd);
    EmptyValue(&record.dxcc);
    EmptyValue(&record.cqz);
    EmptyValue(&record.cont);
    record.fields = 0;
    record.problem = AdifProblem::none;
    record.start = 0;
}

// The record gets a field (perhaps a broken one): the first marks its start.
void OpenField(AdifReader* r) {
    if (r->record.fields == 0) r->record.start = r->tagStart;
    ++r->record.fields;
}

void Problem(AdifReader* r, AdifProblem problem) {
    OpenField(r);
    if (r->record.problem == AdifProblem::none) r->record.problem = problem;
}

// Whether the `length` bytes at `p` are the name `lower` in any case.
inline bool SameName(const char* p, const char* lower, size_t length) {
    for (size_t j = 0; j < length; ++j) {
        if (Lower(static_cast<unsigned char>(p[j])) != lower[j]) return false;
    }
    return true;
}

// The kept field the name of `length` bytes at `p` (in any case) is, by its
// length and first letter before any compare: a log's records hold some
// fifteen fields each, most of them not kept, so this runs for every field.
inline int8_t KeptName(const char* p, size_t length) {
    auto is = [p, length](int8_t kept) { return SameName(p, kKeptNames[kept], length); };
    const char first = Lower(static_cast<unsigned char>(p[0]));
    switch (length) {
    case 3:
        return first == 'c' && is(kCqz) ? kCqz : kNone;
    case 4:
        if (first == 'c') return is(kCall) ? kCall : is(kCont) ? kCont : kNone;
        if (first == 'b') return is(kBand) ? kBand : kNone;
        if (first == 'f') return is(kFreq) ? kFreq : kNone;
        if (first == 'd') return is(kDxcc) ? kDxcc : kNone;
        return kNone;
    case 8:
        return first == 'q' && is(kQslRcvd) ? kQslRcvd : kNone;
    case 10:
        if (first == 'g') return is(kGridsquare) ? kGridsquare : kNone;
        if (first == 'v') return is(kVuccGrids) ? kVuccGrids : kNone;
        return kNone;
    case 13:
        if (first == 'l') return is(kLotwQslRcvd) ? kLotwQslRcvd : kNone;
        if (first == 'e') return is(kEqslQslRcvd) ? kEqslQslRcvd : kNone;
        return kNone;
    default:
        return kNone;
    }
}

void ClearKept(AdifRecord* record, int8_t kept) {
    switch (kept) {
    case kCall:
        return ClearValue(&record->call);
    case kGridsquare:
        return ClearValue(&record->gridsquare);
    case kVuccGrids:
        return ClearValue(&record->vuccGrids);
    case kBand:
        return ClearValue(&record->band);
    case kFreq:
        return ClearValue(&record->freq);
    case kQslRcvd:
        return ClearValue(&record->qslRcvd);
    case kLotwQslRcvd:
        return ClearValue(&record->lotwQslRcvd);
    case kEqslQslRcvd:
        return ClearValue(&record->eqslQslRcvd);
    case kDxcc:
        return ClearValue(&record->dxcc);
    case kCqz:
        return ClearValue(&record->cqz);
    case kCont:
        return ClearValue(&record->cont);
    default:
        return;
    }
}

void AppendKept(AdifRecord* record, int8_t kept, const uint8_t* bytes, size_t n) {
    switch (kept) {
    case kCall:
        return AppendValue(&record->call, bytes, n);
    case kGridsquare:
        return AppendValue(&record->gridsquare, bytes, n);
    case kVuccGrids:
        return AppendValue(&record->vuccGrids, bytes, n);
    case kBand:
        return AppendValue(&record->band, bytes, n);
    case kFreq:
        return AppendValue(&record->freq, bytes, n);
    case kQslRcvd:
        return AppendValue(&record->qslRcvd, bytes, n);
    case kLotwQslRcvd:
        return AppendValue(&record->lotwQslRcvd, bytes, n);
    case kEqslQslRcvd:
        return AppendValue(&record->eqslQslRcvd, bytes, n);
    case kDxcc:
        return AppendValue(&record->dxcc, bytes, n);
    case kCqz:
        return AppendValue(&record->cqz, bytes, n);
    case kCont:
        return AppendValue(&record->cont, bytes, n);
    default:
        return;
    }
}

// A tag without a length: <EOR> ends the record, <EOH> the header (what was
// read before it is the header's, not a record's); any other is junk.
inline void EndTag(AdifReader* r) {
    if (r->nameLength == 3 && std::memcmp(r->name, "eor", 3) == 0) {
        if (r->record.fields > 0) r->sink(r->context, r->record);
        ResetRecord(r);
    } else if (r->nameLength == 3 && std::memcmp(r->name, "eoh", 3) == 0) {
        r->headerEnded = true;
        ResetRecord(r);
    }
}

// The '>' of a field tag has been taken: its value follows.
// `kept` is the field the tag's name is.
inline void StartValue(AdifReader* r, int8_t kept) {
    r->state = AdifState::text;
    if (r->tooLarge) return Problem(r, AdifProblem::lengthTooLarge);
    // Known to run past the end: skipped now, so that reading resumes right
    // after the tag and the records behind it are kept.
    if (r->total != 0 && r->offset <= r->total && r->length > r->total - r->offset) {
        return Problem(r, AdifProblem::valuePastEnd);
    }
    OpenField(r);
    r->kept = kept;
    ClearKept(&r->record, r->kept);
    r->remaining = r->length;
    if (r->remaining != 0) r->state = AdifState::value;
}

// Where the tags are, found in bulk: a window of the bytes at hand in which
// each byte that is no name byte has its bit set (bit j of word k for byte
// 64k + j past the window's start). A tag's name ends at the first such bit
// after its '<', its LENGTH at the next, so a tag is read from these bits,
// not byte by byte. Its words are filled only as a tag that is not the one
// known at its place in the record (see KnownTag) needs them.
constexpr size_t kWindowWords = 64;  // 4 KiB of input a window
constexpr size_t kWindowBytes = kWindowWords * 64;
// The tags whose '<' is within this many bytes of the piece's end are left
// to the states; before them, all that the reading of a tag may look at is
// in the piece: the 57 bytes whose stops it takes, a known tag's 24 and its
// digits, a short value's 16 after a tag of at most 58.
constexpr size_t kLongestFastTag = 128;
// Bytes of the window after a '<' whose tag is read from it: its 57 stops,
// in the 8 bytes of bits they are read from.
constexpr size_t kWindowRoom = 64;

struct StopWindow {
    uint64_t bits[kWindowWords];  // the stops
    size_t start;                 // index in the piece of the window's first byte
    size_t filled;                // words of `bits` filled
    size_t end;                   // index past the last tag start the window serves
};

// The compiler's generic vectors: SSE2 on x86-64, plain words elsewhere.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef int8_t Signed16 __attribute__((vector_size(16)));

// Sets `bit` in each byte of *laid whose byte of the 16 at `p` is a name
// byte: above 0x20 and below 0x7F (above 0x20 as a signed byte, but DEL),
// and none of the excluded, in pairs that differ in one bit: ':' and '>'
// (0x3A, 0x3E), ',' and '<' (0x2C, 0x3C), '{' and DEL (0x7B, 0x7F); then
// '}'. These are all above 0x20, so they are taken out by an exclusive or.
// (The vectors go by pointer: a 32-bit x86 build without SSE would pass
// them otherwise than one with it.)
inline void LayNameBytes(const uint8_t* p, uint8_t bit, Bytes16* laid) {
    Bytes16 v;
    Signed16 s;
    std::memcpy(&v, p, sizeof v);
    std::memcpy(&s, p, sizeof s);
    const Bytes16 v4 = v | 0x04;
    const Signed16 name = (s > 0x20) ^ ((v4 == '>') | (v4 == 0x7F) | ((v | 0x10) == '<') | (v == '}'));
    Bytes16 marks;
    std::memcpy(&marks, &name, sizeof marks);
    *laid |= marks & bit;
}

// The stops of the 64 bytes at `p`, bit j for byte j. SSE2 has no generic
// form of its byte mask instruction, so: the four sixteens' marks are laid
// in one vector, the mark of byte 16q + j at bit 2q of byte j; its halves in
// one word put the mark of byte 8b + j at bit b of byte j; an 8 x 8 bit
// transpose (three exchanges of bit blocks) makes it bit 8b + j; and the
// name bytes' marks turned over are the stops.
inline uint64_t StopBits64(const uint8_t* p) {
    Bytes16 laid = {};
    LayNameBytes(p, 0x01, &laid);
    LayNameBytes(p + 16, 0x04, &laid);
    LayNameBytes(p + 32, 0x10, &laid);
    LayNameBytes(p + 48, 0x40, &laid);
    uint64_t halves[2];
    std::memcpy(halves, &laid, sizeof halves);
    uint64_t x = halves[0] | halves[1] << 1;
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return ~(x ^ t ^ (t << 28));
}

// The stops of the 64 bytes at bytes[from] on; the bytes past `length`
// count as stops, so that no name or LENGTH is seen running past them.
uint64_t StopWord(const uint8_t* bytes, size_t length, size_t from) {
    if (from + 64 <= length) return StopBits64(bytes + from);
    if (from >= length) return ~0ull;
    uint8_t last[64] = {};  // zeros: stops
    std::memcpy(last, bytes + from, length - from);
    return StopBits64(last);
}

// Makes the window hold the stops of the kWindowRoom bytes after the '<' at
// bytes[at] (at below fastEnd). Words are filled on from the last filled
// one; when that would fill more than one word no tag asked for, the window
// starts again at the '<', so that the bytes between tags read otherwise
// are not classified.
void ReachWindow(StopWindow* window, const uint8_t* bytes, size_t length, size_t at, size_t fastEnd) {
    size_t bit = at + 1 - window->start;
    if (at >= window->end || (bit >> 6) > window->filled + 1) {
        window->start = at;
        window->filled = 0;
        const size_t last = at + kWindowBytes - kWindowRoom;
        window->end = last < fastEnd ? last : fastEnd;
        bit = 1;
    }
    // The tag's stops are read as the 8 bytes of bits from the one holding
    // its first.
    const size_t lastWord = ((bit & ~size_t{7}) + 63) >> 6;
    for (; window->filled <= lastWord; ++window->filled) {
        window->bits[window->filled] = StopWord(bytes, length, window->start + 64 * window->filled);
    }
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline uint32_t Load32(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}
inline uint16_t Load16(const uint8_t* p) {
    uint16_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Up to eight bytes of a name as they lie in memory, with 0x20 set in each:
// the small letter for a capital, and otherwise exact for the bytes of the
// kept names (letters and '_', whose only other byte, DEL, is no name byte).
constexpr uint64_t Word(const char* text, size_t length) {
    uint64_t w = 0;
    for (size_t j = 0; j < length; ++j) w |= static_cast<uint64_t>(static_cast<uint8_t>(text[j]) | 0x20) << (8 * j);
    return w;
}
constexpr uint64_t kSmall = kOnes * 0x20;

// KeptName for a name the window has found well formed: a word compare or
// two by its length.
inline int8_t KeptNameWords(const uint8_t* p, size_t length) {
    switch (length) {
    case 3:
        return (Load16(p) | 0x2020) == Word("cq", 2) && (p[2] | 0x20) == 'z' ? kCqz : kNone;
    case 4: {
        const uint32_t w = Load32(p) | static_cast<uint32_t>(kSmall);
        if (w == Word("call", 4)) return kCall;
        if (w == Word("band", 4)) return kBand;
        if (w == Word("freq", 4)) return kFreq;
        if (w == Word("dxcc", 4)) return kDxcc;
        if (w == Word("cont", 4)) return kCont;
        return kNone;
    }
    case 8:
        return (Load64(p) | kSmall) == Word("qsl_rcvd", 8) ? kQslRcvd : kNone;
    case 10: {
        const uint64_t w = Load64(p) | kSmall;
        const uint16_t tail = Load16(p + 8) | 0x2020;
        if (w == Word("gridsquare", 8) && tail == Word("re", 2)) return kGridsquare;
        if (w == Word("vucc_grids", 8) && tail == Word("ds", 2)) return kVuccGrids;
        return kNone;
    }
    case 13: {
        const uint64_t w = Load64(p) | kSmall;
        const uint64_t tail = Load64(p + 5) | kSmall;  // bytes 5 to 12
        if (w == Word("lotw_qsl_rcvd", 8) && tail == Word("qsl_rcvd", 8)) return kLotwQslRcvd;
        if (w == Word("eqsl_qsl_rcvd", 8) && tail == Word("qsl_rcvd", 8)) return kEqslQslRcvd;
        return kNone;
    }
    default:
        return kNone;
    }
}

// The value of the `digits` bytes at `p` as a decimal number, or -1 when
// one is no digit. Mostly one or two.
inline int64_t Digits(const uint8_t* p, size_t digits) {
    int64_t value = 0;
    for (size_t j = 0; j < digits; ++j) {
        const unsigned digit = static_cast<unsigned>(p[j]) - '0';
        if (digit > 9) return -1;
        value = value * 10 + digit;
    }
    return value;
}

// A kept field's value when it is all at hand: its first bytes kept. Only
// the reading from the window calls it, which has more than 16 bytes of
// the piece after any value's start, so a short value is copied as sixteen
// bytes where there is room for them (what stands past its end is not
// part of it).
template <size_t N>
inline void SetValue(AdifValue<N>* v, const uint8_t* bytes, size_t n) {
    if constexpr (N >= 16) {
        if (n < 16) {
            std::memcpy(v->bytes, bytes, 16);
            v->bytes[n] = '\0';
            v->length = static_cast<uint32_t>(n);
            v->present = true;
            return;
        }
    }
    if (n > N - 1) n = N - 1;
    std::memcpy(v->bytes, bytes, n);
    v->bytes[n] = '\0';
    v->length = static_cast<uint32_t>(n);
    v->present = true;
}

inline void TakeKept(AdifRecord* record, int8_t kept, const uint8_t* bytes, size_t n) {
    switch (kept) {
    case kCall:
        return SetValue(&record->call, bytes, n);
    case kGridsquare:
        return SetValue(&record->gridsquare, bytes, n);
    case kVuccGrids:
        return SetValue(&record->vuccGrids, bytes, n);
    case kBand:
        return SetValue(&record->band, bytes, n);
    case kFreq:
        return SetValue(&record->freq, bytes, n);
    case kQslRcvd:
        return SetValue(&record->qslRcvd, bytes, n);
    case kLotwQslRcvd:
        return SetValue(&record->lotwQslRcvd, bytes, n);
    case kEqslQslRcvd:
        return SetValue(&record->eqslQslRcvd, bytes, n);
    case kDxcc:
        return SetValue(&record->dxcc, bytes, n);
    case kCqz:
        return SetValue(&record->cqz, bytes, n);
    case kCont:
        return SetValue(&record->cont, bytes, n);
    default:
        return;
    }
}

// A log's records repeat one layout: the same fields in the same order, only
// their values (and so LENGTH) differ. Each field tag read from the window
// is kept by its place in its record, and the tag at that place in the next
// record is first compared with it whole, which needs no window: the same
// name and ':', then digits and '>', is the tag the window would find.
constexpr size_t kKnownTags = 32;        // places in a record kept
constexpr size_t kLongestFastName = 23;  // bytes of a name read in bulk

struct alignas(64) KnownTag {  // 64 bytes, so that a place is found by a shift
    uint64_t words[3];         // the name and its ':' as they stood, zeros after them
    uint64_t masks[3];         // the bytes of `words` that are the tag's
    uint8_t nameLength;
    int8_t kept;  // KeptNameWords of the name
};

// The places before any tag is kept there: no name (any bytes could match
// whatever words stood in for one).
void ForgetTags(KnownTag* tags) {
    for (size_t k = 0; k < kKnownTags; ++k) tags[k] = KnownTag{{0, 0, 0}, {0, 0, 0}, 0, kNone};
}

// The masks of a tag of n bytes (its name and ':'), by n.
struct TagMasks {
    uint64_t of[kLongestFastName + 2][3];
    constexpr TagMasks() : of() {
        for (size_t n = 0; n < kLongestFastName + 2; ++n) {
            for (size_t w = 0; w < 3; ++w) {
                const size_t in = n > 8 * w ? n - 8 * w : 0;  // bytes of the tag in word w
                of[n][w] = in >= 8 ? ~0ull : (1ull << (8 * in)) - 1;
            }
        }
    }
};
constexpr TagMasks kTagMasks;

void KeepTag(KnownTag* tag, const uint8_t* name, size_t nameLength, int8_t kept) {
    const uint64_t* masks = kTagMasks.of[nameLength + 1];  // with its ':'
    for (size_t w = 0; w < 3; ++w) {
        tag->masks[w] = masks[w];
        tag->words[w] = Load64(name + 8 * w) & masks[w];
    }
    tag->nameLength = static_cast<uint8_t>(nameLength);
    tag->kept = kept;
}

// Whether the 24 bytes at `name` begin with the kept tag's name and ':'.
inline bool SameTag(const KnownTag& tag, const uint8_t* name) {
    return (((Load64(name) ^ tag.words[0]) & tag.masks[0]) | ((Load64(name + 8) ^ tag.words[1]) & tag.masks[1]) |
            ((Load64(name + 16) ^ tag.words[2]) & tag.masks[2])) == 0;
}

// Leaves the tag whose '<' is bytes[at] to the states, from its name on.
inline size_t Slow(AdifReader* r, uint64_t base, size_t at) {
    r->offset = base + at + 1;
    r->tagStart = base + at;
    r->state = AdifState::name;
    r->nameLength = 0;
    r->name[0] = '\0';
    return at + 1;
}

// The common case at the speed of a plain scan: from bytes[i] on (the
// reader in its text state) tag after tag, each compared with the tag known
// at its place in the record or else read from the window's stops, while
// each is well formed, "name>" or "name:digits>" or "name:digits:type>"
// with a name below 24 bytes, at most eight digits and a type of at most
// eight, and taken as the states would take it. The tags in the last
// kLongestFastTag bytes of the piece are left to the states, so that
// nothing here need look for the piece's end inside a tag. The reader's
// offsets are worked out from the index once it stops. Returns where it
// stopped: at `length` (the state text or value), or just past a '<' whose
// tag the states are to read (the state then `name`).
size_t FastTags(AdifReader* r, StopWindow* window, KnownTag* known, const uint8_t* bytes, size_t length, size_t i) {
    const uint64_t base = r->offset - i;  // the input's offset of bytes[0]
    // Where the input ends as an offset; none when not known.
    const uint64_t end = r->total != 0 ? r->total : ~0ull;
    // A value that ends before this index is in the piece and cannot run
    // past the input's end (0 when the piece goes past that end).
    const size_t wholeEnd = base + length <= end ? length : 0;
    const size_t fastEnd = length > kLongestFastTag ? length - kLongestFastTag : 0;
    const uint8_t* stopBytes = reinterpret_cast<const uint8_t*>(window->bits);
    AdifRecord& record = r->record;
    for (;;) {
        // Whatever stands between fields is skipped, a run at a time; mostly
        // it is one space or a line end, so the next two bytes are looked at
        // before the search.
        size_t at;
        // (Of two '<' the first is junk, which the states too would pass.)
        if (i + 1 < length && bytes[i + 1] == '<') {
            at = i + 1;
        } else if (i < length && bytes[i] == '<') {
            at = i;
        } else {
            const void* open = i < length ? std::memchr(bytes + i, '<', length - i) : nullptr;
            if (!open) break;
            at = static_cast<size_t>(static_cast<const uint8_t*>(open) - bytes);
        }
        if (at >= fastEnd) return Slow(r, base, at);
        const uint8_t* name = bytes + at + 1;
        size_t nameLength;
        size_t close;  // index in `name` of the tag's '>'
        int64_t value;
        int8_t kept;

        const KnownTag* tag =
            record.fields < kKnownTags && known[record.fields].nameLength != 0 ? &known[record.fields] : nullptr;
        size_t digits = 0;
        uint64_t number = 0;
        if (tag && SameTag(*tag, name)) {
            const uint8_t* p = name + tag->nameLength + 1;
            for (; digits < 8; ++digits) {
                const unsigned digit = static_cast<unsigned>(p[digits]) - '0';
                if (digit > 9) break;
                number = number * 10 + digit;
            }
        }
        if (digits > 0 && name[tag->nameLength + 1 + digits] == '>') {
            nameLength = tag->nameLength;
            close = nameLength + 1 + digits;
            value = static_cast<int64_t>(number);
            kept = tag->kept;
        } else {
            // <EOR> ends the record, <EOH> the header (what was read before
            // it is the header's, not a record's); any other "name>" is junk.
            const uint32_t w = (Load16(name) | static_cast<uint32_t>(name[2]) << 16) | 0x202020u;
            if (name[3] == '>' && (w == Word("eor", 3) || w == Word("eoh", 3))) {
                i = at + 5;
                if (w == Word("eor", 3)) {
                    r->offset = base + i;
                    if (record.fields > 0) r->sink(r->context, record);
                } else {
                    r->headerEnded = true;
                }
                ResetRecord(r);
                continue;
            }
            ReachWindow(window, bytes, length, at, fastEnd);
            // The stops of the 57 bytes after the '<', bit k for name[k]: an
            // unaligned word of the window's bits from the byte holding the
            // first, and bit 56 set so that there is always one.
            const size_t bit = at + 1 - window->start;
            uint64_t stops;
            std::memcpy(&stops, stopBytes + (bit >> 3), sizeof stops);
            stops = stops >> (bit & 7) | 1ull << 56;
            nameLength = static_cast<size_t>(__builtin_ctzll(stops));
            if (nameLength == 0 || nameLength > kLongestFastName) return Slow(r, base, at);
            if (name[nameLength] != ':') {
                if (name[nameLength] != '>') return Slow(r, base, at);
                i = at + 2 + nameLength;  // junk: <EOR> and <EOH> are above
                continue;
            }
            stops &= stops - 1;
            close = static_cast<size_t>(__builtin_ctzll(stops));  // past LENGTH
            digits = close - nameLength - 1;
            if (digits == 0 || digits > 8) return Slow(r, base, at);
            value = Digits(name + nameLength + 1, digits);
            if (value < 0) return Slow(r, base, at);
            if (name[close] == ':') {
                stops &= stops - 1;
                const size_t typeEnd = static_cast<size_t>(__builtin_ctzll(stops));
                if (typeEnd - close - 1 == 0 || typeEnd - close - 1 > kMaxTypeBytes) return Slow(r, base, at);
                close = typeEnd;
            }
            if (name[close] != '>') return Slow(r, base, at);
            kept = KeptNameWords(name, nameLength);
            if (record.fields < kKnownTags) KeepTag(&known[record.fields], name, nameLength, kept);
        }

        // A field: the first of its record marks the record's start.
        if (record.fields == 0) record.start = base + at;
        ++record.fields;
        i = at + 2 + close;
        const uint64_t n = static_cast<uint64_t>(value);
        if (i + n <= wholeEnd && n <= kMaxAdifValueBytes) {
            if (kept != kNone) TakeKept(&record, kept, bytes + i, static_cast<size_t>(n));
            i += static_cast<size_t>(n);
            continue;
        }
        // A value known to run past the end is skipped now, so that reading
        // resumes right after the tag and the records behind it are kept.
        const uint64_t offset = base + i;  // just past the tag
        if (n > kMaxAdifValueBytes || (offset <= end && n > end - offset)) {
            const AdifProblem problem =
                n > kMaxAdifValueBytes ? AdifProblem::lengthTooLarge : AdifProblem::valuePastEnd;
            if (record.problem == AdifProblem::none) record.problem = problem;
            continue;
        }
        if (n <= length - i) {
            TakeKept(&record, kept, bytes + i, static_cast<size_t>(n));
            i += static_cast<size_t>(n);
            continue;
        }
        // The value goes on in the next piece.
        r->kept = kept;
        ClearKept(&record, kept);
        AppendKept(&record, kept, bytes + i, length - i);
        r->remaining = n - (length - i);
        r->state = AdifState::value;
        r->offset = base + length;
        return length;
    }
    r->offset = base + length;
    return length;
}

}  // namespace

const char* AdifProblemText(AdifProblem problem) {
    switch (problem) {
    case AdifProblem::none:
        return "no problem";
    case AdifProblem::lengthNotNumber:
        return "a field length that is not a number";
    case AdifProblem::lengthTooLarge:
        return "a field length that does not fit";
    case AdifProblem::valuePastEnd:
        return "a field that runs past the end";
    case AdifProblem::badTag:
        return "a field tag that is not well formed";
    case AdifProblem::noEndOfRecord:
        return "no <EOR> before the end";
    }
    return "no problem";
}

void AdifBegin(AdifReader* reader, uint64_t total, AdifRecordSink sink, void* context) {
    std::memset(reader, 0, sizeof *reader);
    reader->sink = sink;
    reader->context = context;
    reader->total = total;
    reader->kept = kNone;
    reader->state = AdifState::text;
}

void AdifFeed(AdifReader* r, const uint8_t* bytes, size_t length) {
    StopWindow window;  // filled as the tags need it
    window.start = 0;
    window.filled = 0;
    window.end = 0;
    KnownTag known[kKnownTags];
    ForgetTags(known);
    size_t i = 0;
    while (i < length) {
        switch (r->state) {
        case AdifState::text:
            i = FastTags(r, &window, known, bytes, length, i);
            break;
        case AdifState::name: {
            unsigned char c = bytes[i];
            if (IsNameByte(c) && r->nameLength < kMaxNameBytes) {
                if (r->nameLength < sizeof r->name - 1) {
                    r->name[r->nameLength] = Lower(c);
                    r->name[r->nameLength + 1] = '\0';
                }
                ++r->nameLength;
                ++i;
                ++r->offset;
            } else if (c == ':' && r->nameLength > 0) {
                r->state = AdifState::length;
                r->length = 0;
                r->digits = 0;
                r->tooLarge = false;
                ++i;
                ++r->offset;
            } else if (c == '>' && r->nameLength > 0) {
                ++i;
                ++r->offset;  // before the record goes out, as FastTag has it
                EndTag(r);
                r->state = AdifState::text;
            } else {
                // No tag: junk. A '<' here may begin the real tag, so it is
                // read again as text.
                r->state = AdifState::text;
                if (c != '<') {
                    ++i;
                    ++r->offset;
                }
            }
            break;
        }
        case AdifState::length: {
            unsigned char c = bytes[i];
            if (c >= '0' && c <= '9') {
                r->length = r->length * 10 + static_cast<uint64_t>(c - '0');
                // Once past the bound the value no longer matters, and
                // holding it there keeps any number of digits from wrapping.
                if (r->length > kMaxAdifValueBytes) {
                    r->tooLarge = true;
                    r->length = kMaxAdifValueBytes + 1;
                }
                ++r->digits;
                ++i;
                ++r->offset;
            } else if ((c == '>' || c == ':') && r->digits > 0) {
                ++i;
                ++r->offset;
                if (c == ':') {
                    r->state = AdifState::type;
                    r->typeLength = 0;
                } else {
                    StartValue(r, KeptName(r->name, r->nameLength));
                }
            } else {
                // A name and a colon make a field; without a number its value
                // cannot be found, so its record is lost, and reading resumes
                // at the next tag.
                Problem(r, AdifProblem::lengthNotNumber);
                r->state = AdifState::text;
                if (c != '<') {
                    ++i;
                    ++r->offset;
                }
            }
            break;
        }
        case AdifState::type: {
            unsigned char c = bytes[i];
            if (c == '>' && r->typeLength > 0) {
                ++i;
                ++r->offset;
                StartValue(r, KeptName(r->name, r->nameLength));
            } else if (IsNameByte(c) && r->typeLength < kMaxTypeBytes) {
                ++r->typeLength;
                ++i;
                ++r->offset;
            } else {
                Problem(r, AdifProblem::badTag);
                r->state = AdifState::text;
                if (c != '<') {
                    ++i;
                    ++r->offset;
                }
            }
            break;
        }
        case AdifState::value: {
            size_t n = length - i;
            if (n > r->remaining) n = static_cast<size_t>(r->remaining);
            AppendKept(&r->record, r->kept, bytes + i, n);
            r->remaining -= n;
            r->offset += n;
            i += n;
            if (r->remaining == 0) r->state = AdifState::text;
            break;
        }
        }
    }
}

void AdifFinish(AdifReader* r) {
    if (r->state == AdifState::value) {
        if (r->record.problem == AdifProblem::none) r->record.problem = AdifProblem::valuePastEnd;
    }
    if (r->record.fields > 0) {
        if (r->record.problem == AdifProblem::none) r->record.problem = AdifProblem::noEndOfRecord;
        r->sink(r->context, r->record);
    }
    ResetRecord(r);
    r->state = AdifState::text;
}

bool AdifBetweenRecords(const AdifReader* r) { return r->state == AdifState::text && r->record.fields == 0; }

namespace {

// The longest ADIF band name ("1.25cm").
constexpr size_t kLongestBandName = 6;

// A band name's bytes in small letters (capitals only lowered) and its
// length above them, in one word: one compare a name.
constexpr uint64_t BandKey(const char* name, size_t length) {
    uint64_t key = static_cast<uint64_t>(length) << 56;
    for (size_t k = 0; k < length; ++k) key |= static_cast<uint64_t>(static_cast<uint8_t>(Lower(name[k]))) << (8 * k);
    return key;
}

struct AdifBandName {
    const char* name;
    Band band;
    uint64_t key;
    constexpr AdifBandName(const char* n, Band b) : name(n), band(b), key(0) {
        size_t length = 0;
        while (n[length] != '\0') ++length;
        key = BandKey(n, length);
    }
};

// The ADIF 3.1 band enumeration. Those beyond the program's band table
// (560m, 8m, 5m, and 33cm up) are worked all the same: `other`.
constexpr AdifBandName kAdifBands[] = {
    {"2190m", Band::band2200m}, {"2200m", Band::band2200m}, {"630m", Band::band630m}, {"560m", Band::other},
    {"160m", Band::band160m},   {"80m", Band::band80m},     {"60m", Band::band60m},   {"40m", Band::band40m},
    {"30m", Band::band30m},     {"20m", Band::band20m},     {"17m", Band::band17m},   {"15m", Band::band15m},
    {"12m", Band::band12m},     {"10m", Band::band10m},     {"8m", Band::other},      {"6m", Band::band6m},
    {"5m", Band::other},        {"4m", Band::band4m},       {"2m", Band::band2m},     {"1.25m", Band::band1_25m},
    {"70cm", Band::band70cm},   {"33cm", Band::other},      {"23cm", Band::other},    {"13cm", Band::other},
    {"9cm", Band::other},       {"6cm", Band::other},       {"3cm", Band::other},     {"1.25cm", Band::other},
    {"6mm", Band::other},       {"4mm", Band::other},       {"2.5mm", Band::other},   {"2mm", Band::other},
    {"1mm", Band::other},       {"submm", Band::other},
};

// The band names by a hash of their keys, so that a name is one compare
// (the band of each QSO is looked up, in no order a branch could guess): a
// multiplier found by trying puts the 34 keys in 34 of 64 slots, which the
// table checks as it is made.
constexpr uint64_t kBandHash = 0xE1592E1BFBFCB6EBull;
constexpr size_t BandSlot(uint64_t key) { return static_cast<size_t>((key * kBandHash) >> 58); }

struct BandSlots {
    uint64_t keys[64];  // 0: no band in the slot
    Band bands[64];
    bool distinct;  // no two names met in a slot
    constexpr BandSlots() : keys(), bands(), distinct(true) {
        for (const AdifBandName& b : kAdifBands) {
            const size_t slot = BandSlot(b.key);
            if (keys[slot] != 0) distinct = false;
            keys[slot] = b.key;
            bands[slot] = b.band;
        }
    }
};
constexpr BandSlots kBandSlots;
static_assert(kBandSlots.distinct, "two ADIF band names share a slot: kBandHash needs another multiplier");

// `text` without the spaces around it.
void Trim(const char** text, size_t* length) {
    while (*length > 0 && (**text == ' ' || **text == '\t')) {
        ++*text;
        --*length;
    }
    while (*length > 0 && ((*text)[*length - 1] == ' ' || (*text)[*length - 1] == '\t')) --*length;
}

bool IsConfirmation(const AdifValue<4>& v) {
    char c = Lower(static_cast<unsigned char>(v.bytes[0]));
    return v.length > 0 && (c == 'y' || c == 'v');
}

// Adds the square of the first four characters at `text` (of `length`), once.
void AddSquare(const char* text, size_t length, LoggedQso* qso) {
    if (length < 4 || qso->squareCount >= kMaxQsoSquares) return;
    char four[5] = {text[0], text[1], text[2], text[3], '\0'};
    int index = SquareIndex(four);
    if (index < 0) return;
    for (int i = 0; i < qso->squareCount; ++i) {
        if (qso->squares[i] == index) return;
    }
    qso->squares[qso->squareCount++] = static_cast<int16_t>(index);
}

}  // namespace

Band AdifBand(const char* name, size_t length) {
    Trim(&name, &length);
    if (length == 0 || length > kLongestBandName) return Band::unknown;
    const uint64_t key = BandKey(name, length);
    const size_t slot = BandSlot(key);
    return kBandSlots.keys[slot] == key ? kBandSlots.bands[slot] : Band::unknown;
}

Band AdifFrequencyBand(const char* text, size_t length) {
    Trim(&text, &length);
    // Whole megahertz, then up to six decimals (to the hertz); more decimals
    // are dropped. At most six digits before the point: 999 GHz.
    uint64_t hz = 0;
    size_t i = 0;
    int whole = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (++whole > 6) return Band::unknown;
        hz = hz * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    hz *= 1000000;
    int decimals = 0;
    if (i < length && text[i] == '.') {
        ++i;
        uint64_t scale = 100000;
        for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i, ++decimals) {
            hz += static_cast<uint64_t>(text[i] - '0') * scale;
            scale /= 10;
        }
    }
    if (i != length || (whole == 0 && decimals == 0)) return Band::unknown;
    return BandOf(hz);
}

namespace {

// The whole number 0 to `max` a field holds (spaces around it allowed), or
// -1 when it is missing or holds anything else.
template <size_t N>
int FieldNumber(const AdifValue<N>& value, int max) {
    const char* p = value.bytes;
    size_t n = value.length;
    Trim(&p, &n);
    if (!value.present || n == 0 || n > 4) return -1;
    int number = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        number = number * 10 + (p[i] - '0');
    }
    return number <= max ? number : -1;
}

// The QSO's DXCC entity, CQ zone and continent: each from its own field
// when that holds one, else from the call.
void PlaceQso(const AdifRecord& record, const char* call, size_t callLength, LoggedQso* q) {
    const int dxcc = FieldNumber(record.dxcc, kMaxDxcc);
    int zone = FieldNumber(record.cqz, kMaxCqZone);
    if (zone == 0) zone = -1;
    const char* cont = record.cont.bytes;
    size_t contLength = record.cont.length;
    Trim(&cont, &contLength);
    uint8_t continent = record.cont.present ? ContinentOf(cont, contLength) : uint8_t{kNoContinent};
    CountryInfo info{};
    const bool placed = (dxcc < 0 || zone < 0 || continent == kNoContinent) && LookupCountry(call, callLength, &info);
    q->dxcc = static_cast<uint16_t>(dxcc >= 0 ? dxcc : placed ? info.dxcc : 0);
    q->cqZone = static_cast<uint8_t>(zone > 0 ? zone : placed ? info.cqZone : 0);
    if (continent == kNoContinent && placed) continent = ContinentOf(info.continent, 2);
    q->continent = continent;
}

}  // namespace

const char* AdifRecordToQso(const AdifRecord& record, Band fallback, LoggedQso* qso) {
    if (record.problem != AdifProblem::none) return AdifProblemText(record.problem);
    const char* call = record.call.bytes;
    size_t callLength = record.call.length;
    Trim(&call, &callLength);
    if (callLength == 0) return "no CALL";
    Band band = record.band.present ? AdifBand(record.band.bytes, record.band.length) : Band::unknown;
    if (band == Band::unknown && record.freq.present) band = AdifFrequencyBand(record.freq.bytes, record.freq.length);
    if (band == Band::unknown) band = fallback;
    if (band == Band::unknown) return "no BAND or FREQ in a band";

    LoggedQso q{};
    q.callKey = CallKey(call, callLength);
    q.band = band;
    q.confirmed =
        IsConfirmation(record.qslRcvd) || IsConfirmation(record.lotwQslRcvd) || IsConfirmation(record.eqslQslRcvd);
    AddSquare(record.gridsquare.bytes, record.gridsquare.length, &q);
    const char* p = record.vuccGrids.bytes;
    const char* end = p + record.vuccGrids.length;
    while (p < end) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
        const char* stop = comma ? comma : end;
        const char* square = p;
        size_t n = static_cast<size_t>(stop - p);
        Trim(&square, &n);
        AddSquare(square, n, &q);
        p = comma ? comma + 1 : end;
    }
    PlaceQso(record, call, callLength, &q);
    *qso = q;
    return nullptr;
}

}  // namespace kelvora
