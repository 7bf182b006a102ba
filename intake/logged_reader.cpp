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

// Reads a QDateTime into *minute (MinuteOf: minutes from 0001-01-01 UTC),
// -1 when it is no date and time (Qt's null date, a day outside years 1 to 9999, a
// time of day past its end). An offset from UTC is taken off; a time zone's
// time, which only its name tells, is taken as UTC.
bool ReadDateTime(BodyCursor* c, const char* field, int64_t* minute) {
    uint64_t julianDay = 0;
    uint32_t ms = 0;
    uint8_t timeKind = 0;
    if (!c->Number64(field, &julianDay) || !c->Number32(field, &ms) || !c->Byte(field, &timeKind)) return false;
    uint32_t offset = 0;
    TextSpan zone{};
    if (timeKind == kOffsetFromUtc && !c->Number32(field, &offset)) return false;
    if (timeKind == kTimeZone && !c->Text(field, &zone)) return false;
    const auto day = static_cast<int64_t>(julianDay);
    *minute = -1;
    if (day < kJulianDayOfYearOne || day > kJulianDayOfYearOne + 3652058 || ms >= 86400000u) return true;
    *minute = (day - kJulianDayOfYearOne) * 1440 + ms / 60000 - static_cast<int32_t>(offset) / 60;
    if (*minute < 0) *minute = -1;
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
    TextSpan id{}, call{}, grid{}, mode{}, unused{};
    uint64_t txHz = 0;
    int64_t endMinute = -1;  // read past: a QSO is known by its start
    if (!(c.Text("Id", &id) && ReadDateTime(&c, "Date & Time Off", &endMinute) && c.Text("DX call", &call) &&
          c.Text("DX grid", &grid) && c.Number64("Tx frequency", &txHz))) {
        Diagnostic("QSO Logged dropped: body of %u bytes too short for its %s\n", static_cast<unsigned>(bodyLength),
                   c.shortField);
        return;
    }
    // The start, for the QSO's key; a body that ends before it (an older
    // WSJT-X) gives a QSO without one.
    int64_t startMinute = -1;
    if (!(c.Text("Mode", &mode) && c.Text("Report sent", &unused) && c.Text("Report received", &unused) &&
          c.Text("Tx power", &unused) && c.Text("Comments", &unused) && c.Text("Name", &unused) &&
          ReadDateTime(&c, "Date & Time On", &startMinute))) {
        startMinute = -1;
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
    qso.key = QsoKey(qso.callKey, qso.band, mode.bytes, mode.length, startMinute);
    if (MarkLiveQso(qso)) PrintLoggedQso(qso, call.bytes, call.length);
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
