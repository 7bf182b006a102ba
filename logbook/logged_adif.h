// The live Logged ADIF (WSJT-X message type 12): the one record of ADIF text
// WSJT-X sends for each QSO logged, read with the ADIF reader and marked in
// the worked table at once.
#pragma once

#include <cstddef>

#include "bands.h"

namespace kelvora {

// Reads the `length` bytes of ADIF text at `text` (its header and its one
// record; more records are taken alike) and marks each record's QSO live
// (MarkLiveQso), with the line kLoggedQsoLine when it is a QSO not met
// before (WSJT-X sends the QSO Logged of the same QSO just before it, which
// has the line). A record without a band of its
// own (BAND or FREQ) takes `fallback`, the band of its instance's last
// Status. A record that cannot be used is counted (CountLiveSkipped) with
// the line "Logged ADIF record skipped: %s\n", and text without any record
// gives "Logged ADIF without a record\n". The text need not be UTF-8 (WSJT-X
// 2.6.1 sends Latin-1) nor terminated; nothing outside it is read. Runs on
// the receiver thread; takes activity.lock once per record.
void ReadLoggedAdif(const char* text, size_t length, Band fallback);

}  // namespace kelvora
