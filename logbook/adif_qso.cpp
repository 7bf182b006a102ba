// An ADIF record read as a QSO: each field the program uses read as the
// value it stands for, a field that holds none counted as missing.
#include "adif_qso.h"

#include <cstring>

#include "countries.h"
#include "maidenhead.h"
#include "text_format.h"

namespace kelvora {

namespace {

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

// The whole number 0 to `max` a field holds (spaces around it allowed), or
// -1 when it is missing or holds anything else.
template <size_t N>
int FieldNumber(const AdifValue<N>& value, int max) {
    const char* p = value.bytes;
    size_t n = value.length;
    TrimBlanks(&p, &n);
    if (!value.present || n == 0 || n > 4) return -1;
    const int number = Digits(p, n);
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
    TrimBlanks(&cont, &contLength);
    uint8_t continent = record.cont.present ? ContinentOf(cont, contLength) : uint8_t{kNoContinent};
    CountryInfo info{};
    const bool placed = (dxcc < 0 || zone < 0 || continent == kNoContinent) && LookupCountry(call, callLength, &info);
    q->dxcc = static_cast<uint16_t>(dxcc >= 0 ? dxcc : placed ? info.dxcc : 0);
    q->cqZone = static_cast<uint8_t>(zone > 0 ? zone : placed ? info.cqZone : 0);
    if (continent == kNoContinent && placed) continent = ContinentOf(info.continent, 2);
    q->continent = continent;
}

}  // namespace

int64_t AdifStartMinute(const char* date, size_t dateLength, const char* time, size_t timeLength) {
    TrimBlanks(&date, &dateLength);
    TrimBlanks(&time, &timeLength);
    if (dateLength != 8 || (timeLength != 4 && timeLength != 6)) return -1;
    const int year = Digits(date, 4), month = Digits(date + 4, 2), day = Digits(date + 6, 2);
    const int hour = Digits(time, 2), minute = Digits(time + 2, 2);
    const int second = timeLength == 6 ? Digits(time + 4, 2) : 0;
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || second > 59) return -1;
    return MinuteOf(year, month, day, hour, minute);
}

Band AdifFrequencyBand(const char* text, size_t length) {
    TrimBlanks(&text, &length);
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
    TrimBlanks(&call, &callLength);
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
        TrimBlanks(&square, &n);
        AddSquare(square, n, &q);
        p = comma ? comma + 1 : end;
    }
    const char* mode = record.mode.bytes;
    size_t modeLength = record.mode.length;
    const char* submode = record.submode.bytes;
    size_t submodeLength = record.submode.length;
    TrimBlanks(&submode, &submodeLength);
    if (submodeLength > 0) mode = submode, modeLength = submodeLength;
    const int64_t start =
        AdifStartMinute(record.qsoDate.bytes, record.qsoDate.length, record.timeOn.bytes, record.timeOn.length);
    q.key = QsoKey(q.callKey, band, mode, modeLength, start);
    PlaceQso(record, call, callLength, &q);
    *qso = q;
    return nullptr;
}

}  // namespace kelvora
