// The reader of WSPRDecode (WSJT-X message type 10): one WSPR spot, whose
// call and grid come in fields of their own. Layout from WSJT-X's
// NetworkMessage.hpp; schema 2 and 3 send it alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

constexpr uint32_t kMessageTypeWsprDecode = 10;

// Walks the WSPRDecode body of `bodyLength` bytes at `body` (the bytes after
// the 12-byte header): Id (string), New (1 byte), Time (4), snr (4), Delta
// time (8), Frequency (8, Hz), Drift (4), Callsign, Grid (strings), Power
// (4, dBm); Off air, and anything after it, is not read. The spot counts in
// decodeCount and goes on as a Decode's call and grid do: with a grid, the
// line "%s from %s\n" (call, square), gridReportCount and ReportGrid; with
// none, RefreshByCall. Then, while a square holds the call, it is kept in
// the decode table as what the instance heard of the call last (KeepSpot):
// Mode "WSPR", its Time, snr and Delta time as received, and for its message
// the spot as WSJT-X's WSPR window shows it in its Call, Grid and dBm
// columns, which is also the WSPR message as sent: Callsign (a hashed one
// in its brackets), Grid when there is one, and Power, single spaces between
// ("W2KXY FN31 37", "<W2KXY> FN31PR 37", "PJ4/W2KQR 33"). A body that ends
// before Power's end, or a message that does not fit kDecodeMessageCapacity,
// keeps nothing there; the squares take the spot all the same. Its band is that of Frequency when it lies in a band
// (a live spot: the dial plus the audio offset), else that of the
// instance's last Status (a spot from a file opened in WSJT-X carries only
// the audio offset). A hashed call comes in angle brackets ("<W2KXY>") and
// is taken without them; one still unresolved ("<...>") is not used. The
// square is the Grid's first four characters (it may have six) when they are
// one, so a compound call without a grid ("PJ4/W2KQR") refreshes its call.
// The call is cut at its first space or zero byte. A body that ends inside
// one of the fields up to Grid is dropped with "WSPRDecode dropped: body of
// %u bytes too short for its %s\n" and not counted. Reads nothing outside
// the body. Runs on the receiver thread.
void ReadWsprDecode(const uint8_t* body, size_t bodyLength);

}  // namespace kelvora
