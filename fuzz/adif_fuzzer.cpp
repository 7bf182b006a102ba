// Fuzz target for the ADIF reader: one input is the whole text of a log
// file. It is read as the log reader reads a file (its size known) and as a
// Logged ADIF's text, fed whole and again in pieces cut where the input's
// first bytes say, and each record turned into a QSO and marked in a
// WorkedLog.
//
// Besides the sanitizers' findings (the input sits at the end of an
// exact-size heap block, so a read past it is caught), these rules hold:
//  - the pieces give exactly the records the whole gives, each with the
//    same fields kept and the same problem; and so does a byte at a time,
//    where every state is left and entered again at each byte, while the
//    whole goes from one state into the next within one feeding;
//  - every record starts inside the input, before where the next one does;
//    its kept texts are terminated and within their capacities;
//  - a record that makes a QSO has a call, a band, and at most four squares,
//    each a square; marking it sets its band on each of them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "adif_qso.h"
#include "fuzz_support.h"
#include "worked_table.h"

using namespace kelvora;

namespace {

WorkedLog* log = nullptr;

template <size_t N>
void CheckValue(const AdifValue<N>& v, const char* name) {
    KELVORA_FUZZ_CHECK(v.length < N && v.bytes[v.length] == '\0', "%s keeps %u bytes of %zu", name, v.length, N);
}

struct Seen {
    std::string records;  // each record's start, problem and kept fields
    uint64_t lastStart;
    uint64_t total;
    int count;
};

void Take(void* context, const AdifRecord& r) {
    auto* seen = static_cast<Seen*>(context);
    KELVORA_FUZZ_CHECK(r.fields > 0, "a record without fields");
    KELVORA_FUZZ_CHECK(r.start < seen->total, "a record at %llu of %llu bytes",
                       static_cast<unsigned long long>(r.start), static_cast<unsigned long long>(seen->total));
    KELVORA_FUZZ_CHECK(seen->count == 0 || r.start > seen->lastStart, "records out of order");
    seen->lastStart = r.start;
    ++seen->count;
    CheckValue(r.call, "CALL");
    CheckValue(r.gridsquare, "GRIDSQUARE");
    CheckValue(r.vuccGrids, "VUCC_GRIDS");
    CheckValue(r.band, "BAND");
    CheckValue(r.freq, "FREQ");
    CheckValue(r.mode, "MODE");
    CheckValue(r.submode, "SUBMODE");
    CheckValue(r.qsoDate, "QSO_DATE");
    CheckValue(r.timeOn, "TIME_ON");
    CheckValue(r.dxcc, "DXCC");
    CheckValue(r.cqz, "CQZ");
    CheckValue(r.cont, "CONT");
    seen->records +=
        std::to_string(r.start) + ":" + std::to_string(static_cast<int>(r.problem)) + ":" +
        std::string(r.call.bytes, r.call.length) + "|" + std::string(r.band.bytes, r.band.length) + "|" +
        std::string(r.gridsquare.bytes, r.gridsquare.length) + "|" +
        std::string(r.vuccGrids.bytes, r.vuccGrids.length) + "|" + std::string(r.freq.bytes, r.freq.length) + "|" +
        r.qslRcvd.bytes + r.lotwQslRcvd.bytes + r.eqslQslRcvd.bytes + "|" + std::string(r.mode.bytes, r.mode.length) +
        "|" + std::string(r.submode.bytes, r.submode.length) + "|" + std::string(r.qsoDate.bytes, r.qsoDate.length) +
        "|" + std::string(r.timeOn.bytes, r.timeOn.length) + "|" + std::string(r.dxcc.bytes, r.dxcc.length) + "|" +
        std::string(r.cqz.bytes, r.cqz.length) + "|" + std::string(r.cont.bytes, r.cont.length) + ";";
    LoggedQso qso;
    if (AdifRecordToQso(r, Band::unknown, &qso)) return;
    KELVORA_FUZZ_CHECK(qso.callKey != 0 && qso.band != Band::unknown, "a QSO without a call or band");
    KELVORA_FUZZ_CHECK(qso.squareCount >= 0 && qso.squareCount <= kMaxQsoSquares, "%d squares", qso.squareCount);
    WorkedLogAdd(log, qso);
    for (int i = 0; i < qso.squareCount; ++i) {
        KELVORA_FUZZ_CHECK(qso.squares[i] >= 0 && qso.squares[i] < kSquareCount, "square %d", qso.squares[i]);
        KELVORA_FUZZ_CHECK(log->squares[qso.squares[i]].worked & BandBit(qso.band), "a QSO's square not marked");
    }
}

Seen ReadInPieces(const uint8_t* bytes, size_t size, uint64_t total, size_t piece) {
    Seen seen{"", 0, size, 0};
    AdifReader reader;
    AdifBegin(&reader, total, Take, &seen);
    for (size_t at = 0; at < size;) {
        size_t n = size - at < piece ? size - at : piece;
        AdifFeed(&reader, bytes + at, n);
        at += n;
    }
    AdifFinish(&reader);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (!log) log = WorkedLogCreate();
    if (log->calls.count > 50000) {
        WorkedLogFree(log);
        log = WorkedLogCreate();
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[size > 0 ? size : 1]);
    uint8_t* bytes = block.get() + (size > 0 ? 0 : 1);
    if (size > 0) std::memcpy(bytes, input, size);

    const size_t piece = size > 0 ? 1 + input[0] % 61 : 1;
    for (uint64_t total : {static_cast<uint64_t>(size), uint64_t{0}}) {
        Seen whole = ReadInPieces(bytes, size, total, size > 0 ? size : 1);
        Seen pieces = ReadInPieces(bytes, size, total, piece);
        KELVORA_FUZZ_CHECK(whole.records == pieces.records, "pieces of %zu bytes read otherwise than the whole", piece);
        Seen bytewise = ReadInPieces(bytes, size, total, 1);
        KELVORA_FUZZ_CHECK(whole.records == bytewise.records, "a byte at a time read otherwise than the whole");
    }
    return 0;
}
