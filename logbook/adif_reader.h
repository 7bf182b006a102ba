// The ADIF reader: a streaming parser of ADIF text (the format of WSJT-X's
// wsjtx_log.adi, of LoTW's and every logger's exports) that takes its input
// in pieces of any size and hands each record on with the few fields the
// program uses (adif_qso.h makes a QSO of it). Format from the ADIF
// specification (adif.org, 3.1): an optional header ended by <EOH>, then
// records of fields <NAME:LENGTH[:TYPE]>VALUE, each record ended by <EOR>;
// names in any case; the value is LENGTH bytes, whatever they are (no
// encoding is required of them); what stands between fields is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// Why a record cannot be used, as the reader found it.
enum class AdifProblem : uint8_t {
    none,
    lengthNotNumber,  // a field's LENGTH is missing or holds something other than digits
    lengthTooLarge,   // a field's LENGTH is above kMaxAdifValueBytes
    valuePastEnd,     // a field's value runs past the end of the input
    badTag,           // a field's TYPE is not well formed
    noEndOfRecord,    // the input ends inside a record, before its <EOR>
};

// The problem's text for a diagnostic line: "a field length that is not a
// number", ... A static text; never null.
const char* AdifProblemText(AdifProblem problem);

// A field value above this many bytes is taken as a broken length: the ADIF
// values of a QSO are calls, dates, reports and comments, far below it, and
// believing a damaged length of millions would swallow every record behind
// it. The record is skipped and reading goes on right after the field's tag.
constexpr uint64_t kMaxAdifValueBytes = 65535;

// The first bytes of a value (the rest is read and dropped) and how many of
// them are kept; zero-terminated.
template <size_t Capacity>
struct AdifValue {
    char bytes[Capacity];
    uint32_t length;  // bytes kept, below Capacity
    bool present;     // the record has this field (perhaps empty)
};

// What a record holds of the fields the program uses. A field that comes
// twice keeps its last value.
struct AdifRecord {
    AdifValue<64> call;        // CALL
    AdifValue<16> gridsquare;  // GRIDSQUARE: only its first four characters are used
    AdifValue<64> vuccGrids;   // VUCC_GRIDS: "FN42,FN43" or four squares
    AdifValue<16> band;        // BAND: "20m", "20M", "70cm" ...
    AdifValue<24> freq;        // FREQ, in MHz: "14.075500"
    AdifValue<4> qslRcvd;      // QSL_RCVD: Y or V when a card came
    AdifValue<4> lotwQslRcvd;  // LOTW_QSL_RCVD
    AdifValue<4> eqslQslRcvd;  // EQSL_QSL_RCVD
    AdifValue<16> mode;        // MODE: "FT8", "MFSK" ...
    AdifValue<16> submode;     // SUBMODE: "FT4" (of MFSK) ...
    AdifValue<12> qsoDate;     // QSO_DATE: the start's date, YYYYMMDD
    AdifValue<8> timeOn;       // TIME_ON: the start's time, HHMM or HHMMSS
    AdifValue<8> dxcc;         // DXCC: the ADIF entity number, "0" for none (maritime mobile)
    AdifValue<4> cqz;          // CQZ: the CQ zone
    AdifValue<4> cont;         // CONT: the continent, "AS", "EU", ...
    uint32_t fields;           // fields read, used or not (a field with a broken length too)
    AdifProblem problem;       // the first problem met in the record; none when it is whole
    uint64_t start;            // offset of the record's first field tag in the input
};

// Called with each record: at its <EOR> (the reader's `offset` then just
// past it), and by AdifFinish with one the input ended inside (its problem
// then set). The record is valid only during the call.
using AdifRecordSink = void (*)(void* context, const AdifRecord& record);

enum class AdifState : uint8_t { text, name, length, type, value };

// The reader's whole state: no allocation, a few hundred bytes, whatever the
// input. Fed in pieces, it gives exactly what one feeding of the whole input
// gives.
struct AdifReader {
    AdifRecordSink sink;  // where records go
    void* context;        // handed to `sink`
    uint64_t total;       // bytes the whole input holds; 0 when not known
    uint64_t offset;      // bytes taken so far
    AdifState state;      // where in the grammar the next byte falls
    uint64_t tagStart;    // offset of the '<' of the tag being read
    char name[16];        // the first bytes of a tag's name cut by the piece's end (those a kept name can have)
    uint32_t nameLength;  // bytes of the name read (may pass what `name` keeps)
    uint64_t length;      // the tag's LENGTH so far
    uint32_t digits;      // digits of LENGTH read
    bool tooLarge;        // LENGTH passed kMaxAdifValueBytes
    uint32_t typeLength;  // bytes of TYPE read
    uint64_t remaining;   // value bytes still to come
    int8_t kept;          // which field of `record` the tag's value goes to; -1 none
    AdifRecord record;    // the record being read
    bool headerEnded;     // an <EOH> was met
};

// Prepares `reader` for a new input of `total` bytes (0 when not known: a
// field running past the end is then only found by AdifFinish).
void AdifBegin(AdifReader* reader, uint64_t total, AdifRecordSink sink, void* context);

// Reads the next `length` bytes of the input; each record completed in them
// goes to the sink. Reads nothing outside them.
void AdifFeed(AdifReader* reader, const uint8_t* bytes, size_t length);

// The input has ended: a record still open goes to the sink with its problem
// (valuePastEnd when inside a value, else noEndOfRecord).
void AdifFinish(AdifReader* reader);

// True when the input so far ends between records: no field of a record
// read and none under way (only text after the last <EOR>).
bool AdifBetweenRecords(const AdifReader* reader);

}  // namespace kelvora
