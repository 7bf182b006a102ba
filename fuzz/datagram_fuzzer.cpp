// Fuzz target for the datagram path: one input is one UDP payload as the
// receiver would get it. It goes through HandleDatagram (header checks,
// ReadDecode, AnalyzeMessage) into the square table, whose clock is moved by
// hand; the main thread's tick (ExpireSquares) and the feed's building of the
// placemarks run now and then on the same table, as in the program.
//
// The table is kept from one input to the next, so the fuzzer reaches full
// tables, long calls texts and squares built up by many decodes; it is reset
// every few thousand inputs and whenever it is full.
//
// Besides the sanitizers' findings, these rules hold for every input:
//  - no byte of intakeReceiver.datagrams[0] after the received ones is touched, except
//    the one right after them (the text's terminator): the rest is poisoned;
//  - udpMessageCount counts exactly the datagrams with a valid header
//    (12 bytes or more, WSJT-X's magic number, schema 2 or 3);
//  - decodeCount and gridReportCount grow by at most one, and only for a
//    Decode (message type 2) or a WSPRDecode (type 10) with a valid header; a
//    grid report needs a decode;
//  - the log's live QSOs grow only for a QSO Logged (type 5, by at most one)
//    or a Logged ADIF (type 12), and never for anything else;
//    a well-formed Decode (one input in 16 is sent as the text of one) is
//    always counted;
//  - when memory cannot be had (one input in 16 runs with an allocator that
//    fails every other request), the table only loses the new square or call;
//  - the table keeps its shape, its bands included, and every placemark its
//    rules (CheckTableAndPlacemarks), and RefreshByCall restamps exactly the
//    squares whose calls text holds the call;
//  - the instance table changes only for a Status (type 1) or a Close
//    (type 6) with a valid header, a Status by at most one new record and a
//    Close by at most one fewer, and it keeps its shape (CheckInstances).
//    The dictionary's Ids and the real Status seeds let updates, eviction
//    and Close meet Ids the table holds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "activity_state.h"
#include "datagram_builder.h"
#include "fuzz_support.h"
#include "instance_table.h"
#include "kml_document.h"
#include "logged_adif.h"
#include "logged_reader.h"
#include "platform.h"
#include "receiver.h"
#include "square_table.h"
#include "status_reader.h"
#include "worked_table.h"
#include "wspr_reader.h"

using namespace kelvora;
using kelvora::fuzz::fakeNow;

