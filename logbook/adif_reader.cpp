// The ADIF reader: one state machine over the bytes, a piece at a time.
// Between fields it looks for the next '<' with memchr; a tag's name, LENGTH
// and TYPE are read byte by byte in the state they belong to, each state
// taking all the bytes it can before it hands on; a value is copied (its
// kept part) or passed over by its length.
#include "adif_reader.h"

#include <cstring>

#include "text_format.h"

namespace kelvora {

namespace {

// The fields the reader keeps, by `kept` number, with their names in small
// letters.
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
    kMode,
    kSubmode,
    kQsoDate,
    kTimeOn,
    kKeptCount
};
struct KeptName {
    const char* name;
    uint32_t length;
};
constexpr KeptName kKeptNames[kKeptCount] = {
    {"call", 4},           {"gridsquare", 10},    {"vucc_grids", 10}, {"band", 4},    {"freq", 4},     {"qsl_rcvd", 8},
    {"lotw_qsl_rcvd", 13}, {"eqsl_qsl_rcvd", 13}, {"mode", 4},        {"submode", 7}, {"qso_date", 8}, {"time_on", 7},
};

// A tag's name longer than this is no ADIF field (the longest defined names
// are some 25 characters; application fields a few more), so the '<' is
// taken as junk.
constexpr uint32_t kMaxNameBytes = 64;
constexpr uint32_t kMaxTypeBytes = 8;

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

// One kept value of a record, whatever its capacity.
struct ValueRef {
    char* bytes;
    uint32_t* length;
    bool* present;
    uint32_t capacity;
};

template <size_t N>
ValueRef Ref(AdifValue<N>* v) {
    return {v->bytes, &v->length, &v->present, static_cast<uint32_t>(N)};
}

ValueRef KeptValue(AdifRecord* r, int8_t kept) {
    switch (kept) {
    case kCall:
        return Ref(&r->call);
    case kGridsquare:
        return Ref(&r->gridsquare);
    case kVuccGrids:
        return Ref(&r->vuccGrids);
    case kBand:
        return Ref(&r->band);
    case kFreq:
        return Ref(&r->freq);
    case kQslRcvd:
        return Ref(&r->qslRcvd);
    case kLotwQslRcvd:
        return Ref(&r->lotwQslRcvd);
    case kEqslQslRcvd:
        return Ref(&r->eqslQslRcvd);
    case kMode:
        return Ref(&r->mode);
    case kSubmode:
        return Ref(&r->submode);
    case kQsoDate:
        return Ref(&r->qsoDate);
    default:
        return Ref(&r->timeOn);
    }
}

// The kept field a name (in small letters, `length` bytes) is, or kNone.
int8_t KeptOf(const char* name, uint32_t length) {
    for (int8_t k = 0; k < kKeptCount; ++k) {
        if (kKeptNames[k].length == length && std::memcmp(kKeptNames[k].name, name, length) == 0) return k;
    }
    return kNone;
}

// What an empty record holds, field by field (this runs for every record).
void ResetRecord(AdifRecord* record) {
    for (int8_t k = 0; k < kKeptCount; ++k) {
        ValueRef v = KeptValue(record, k);
        v.bytes[0] = '\0';
        *v.length = 0;
        *v.present = false;
    }
    record->fields = 0;
    record->problem = AdifProblem::none;
    record->start = 0;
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

// A tag without a length: <EOR> ends the record, <EOH> the header (what was
// read before it is the header's, not a record's); any other is junk.
void EndTag(AdifReader* r) {
    if (r->nameLength != 3) return;
    if (std::memcmp(r->name, "eor", 3) == 0) {
        if (r->record.fields > 0) r->sink(r->context, r->record);
        ResetRecord(&r->record);
    } else if (std::memcmp(r->name, "eoh", 3) == 0) {
        r->headerEnded = true;
        ResetRecord(&r->record);
    }
}

// The '>' of a field tag has been taken (r->offset is just past it): its
// value of r->length bytes follows.
void StartValue(AdifReader* r) {
    r->state = AdifState::text;
    if (r->tooLarge) return Problem(r, AdifProblem::lengthTooLarge);
    // Known to run past the end: skipped now, so that reading resumes right
    // after the tag and the records behind it are kept.
    if (r->total != 0 && r->offset <= r->total && r->length > r->total - r->offset) {
        return Problem(r, AdifProblem::valuePastEnd);
    }
    OpenField(r);
    r->kept = r->nameLength <= sizeof r->name ? KeptOf(r->name, r->nameLength) : static_cast<int8_t>(kNone);
    if (r->kept != kNone) {
        ValueRef v = KeptValue(&r->record, r->kept);
        v.bytes[0] = '\0';
        *v.length = 0;
        *v.present = true;
    }
    r->remaining = r->length;
    if (r->remaining != 0) r->state = AdifState::value;
}

// A byte that ends a name, LENGTH or TYPE without making the tag: the tag
// is junk, and reading goes on in the text. A '<' there may begin the real
// tag, so it is left to be read again; any other byte is taken.
const uint8_t* Junk(AdifReader* r, const uint8_t* p) {
    r->state = AdifState::text;
    return *p == '<' ? p : p + 1;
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
    ResetRecord(&reader->record);
}

void AdifFeed(AdifReader* r, const uint8_t* bytes, size_t length) {
    const uint64_t base = r->offset;  // the input's offset of bytes[0]
    const uint8_t* p = bytes;
    const uint8_t* const end = bytes + length;
    while (p < end) {
        switch (r->state) {
        case AdifState::text: {
            // Mostly a space or a line's end stands between fields.
            const uint8_t* open =
                *p == '<' ? p : static_cast<const uint8_t*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
            if (!open) {
                p = end;
                break;
            }
            r->tagStart = base + static_cast<uint64_t>(open - bytes);
            r->nameLength = 0;
            r->state = AdifState::name;
            p = open + 1;
            break;
        }
        case AdifState::name:
            for (; p < end && IsNameByte(*p) && r->nameLength < kMaxNameBytes; ++p, ++r->nameLength) {
                if (r->nameLength < sizeof r->name) r->name[r->nameLength] = AsciiLower(static_cast<char>(*p));
            }
            if (p == end) break;
            if (*p == ':' && r->nameLength > 0) {
                ++p;
                r->state = AdifState::length;
                r->length = 0;
                r->digits = 0;
                r->tooLarge = false;
            } else if (*p == '>' && r->nameLength > 0) {
                ++p;
                r->offset = base + static_cast<uint64_t>(p - bytes);  // as the sink sees it
                r->state = AdifState::text;
                EndTag(r);
            } else {
                p = Junk(r, p);
            }
            break;
        case AdifState::length:
            for (; p < end && *p >= '0' && *p <= '9'; ++p, ++r->digits) {
                r->length = r->length * 10 + static_cast<uint64_t>(*p - '0');
                // Once past the bound the value no longer matters, and
                // holding it there keeps any number of digits from wrapping.
                if (r->length > kMaxAdifValueBytes) {
                    r->tooLarge = true;
                    r->length = kMaxAdifValueBytes + 1;
                }
            }
            if (p == end) break;
            if (*p == ':' && r->digits > 0) {
                ++p;
                r->state = AdifState::type;
                r->typeLength = 0;
            } else if (*p == '>' && r->digits > 0) {
                ++p;
                r->offset = base + static_cast<uint64_t>(p - bytes);
                StartValue(r);
            } else {
                // A name and a colon make a field; without a number its value
                // cannot be found, so its record is lost.
                Problem(r, AdifProblem::lengthNotNumber);
                p = Junk(r, p);
            }
            break;
        case AdifState::type:
            for (; p < end && IsNameByte(*p) && r->typeLength < kMaxTypeBytes; ++p) ++r->typeLength;
            if (p == end) break;
            if (*p == '>' && r->typeLength > 0) {
                ++p;
                r->offset = base + static_cast<uint64_t>(p - bytes);
                StartValue(r);
            } else {
                Problem(r, AdifProblem::badTag);
                p = Junk(r, p);
            }
            break;
        case AdifState::value: {
            const size_t n = static_cast<size_t>(end - p) < r->remaining ? static_cast<size_t>(end - p)
                                                                         : static_cast<size_t>(r->remaining);
            if (r->kept != kNone) {
                ValueRef v = KeptValue(&r->record, r->kept);
                const size_t room = v.capacity - 1 - *v.length;
                const size_t keep = n < room ? n : room;
                std::memcpy(v.bytes + *v.length, p, keep);
                *v.length += static_cast<uint32_t>(keep);
                v.bytes[*v.length] = '\0';
            }
            p += n;
            r->remaining -= n;
            if (r->remaining == 0) r->state = AdifState::text;
            break;
        }
        }
    }
    r->offset = base + length;
}

void AdifFinish(AdifReader* r) {
    if (r->state == AdifState::value) {
        if (r->record.problem == AdifProblem::none) r->record.problem = AdifProblem::valuePastEnd;
    }
    if (r->record.fields > 0) {
        if (r->record.problem == AdifProblem::none) r->record.problem = AdifProblem::noEndOfRecord;
        r->sink(r->context, r->record);
    }
    ResetRecord(&r->record);
    r->state = AdifState::text;
}

bool AdifBetweenRecords(const AdifReader* r) { return r->state == AdifState::text && r->record.fields == 0; }

namespace {

// `text` without the spaces around it.
void Trim(const char** text, size_t* length) {
    while (*length > 0 && (**text == ' ' || **text == '\t')) {
        ++*text;
        --*length;
    }
    while (*length > 0 && ((*text)[*length - 1] == ' ' || (*text)[*length - 1] == '\t')) --*length;
}

bool IsConfirmation(const AdifValue<4>& v) {
    const char c = AsciiLower(v.bytes[0]);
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

// The number the `count` digits at `text` write, or -1 when one is no digit.
int Digits(const char* text, size_t count) {
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

int64_t AdifStartMinute(const char* date, size_t dateLength, const char* time, size_t timeLength) {
    Trim(&date, &dateLength);
    Trim(&time, &timeLength);
    if (dateLength != 8 || (timeLength != 4 && timeLength != 6)) return -1;
    const int year = Digits(date, 4), month = Digits(date + 4, 2), day = Digits(date + 6, 2);
    const int hour = Digits(time, 2), minute = Digits(time + 2, 2);
    const int second = timeLength == 6 ? Digits(time + 4, 2) : 0;
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || second > 59) return -1;
    return MinuteOf(year, month, day, hour, minute);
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
    Band band = record.band.present ? BandOfName(record.band.bytes, record.band.length) : Band::unknown;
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
    const char* mode = record.mode.bytes;
    size_t modeLength = record.mode.length;
    const char* submode = record.submode.bytes;
    size_t submodeLength = record.submode.length;
    Trim(&submode, &submodeLength);
    if (submodeLength > 0) mode = submode, modeLength = submodeLength;
    const int64_t start =
        AdifStartMinute(record.qsoDate.bytes, record.qsoDate.length, record.timeOn.bytes, record.timeOn.length);
    q.key = QsoKey(q.callKey, band, mode, modeLength, start);
    *qso = q;
    return nullptr;
}

}  // namespace kelvora
