// The Status reader: walks a WSJT-X Status body (message type 1) to the
// fields the program uses and takes them into the instance table; the Clear
// (type 3), which drops its instance's decodes; and the Close (type 6), which
// forgets its instance. Layouts from WSJT-X's NetworkMessage.hpp; schema 2
// and 3 send them alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode_table.h"
#include "instance_table.h"

namespace kelvora {

constexpr uint32_t kMessageTypeStatus = 1;
constexpr uint32_t kMessageTypeClear = 3;
constexpr uint32_t kMessageTypeClose = 6;

// Walks the Status body of `bodyLength` bytes at `body` (the bytes after the
// 12-byte header): Id (string), Dial frequency (8 bytes, Hz), Mode, DX call,
// Report, Tx mode (strings), Tx enabled, Transmitting, Decoding (1 byte
// each), Rx DF, Tx DF (4 bytes each), DE call, DE grid (strings). A string is
// a big-endian 32-bit length and that many bytes; a length of 0, or one with
// the top bit set (0xFFFFFFFF marks a null string), counts as no bytes. The
// DX grid (a string) follows; older versions of WSJT-X, JTDX and MSHV may
// end before it, and a body that ends before it or inside it has no DX
// grid (0 bytes): the rest of the Status holds. What comes after it (Tx
// watchdog, Sub-mode ... Tx message) is not read.
//
// True when every field up to the DE grid lies inside the body: then
// *status holds the Id, dial, Mode, DX call, DE call, DE grid and DX grid,
// its texts pointing into `body`. False when the body ends inside one of the
// fields up to the DE grid, with *shortField
// naming it ("Id", "Dial frequency", "Mode", "DX call", "Report", "Tx mode",
// "Tx enabled", "Transmitting", "Decoding", "Rx DF", "Tx DF", "DE call",
// "DE grid"). Reads nothing outside the body, writes nothing in it; every
// offset is 64-bit, so no length as sent can wrap it.
bool WalkStatus(const uint8_t* body, size_t bodyLength, StationStatus* status, const char** shortField);

// Walks the Status body and records it in the instance table (RecordStatus)
// at the square table's tick. A body that ends inside a needed field is
// dropped with the line "Status dropped: body of %u bytes too short for its
// %s\n"; one whose Id, Mode, DE call or DE grid does not fit the table
// (StatusFits) with "Status dropped: its %s of %u bytes does not fit\n". A
// dropped Status leaves the table as it was. A Status taken also moves its
// instance's `source` in the decode table (NoteSource) unless its port is 0
// (no sender known). Runs on the receiver thread.
void ReadStatus(const uint8_t* body, size_t bodyLength, const DatagramSource& source = {});

// Walks the Clear body: the Id (a string), then, only in a Clear sent to
// WSJT-X, the Window (1 byte): 0 Band Activity, 1 Rx Frequency, 2 both. WSJT-X
// sends its own Clear, Id alone, when the operator erases Band Activity, after
// which none of its earlier decodes can be replied to. True when the Id lies
// inside the body: *id points into it, and *window is the Window byte, or -1
// when the body ends after the Id. False when the body ends inside the Id.
bool WalkClear(const uint8_t* body, size_t bodyLength, TextSpan* id, int* window);

// True when a Clear of `window` (WalkClear's, -1 for none) erased Band
// Activity: none, 0 or 2. A Clear of the Rx Frequency window alone (1), or of
// a window WSJT-X does not name, leaves the decodes.
bool ClearsBandActivity(int window);

// Walks the Clear body and, when it erased Band Activity, forgets that
// instance's decodes (DropDecodesOf; its WSPR spots stay): the instance stays
// in both tables, its squares stay as they are. A body that ends inside the Id is dropped with
// "Clear dropped: body of %u bytes too short for its Id\n". Runs on the
// receiver thread.
void ReadClear(const uint8_t* body, size_t bodyLength);

// Walks the Close body (Id, a string) and forgets that instance, its
// decodes (decode_table.h) too; an Id that
// is not held changes nothing, silently. A body that ends inside the Id is
// dropped with "Close dropped: body of %u bytes too short for its Id\n".
// Bytes after the Id are not read. Runs on the receiver thread.
void ReadClose(const uint8_t* body, size_t bodyLength);

}  // namespace kelvora
