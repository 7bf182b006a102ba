// The live Logged ADIF.
#include "logged_adif.h"

#include <cstdint>

#include "adif_qso.h"
#include "diagnostics.h"
#include "worked_table.h"

namespace kelvora {

namespace {

// Turns a block of ADIF text into live QSOs: ReadLoggedAdif feeds the reader, which hands each
// record to TakeLiveRecord, and a LiveContext on the stack carries the fallback band in and the
// record count out.
struct LiveContext {
    Band fallback;
    int records;
};

void TakeLiveRecord(void* context, const AdifRecord& record) {
    auto* c = static_cast<LiveContext*>(context);
    // Counted before conversion, so text whose only record is skipped does not also get the line
    // for no record.
    ++c->records;
    LoggedQso qso;
    if (const char* why = AdifRecordToQso(record, c->fallback, &qso)) {
        Diagnostic("Logged ADIF record skipped: %s\n", why);
        CountLiveSkipped();
        return;
    }
    // Spaces are trimmed for the printed line only, by moving pointer and length: " JA1ABC " goes
    // from 8 bytes to 6.
    const char* call = record.call.bytes;
    size_t length = record.call.length;
    while (length > 0 && *call == ' ') ++call, --length;
    while (length > 0 && call[length - 1] == ' ') --length;
    if (MarkLiveQso(qso)) PrintLoggedQso(qso, call, length);
}

}  // namespace

void ReadLoggedAdif(const char* text, size_t length, Band fallback) {
    LiveContext context{fallback, 0};
    AdifReader reader;
    AdifBegin(&reader, length, TakeLiveRecord, &context);
    AdifFeed(&reader, reinterpret_cast<const uint8_t*>(text), length);
    AdifFinish(&reader);
    if (context.records == 0) Diagnostic("Logged ADIF without a record\n");
}

}  // namespace kelvora
