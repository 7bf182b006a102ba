// The readers of QSO Logged and Logged ADIF.
#include "logged_reader.h"

#include "body_cursor.h"
#include "countries.h"
#include "diagnostics.h"
#include "instance_table.h"
#include "worked_table.h"

namespace kelvora {

LoggedAdifReader loggedAdifReader = nullptr;

namespace {

// Qt's kinds of time (Qt::TimeSpec) as QDataStream writes a QDateTime after
// its date and time: an offset from UTC adds its seconds, a time zone its
// name. WSJT-X writes UTC (1).
constexpr uint8_t kOffsetFromUtc = 2;
constexpr uint8_t kTimeZone = 3;

bool SkipDateTime(BodyCursor* c, const char* field) {
    uint8_t timeKind = 0;
    if (!c->Skip(8 + 4, field) || !c->Byte(field, &timeKind)) return false;
    if (timeKind == kOffsetFromUtc) return c->Skip(4, field);
    TextSpan zone{};
    if (timeKind == kTimeZone) return c->Text(field, &zone);
    return true;
}

// The band of a frequency when it lies in one; else the instance's (which
// may be unknown): a frequency off every band is more likely an audio offset
// alone than a dial.
Band BandOrInstance(uint64_t hz, TextSpan id) {
    Band band = BandOf(hz);
    if (band != Band::unknown && band != Band::other) return band;
    return InstanceBand(id);
}

}  // namespace

void ReadQsoLogged(const uint8_t* body, size_t bodyLength) {
    BodyCursor c{body, bodyLength, 0, nullptr};
    TextSpan id{}, call{}, grid{};
    uint64_t txHz = 0;
    if (!(c.Text("Id", &id) && SkipDateTime(&c, "Date & Time Off") && c.Text("DX call", &call) &&
          c.Text("DX grid", &grid) && c.Number64("Tx frequency", &txHz))) {
        Diagnostic("QSO Logged dropped: body of %u bytes too short for its %s\n", static_cast<unsigned>(bodyLength),
                   c.shortField);
        return;
    }
    while (call.length > 0 && call.bytes[call.length - 1] == ' ') --call.length;
    LoggedQso qso{};
    qso.callKey = CallKey(call.bytes, call.length);
    qso.band = BandOrInstance(txHz, id);
    if (qso.callKey == 0 || qso.band == Band::unknown) {
        Diagnostic("QSO Logged skipped: %s\n", qso.callKey == 0 ? "no DX call" : "no band");
        CountLiveSkipped();
        return;
    }
    CountryInfo country{};
    if (LookupCountry(call.bytes, call.length, &country)) {
        qso.dxcc = country.dxcc;
        qso.cqZone = country.cqZone;
        qso.continent = ContinentOf(country.continent, 2);
    }
    if (grid.length >= 4) {
        const char four[5] = {grid.bytes[0], grid.bytes[1], grid.bytes[2], grid.bytes[3], '\0'};
        int index = SquareIndex(four);
        if (index >= 0) qso.squares[qso.squareCount++] = static_cast<int16_t>(index);
    }
    PrintLoggedQso(qso, call.bytes, call.length);
    MarkLiveQso(qso);
}

void ReadLoggedAdifMessage(const uint8_t* body, size_t bodyLength) {
    BodyCursor c{body, bodyLength, 0, nullptr};
    TextSpan id{}, text{};
    if (!(c.Text("Id", &id) && c.Text("ADIF text", &text))) {
        Diagnostic("Logged ADIF dropped: body of %u bytes too short for its %s\n", static_cast<unsigned>(bodyLength),
                   c.shortField);
        return;
    }
    if (loggedAdifReader) loggedAdifReader(text.bytes, text.length, InstanceBand(id));
}

}  // namespace kelvora