namespace {

constexpr uint32_t kTickStepMs = 1009;   // per input: about 900 inputs make the 15 minutes
constexpr unsigned kTickEvery = 8;       // inputs between two runs of the main thread's tick
constexpr unsigned kDocumentEvery = 16;  // inputs between two builds of every placemark
constexpr unsigned kResetEvery = 4096;   // inputs between two resets of the table

unsigned inputCount = 0;
unsigned allocations = 0;

void* FailingAllocate(size_t bytes) { return (++allocations & 1) ? nullptr : kDefaultSquareTableHooks.allocate(bytes); }

// The header word at `offset`, read with the receiver's own reader.
uint32_t HeaderWord(const uint8_t* data, size_t offset) {
    const uint8_t* at = data + offset;
    return ReadBigEndian32(&at);
}

// A query for RefreshByCall taken from the table itself: part of the calls
// text of one square, chosen by `seed`, so that the query often matches, and
// sometimes spans a space or only part of a call.
void QueryFromTable(uint32_t seed, char* query, size_t capacity) {
    query[0] = '\0';
    LockEnter(&activity.lock);
    if (activity.squareCount > 0) {
        const char* calls = activity.squares[seed % static_cast<uint32_t>(activity.squareCount)]->calls;
        size_t length = std::strlen(calls);
        size_t start = (seed >> 8) % length;
        size_t take = 1 + (seed >> 20) % 12;
        if (take > length - start) take = length - start;
        if (take > capacity - 1) take = capacity - 1;
        std::memcpy(query, calls + start, take);
        query[take] = '\0';
    }
    LockLeave(&activity.lock);
}

// At most kMaxInstances records, each with terminated texts that fit, the
// length of its Id, the band of its dial, and no Id twice.
void CheckInstances() {
    KELVORA_FUZZ_CHECK(instanceTable.count >= 0 && instanceTable.count <= kMaxInstances, "instance count %d",
                       instanceTable.count);
    for (int i = 0; i < instanceTable.count; ++i) {
        const InstanceRecord& r = instanceTable.records[i];
        KELVORA_FUZZ_CHECK(std::memchr(r.id, 0, sizeof r.id) && std::memchr(r.mode, 0, sizeof r.mode) &&
                               std::memchr(r.call, 0, sizeof r.call) && std::memchr(r.grid, 0, sizeof r.grid) &&
                               std::memchr(r.dxCall, 0, sizeof r.dxCall) && std::memchr(r.dxGrid, 0, sizeof r.dxGrid),
                           "instance %d has an unterminated text", i);
        KELVORA_FUZZ_CHECK(std::strlen(r.id) == r.idLength, "instance %d: Id of %zu bytes, idLength %zu", i,
                           std::strlen(r.id), r.idLength);
        KELVORA_FUZZ_CHECK(r.band == BandOf(r.dialHz), "instance %d: band %d for %llu Hz", i, static_cast<int>(r.band),
                           static_cast<unsigned long long>(r.dialHz));
        for (int j = 0; j < i; ++j) {
            KELVORA_FUZZ_CHECK(std::strcmp(instanceTable.records[j].id, r.id) != 0, "Id \"%s\" held twice", r.id);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartTable();
    loggedAdifReader = ReadLoggedAdif;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    ++inputCount;
    fakeNow += kTickStepMs;

    // Out of memory for one input in 16, picked by its length so that the
    // input alone decides.
    const bool starved = inputSize % 16 == 5;
    // Another one in 16 is taken as a message text and sent in a well-formed
    // Decode, so that texts of every length and byte reach the analysis
    // without the fuzzer having to keep the Decode's length fields right.
    const bool asText = inputSize % 16 == 11;
    std::vector<uint8_t> wrapped;
    if (asText) wrapped = test::DecodeDatagram(std::string(reinterpret_cast<const char*>(input), inputSize));
    const uint8_t* const data = asText ? wrapped.data() : input;
    const size_t size = asText ? wrapped.size() : inputSize;

    // The receiver asks for one byte less than the buffer; a longer datagram
    // would be cut to that by the system.
    const size_t length = size < kDatagramCapacity - 1 ? size : kDatagramCapacity - 1;
    uint8_t* const buffer = intakeReceiver.datagrams[0];
    std::memcpy(buffer, data, length);
    buffer[length] = 0xA5;  // the spare byte holds whatever the last datagram left
    fuzz::Poison(buffer + length + 1, buffer + kDatagramCapacity);

    const bool validHeader = length >= static_cast<size_t>(kHeaderBytes) && HeaderWord(data, 0) == kWsjtxMagic &&
                             (HeaderWord(data, 4) == 2 || HeaderWord(data, 4) == 3);
    const bool decode = validHeader && HeaderWord(data, 8) == kMessageTypeDecode;
    const bool status = validHeader && HeaderWord(data, 8) == kMessageTypeStatus;
    const bool close = validHeader && HeaderWord(data, 8) == kMessageTypeClose;
    const bool spot = validHeader && HeaderWord(data, 8) == kMessageTypeWsprDecode;
    const bool qsoLogged = validHeader && HeaderWord(data, 8) == kMessageTypeQsoLogged;
    const bool loggedAdif = validHeader && HeaderWord(data, 8) == kMessageTypeLoggedAdif;
    const uint32_t liveBefore = workedTable.liveQsos + workedTable.liveSkipped;
    static InstanceTable instancesBefore;  // copied bytewise, so that padding compares too
    std::memcpy(&instancesBefore, &instanceTable, sizeof instanceTable);
    const uint32_t udpBefore = activity.udpMessageCount.load();
    const uint32_t decodesBefore = activity.decodeCount.load();
    const uint32_t reportsBefore = activity.gridReportCount.load();
    const int32_t squaresBefore = activity.squareCount;

    if (starved) squareTableHooks.allocate = FailingAllocate;
    HandleDatagram(intakeReceiver.datagrams[0], static_cast<int>(length));
    squareTableHooks.allocate = kDefaultSquareTableHooks.allocate;

    fuzz::Unpoison(buffer + length + 1, buffer + kDatagramCapacity);

    const uint32_t udp = activity.udpMessageCount.load() - udpBefore;
    const uint32_t decodes = activity.decodeCount.load() - decodesBefore;
    const uint32_t reports = activity.gridReportCount.load() - reportsBefore;
    KELVORA_FUZZ_CHECK(udp == (validHeader ? 1u : 0u), "udpMessageCount grew by %u, valid header %d", udp, validHeader);
    KELVORA_FUZZ_CHECK(decodes <= (decode || spot ? 1u : 0u), "decodeCount grew by %u, Decode %d, WSPRDecode %d",
                       decodes, decode, spot);
    const uint32_t live = workedTable.liveQsos + workedTable.liveSkipped - liveBefore;
    KELVORA_FUZZ_CHECK(loggedAdif || live <= (qsoLogged ? 1u : 0u), "live QSOs grew by %u for type %u", live,
                       validHeader ? HeaderWord(data, 8) : 0u);
    KELVORA_FUZZ_CHECK(!asText || length < size || decodes == 1, "a well-formed Decode was not counted");
    KELVORA_FUZZ_CHECK(reports <= decodes, "gridReportCount grew by %u, decodeCount by %u", reports, decodes);
    KELVORA_FUZZ_CHECK(activity.squareCount - squaresBefore <= static_cast<int32_t>(reports),
                       "squares grew from %d to %d with %u reports", squaresBefore, activity.squareCount, reports);
    if (!status && !close) {
        // Any datagram marks its instance heard (NoteHeard): the record's
        // lastDatagram may move to this tick; nothing else of the table may.
        for (int i = 0; i < instancesBefore.count && i < kMaxInstances; ++i) {
            const uint32_t heard = instanceTable.records[i].lastDatagram;
            KELVORA_FUZZ_CHECK(heard == instancesBefore.records[i].lastDatagram || heard == fakeNow,
                               "instance %d heard at %u, not at this tick %u", i, heard, fakeNow);
            instancesBefore.records[i].lastDatagram = heard;
        }
        KELVORA_FUZZ_CHECK(std::memcmp(&instancesBefore, &instanceTable, sizeof instanceTable) == 0,
                           "the instance table changed for a datagram that is neither Status nor Close");
    }
    const int32_t instanceGrowth = instanceTable.count - instancesBefore.count;
    KELVORA_FUZZ_CHECK(instanceGrowth <= (status ? 1 : 0) && instanceGrowth >= (close ? -1 : 0),
                       "instances went from %d to %d for a Status %d, a Close %d", instancesBefore.count,
                       instanceTable.count, status, close);
    CheckInstances();

    if (inputCount % kTickEvery == 0) {
        // The main thread's tick, as StatusTick does it.
        LockEnter(&activity.lock);
        ExpireSquares(fakeNow);
        LockLeave(&activity.lock);
    }
    if (inputCount % kDocumentEvery == 0) {
        char query[16];
        QueryFromTable(static_cast<uint32_t>(inputCount * 2654435761u) ^ static_cast<uint32_t>(size), query,
                       sizeof query);
        fuzz::CheckRefreshByCall(query);
        LockEnter(&activity.lock);
        BuildDocument(fakeNow);
        fuzz::CheckTableAndPlacemarks(fakeNow);
        LockLeave(&activity.lock);
    }
    if (inputCount % kResetEvery == 0 || activity.squareCount == kMaxSquares) {
        ResetSquares();
        ResetWorkedTable();
    }
    return 0;
}
