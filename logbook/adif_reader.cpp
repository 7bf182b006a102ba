// The ADIF reader.
#include "adif_reader.h"

#include <cstring>

namespace kelvora {

namespace {

// Field names that the reader keeps, in small letters, by `kept` number.
enum Kept : int8_t { kNone = -1, kCall, kGridsquare, kVuccGrids, kBand, kFreq, kQslRcvd, kLotwQslRcvd, kEqslQslRcvd };
constexpr const char* kKeptNames[] = {"call", "gridsquare", "vucc_grids",    "band",
                                      "freq", "qsl_rcvd",   "lotw_qsl_rcvd", "eqsl_qsl_rcvd"};

// A tag's name longer than this is no ADIF field (the longest defined names
// are some 25 characters; application fields a few more), so the '<' is
// taken as junk.
constexpr uint32_t kMaxNameBytes = 64;
constexpr uint32_t kMaxTypeBytes = 8;

char Lower(unsigned char c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); }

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

// Eight bytes at a time: the high bit of each byte of `w` that is no name
// byte. Exact for the lowest such byte (a borrow can only mark bytes above a
// marked one), which is all that is asked of it. The bytes are taken in
// memory order, so the lowest is the first on the little-endian machines
// the program runs on.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the name scan takes bytes in little-endian order");
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
inline uint64_t Below(uint64_t w, uint64_t c) { return (w - kOnes * c) & ~w & kHighs; }
inline uint64_t Equal(uint64_t w, uint64_t c) { return Below(w ^ (kOnes * c), 1); }
// The excluded bytes in pairs that differ in one bit: ':' and '>' (0x3A,
// 0x3E), ',' and '<' (0x2C, 0x3C), '{' and DEL (0x7B, 0x7F); then '}'.
inline uint64_t NotNameBytes(uint64_t w) {
    return (w & kHighs) | Below(w, 0x21) | Equal(w | kOnes * 0x04, '>') | Equal(w | kOnes * 0x10, '<') |
           Equal(w | kOnes * 0x04, 0x7F) | Equal(w, '}');
}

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
    case 4:
        if (first == 'c') return is(kCall) ? kCall : kNone;
        if (first == 'b') return is(kBand) ? kBand : kNone;
        if (first == 'f') return is(kFreq) ? kFreq : kNone;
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

// The common case at the speed of a plain scan: a whole well-formed tag in
// the bytes at hand, "name>" or "name:digits>" or "name:digits:type>" with
// at most five digits, read in one go and taken as the byte-at-a-time states
// below would take it. Returns the bytes it took (0 when the tag is not of
// that form or not all there: the states then read it from its start).
size_t FastTag(AdifReader* r, const uint8_t* p, size_t n) {
    // The name, eight bytes at a time while eight are at hand.
    size_t k = 0;
    for (;;) {
        if (n - k < 8) {
            while (k < n && IsNameByte(p[k])) ++k;
            break;
        }
        uint64_t w;
        std::memcpy(&w, p + k, sizeof w);
        const uint64_t stop = NotNameBytes(w);
        if (stop != 0) {
            k += static_cast<size_t>(__builtin_ctzll(stop)) >> 3;
            break;
        }
        k += 8;
        if (k >= sizeof r->name) return 0;
    }
    if (k == 0 || k == n || k >= sizeof r->name) return 0;
    const size_t nameEnd = k;
    uint64_t value = 0;
    size_t digits = 0;
    if (p[k] == ':') {
        ++k;
        while (k < n && digits < 5 && p[k] >= '0' && p[k] <= '9') {
            value = value * 10 + static_cast<uint64_t>(p[k] - '0');
            ++digits;
            ++k;
        }
        if (digits == 0 || k == n) return 0;
        if (p[k] == ':') {
            size_t type = 0;
            ++k;
            while (k < n && type < kMaxTypeBytes && IsNameByte(p[k])) ++type, ++k;
            if (type == 0 || k == n) return 0;
        }
        if (p[k] != '>') return 0;
    } else if (p[k] != '>') {
        return 0;
    }
    // Kept names are matched in the input itself; only <EOR> and <EOH> are
    // copied, for EndTag.
    const bool endTag = nameEnd == 3;
    for (size_t j = 0; endTag && j < nameEnd; ++j) r->name[j] = Lower(p[j]);
    r->name[endTag ? nameEnd : 0] = '\0';
    r->nameLength = static_cast<uint32_t>(nameEnd);
    r->offset += k + 1;
    if (digits == 0) {
        EndTag(r);
        r->state = AdifState::text;
        return k + 1;
    }
    r->length = value;
    r->digits = static_cast<uint32_t>(digits);
    r->tooLarge = value > kMaxAdifValueBytes;
    StartValue(r, KeptName(reinterpret_cast<const char*>(p), nameEnd));
    ++k;
    // A value that is all there is taken at once too.
    if (r->state == AdifState::value && r->remaining <= n - k) {
        const size_t taken = static_cast<size_t>(r->remaining);
        if (r->kept != kNone) AppendKept(&r->record, r->kept, p + k, taken);
        r->offset += taken;
        r->remaining = 0;
        r->state = AdifState::text;
        k += taken;
    }
    return k;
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
    size_t i = 0;
    while (i < length) {
        switch (r->state) {
        case AdifState::text: {
            // Tag after tag while each is whole in the bytes at hand, without
            // going back through the states.
            while (i < length) {
                // Whatever stands between fields is skipped, a run at a time;
                // mostly it is one space or a line end, so the next two bytes
                // are looked at before the search.
                const void* open = bytes[i] == '<'                         ? bytes + i
                                   : i + 1 < length && bytes[i + 1] == '<' ? bytes + i + 1
                                                                           : std::memchr(bytes + i, '<', length - i);
                if (!open) {
                    r->offset += length - i;
                    i = length;
                    break;
                }
                size_t at = static_cast<size_t>(static_cast<const uint8_t*>(open) - bytes);
                r->offset += at - i + 1;
                r->tagStart = r->offset - 1;
                i = at + 1;
                r->state = AdifState::name;
                r->nameLength = 0;
                r->name[0] = '\0';
                const size_t taken = FastTag(r, bytes + i, length - i);
                i += taken;
                if (taken == 0 || r->state != AdifState::text) break;
            }
            break;
        }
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

struct AdifBandName {
    const char* name;
    Band band;
    size_t length;
    constexpr AdifBandName(const char* n, Band b) : name(n), band(b), length(0) {
        while (n[length] != '\0') ++length;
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
    for (const AdifBandName& b : kAdifBands) {
        const size_t n = b.length;
        if (n != length) continue;
        size_t k = 0;
        while (k < n && Lower(static_cast<unsigned char>(name[k])) == b.name[k]) ++k;
        if (k == n) return b.band;
    }
    return Band::unknown;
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
    *qso = q;
    return nullptr;
}

}  // namespace kelvora
