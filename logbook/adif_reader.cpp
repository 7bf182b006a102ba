// The ADIF reader: one state machine over the bytes, a piece at a time.
// Between fields it looks for the next '<' with memchr; a tag's name, LENGTH
// and TYPE are read byte by byte in the state they belong to, each state
// taking all the bytes it can before it hands on; a value is copied (its
// kept part) or passed over by its length.
#include "adif_reader.h"

#include <cstddef>
#include <cstring>

namespace kelvora {

namespace {

// The fields the reader keeps, by `kept` number.
enum Kept : int8_t {
    kNone = -1,
    kCall,
    kGrid,
    kVucc,
    kBand,
    kFreq,
    kQsl,
    kLotw,
    kEqsl,
    kMode,
    kSubmode,
    kDate,
    kTime,
    kDxcc,
    kCqz,
    kCont
};
constexpr int8_t kKeptCount = kCont + 1;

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

// Where each kept value lies in a record, by `kept` number, whatever its
// capacity.
struct KeptField {
    size_t bytes;    // offset of its bytes
    size_t length;   // of its length
    size_t present;  // of its present flag
    uint32_t capacity;
};
#define KELVORA_KEPT(field)                                                                                         \
    {                                                                                                               \
        offsetof(AdifRecord, field.bytes), offsetof(AdifRecord, field.length), offsetof(AdifRecord, field.present), \
            sizeof AdifRecord::field.bytes                                                                          \
    }
constexpr KeptField kKeptFields[kKeptCount] = {
    KELVORA_KEPT(call), KELVORA_KEPT(gridsquare), KELVORA_KEPT(vuccGrids),   KELVORA_KEPT(band),
    KELVORA_KEPT(freq), KELVORA_KEPT(qslRcvd),    KELVORA_KEPT(lotwQslRcvd), KELVORA_KEPT(eqslQslRcvd),
    KELVORA_KEPT(mode), KELVORA_KEPT(submode),    KELVORA_KEPT(qsoDate),     KELVORA_KEPT(timeOn),
    KELVORA_KEPT(dxcc), KELVORA_KEPT(cqz),        KELVORA_KEPT(cont),
};
#undef KELVORA_KEPT

struct ValueRef {
    char* bytes;
    uint32_t* length;
    bool* present;
    uint32_t capacity;
};

ValueRef KeptValue(AdifRecord* r, int8_t kept) {
    const KeptField& f = kKeptFields[kept];
    char* base = reinterpret_cast<char*>(r);
    return {base + f.bytes, reinterpret_cast<uint32_t*>(base + f.length), reinterpret_cast<bool*>(base + f.present),
            f.capacity};
}

// Whether the name at `name` (of the name's own length, in any case) is
// `lower`: a compare of a known length, which the compiler makes a word
// compare or two. A byte with 0x20 set is the small letter of a capital and
// no other byte of a name can give a letter or '_' (0x7F with it, DEL, is
// no name byte).
template <size_t N>
bool Is(const char* name, const char (&lower)[N]) {
    unsigned differ = 0;
    for (size_t i = 0; i + 1 < N; ++i) differ |= static_cast<unsigned char>((name[i] | 0x20) ^ (lower[i] | 0x20));
    return differ == 0;
}

// The kept field a name (in any case, `length` bytes) is, or kNone.
int8_t KeptOf(const char* name, uint32_t length) {
    switch (length) {
    case 3:
        return Is(name, "cqz") ? kCqz : kNone;
    case 4:
        return Is(name, "call")   ? kCall
               : Is(name, "band") ? kBand
               : Is(name, "freq") ? kFreq
               : Is(name, "mode") ? kMode
               : Is(name, "dxcc") ? kDxcc
               : Is(name, "cont") ? kCont
                                  : kNone;
    case 7:
        return Is(name, "time_on") ? kTime : Is(name, "submode") ? kSubmode : kNone;
    case 8:
        return Is(name, "qso_date") ? kDate : Is(name, "qsl_rcvd") ? kQsl : kNone;
    case 10:
        return Is(name, "gridsquare") ? kGrid : Is(name, "vucc_grids") ? kVucc : kNone;
    case 13:
        return Is(name, "lotw_qsl_rcvd") ? kLotw : Is(name, "eqsl_qsl_rcvd") ? kEqsl : kNone;
    default:
        return kNone;
    }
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
void EndTag(AdifReader* r, const char* name) {
    if (r->nameLength != 3) return;
    if (Is(name, "eor")) {
        if (r->record.fields > 0) r->sink(r->context, r->record);
        ResetRecord(&r->record);
    } else if (Is(name, "eoh")) {
        r->headerEnded = true;
        ResetRecord(&r->record);
    }
}

// The '>' of a field tag has been taken, `offset` the input's offset just
// past it: its value of r->length bytes follows. Returns the state its first
// byte is in.
inline AdifState StartValue(AdifReader* r, uint64_t offset) {
    // Past the bound, or known to run past the end: skipped now, so that
    // reading resumes right after the tag and the records behind it are kept.
    if (r->tooLarge || (r->total != 0 && offset <= r->total && r->length > r->total - offset)) {
        r->kept = kNone;
        Problem(r, r->tooLarge ? AdifProblem::lengthTooLarge : AdifProblem::valuePastEnd);
        return AdifState::text;
    }
    OpenField(r);
    if (r->kept != kNone) {
        ValueRef v = KeptValue(&r->record, r->kept);
        v.bytes[0] = '\0';
        *v.length = 0;
        *v.present = true;
    }
    r->remaining = r->length;
    return r->remaining != 0 ? AdifState::value : AdifState::text;
}

// A byte that ends a name, LENGTH or TYPE without making the tag: the tag
// is junk, and reading goes on in the text. A '<' there may begin the real
// tag, so it is left to be read again; any other byte is taken.
const uint8_t* Junk(const uint8_t* p) { return *p == '<' ? p : p + 1; }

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
    AdifState state = r->state;  // a local, which the stores into the record cannot be taken to change
    while (p < end) {
        switch (state) {
        case AdifState::text: {
            // Mostly a space or a line's end stands between fields.
            const uint8_t* open = *p == '<' ? p
                                  : p + 1 < end && p[1] == '<'
                                      ? p + 1
                                      : static_cast<const uint8_t*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
            if (!open) {
                p = end;
                break;
            }
            r->tagStart = base + static_cast<uint64_t>(open - bytes);
            r->nameLength = 0;
            state = AdifState::name;
            p = open + 1;
            [[fallthrough]];  // each state goes on into the next one read, below it
        }
        case AdifState::name: {
            // A name read whole here is looked at where it stands; one that
            // goes on into the next piece has its first bytes kept.
            const uint32_t from = r->nameLength;
            uint32_t n = from;
            const uint8_t* const start = p;
            const uint8_t* const stop =
                static_cast<size_t>(end - p) > kMaxNameBytes - n ? p + (kMaxNameBytes - n) : end;
            while (p < stop && IsNameByte(*p)) ++p;
            n += static_cast<uint32_t>(p - start);
            const char* name = reinterpret_cast<const char*>(start);
            if (from != 0 || p == end) {
                if (from < sizeof r->name)
                    std::memcpy(r->name + from, start, (n < sizeof r->name ? n : sizeof r->name) - from);
                name = r->name;
            }
            r->nameLength = n;
            if (p == end) break;
            if (*p == ':' && n > 0) {
                ++p;
                state = AdifState::length;
                r->kept = KeptOf(name, n);
                r->length = 0;
                r->digits = 0;
                r->tooLarge = false;
            } else if (*p == '>' && n > 0) {
                ++p;
                r->offset = base + static_cast<uint64_t>(p - bytes);  // as the sink sees it
                state = AdifState::text;
                EndTag(r, name);
            } else {
                state = AdifState::text;
                p = Junk(p);
            }
            if (state != AdifState::length) break;
            [[fallthrough]];
        }
        case AdifState::length: {
            uint64_t value = r->length;
            uint32_t digits = r->digits;
            for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
                // Once past the bound the value no longer matters, and
                // holding it there keeps any number of digits from wrapping.
                value = value * 10 + static_cast<uint64_t>(*p - '0');
                if (value > kMaxAdifValueBytes) {
                    r->tooLarge = true;
                    value = kMaxAdifValueBytes + 1;
                }
            }
            r->length = value;
            r->digits = digits;
            if (p == end) break;
            if (*p == ':' && r->digits > 0) {
                ++p;
                state = AdifState::type;
                r->typeLength = 0;
            } else if (*p == '>' && r->digits > 0) {
                ++p;
                state = StartValue(r, base + static_cast<uint64_t>(p - bytes));
            } else {
                // A name and a colon make a field; without a number its value
                // cannot be found, so its record is lost.
                Problem(r, AdifProblem::lengthNotNumber);
                state = AdifState::text;
                p = Junk(p);
            }
            if (state != AdifState::value) break;
            [[fallthrough]];
        }
        case AdifState::value: {
            const size_t n = static_cast<size_t>(end - p) < r->remaining ? static_cast<size_t>(end - p)
                                                                         : static_cast<size_t>(r->remaining);
            if (r->kept != kNone && n > 0) {
                ValueRef v = KeptValue(&r->record, r->kept);
                const size_t room = v.capacity - 1 - *v.length;
                const size_t keep = n < room ? n : room;
                std::memcpy(v.bytes + *v.length, p, keep);
                *v.length += static_cast<uint32_t>(keep);
                v.bytes[*v.length] = '\0';
            }
            p += n;
            r->remaining -= n;
            if (r->remaining == 0) state = AdifState::text;
            break;
        }
        case AdifState::type:
            for (; p < end && IsNameByte(*p) && r->typeLength < kMaxTypeBytes; ++p) ++r->typeLength;
            if (p == end) break;
            if (*p == '>' && r->typeLength > 0) {
                ++p;
                state = StartValue(r, base + static_cast<uint64_t>(p - bytes));
            } else {
                Problem(r, AdifProblem::badTag);
                state = AdifState::text;
                p = Junk(p);
            }
            break;
        }
    }
    r->state = state;
    r->offset = base + length;
}

void AdifFinish(AdifReader* r) {
    if (r->state == AdifState::value && r->record.problem == AdifProblem::none) {
        r->record.problem = AdifProblem::valuePastEnd;
    }
    if (r->record.fields > 0) {
        if (r->record.problem == AdifProblem::none) r->record.problem = AdifProblem::noEndOfRecord;
        r->sink(r->context, r->record);
    }
    ResetRecord(&r->record);
    r->state = AdifState::text;
}

bool AdifBetweenRecords(const AdifReader* r) { return r->state == AdifState::text && r->record.fields == 0; }

}  // namespace kelvora
