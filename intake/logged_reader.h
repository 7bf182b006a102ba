// The readers of the QSOs WSJT-X reports as logged: QSO Logged (message type
// 5) and Logged ADIF (type 12), each sent once the operator presses OK in
// WSJT-X's Log QSO dialog, the QSO Logged first. Layouts from WSJT-X's
// NetworkMessage.hpp; schema 2 and 3 send them alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bands.h"

namespace kelvora {

constexpr uint32_t kMessageTypeQsoLogged = 5;
constexpr uint32_t kMessageTypeLoggedAdif = 12;

// Walks the QSO Logged body of `bodyLength` bytes at `body` (the bytes after
// the 12-byte header): Id (string), Date & Time Off (a QDateTime: Julian day
// 8 bytes, ms of the day 4, its kind of time 1, then a 4-byte offset for kind 2 or a
// time zone's string for kind 3), DX call, DX grid (strings), Tx frequency
// (8 bytes, Hz: the dial plus the audio offset), then Mode, Report sent,
// Report received, Tx power, Comments, Name (strings) and Date & Time On (a
// QDateTime). What follows (what newer versions add) is not read. The QSO's
// band is that of the Tx frequency when it lies in a band, else that of the
// instance's last Status; its square the DX grid's first four characters
// when they are one; its DXCC entity, CQ zone and continent the DX call's
// (LookupCountry); its key (QsoKey) its call, band, Mode and the minute
// of Date & Time On, the same as its Logged ADIF's record and the record
// WSJT-X writes into wsjtx_log.adi give, so that the three count one QSO (a
// body that ends before Date & Time On gives a QSO without a key). The QSO
// is marked worked at once (MarkLiveQso), with the line kLoggedQsoLine when
// it is one not met before. A body that ends inside one of the fields up to
// Tx frequency is dropped with "QSO Logged dropped: body of %u bytes too
// short for its %s\n"; one without a DX call or a band is counted as
// skipped with "QSO Logged skipped: %s\n" ("no DX call", "no band"). Reads
// nothing outside the body. Runs on the receiver thread.
void ReadQsoLogged(const uint8_t* body, size_t bodyLength);

// Walks the Logged ADIF body: Id (string), ADIF text (string), and hands the
// text with the band of the instance's last Status to `loggedAdifReader`. A
// body that ends inside either is dropped with "Logged ADIF dropped: body of
// %u bytes too short for its %s\n". Runs on the receiver thread.
void ReadLoggedAdifMessage(const uint8_t* body, size_t bodyLength);

// Where the Logged ADIF's text goes: the ADIF reader of the log, which the
// program hands the intake at start-up (the intake does not know ADIF).
// `text` is `length` bytes, not terminated, valid during the call. Null:
// the text is dropped.
using LoggedAdifReader = void (*)(const char* text, size_t length, Band fallback);
extern LoggedAdifReader loggedAdifReader;

}  // namespace kelvora
