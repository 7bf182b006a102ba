// What a kept Decode says to the operator: the name of its mode, from the
// Decode's Mode text and its instance's Status, and what its message is: a
// CQ (with the CQ's target), a call to the operator, or a QSO of others.
// Plain functions of their arguments, without the tables or their lock.
#pragma once

#include <cstddef>

namespace kelvora {

enum class MessageKind {
    cq,     // the first word is "CQ"
    me,     // the first word is the operator's own call (the instance's Status)
    other,  // anything else: others working each other, a free text, "QRZ", "DE"
};

struct MessageReading {
    MessageKind kind;
    const char* cqTarget;   // for `cq`: the target word inside the message ("DX", "NA", "POTA", "290")
    size_t cqTargetLength;  // bytes of `cqTarget`; 0 for a plain CQ and every other kind
    size_t textLength;      // bytes of the message before WSJT-X's padding and annotations
};

// Reads the message of `length` bytes at `message` (not terminated; as the
// Decode carried it, padding and annotations included) for the operator
// whose own call is `ownCall` (`ownLength` bytes, 0 when the instance sent
// none: then no message is "me").
//
// WSJT-X pads a message and appends its decoder's annotations ("a1", "? a1",
// "q0", "f") after two or more spaces, which no message holds itself; the
// text ends before the first such run (and before trailing spaces).
//
// A CQ's target is the word between "CQ" and the caller's call when one
// stands there: WSJT-X packs it as one to four letters ("DX", "NA", "TEST",
// "POTA") or three digits (a frequency, "CQ 290"), so it can never be a call,
// which always holds a digit among letters; a CQ of two words has none
// ("CQ 3D2AG/P"). The own call matches the first word whole, or that word
// between WSJT-X's angle brackets for a hashed call ("<PJ4/K1ABC>"), with
// ASCII letters of either case alike; a DXpedition's message to two Hounds
// ("K1ABC RR73; W9XYZ <KH1/KH7Z> -08") names the operator in either place.
MessageReading ReadMessage(const char* message, size_t length, const char* ownCall, size_t ownLength);

// The name of the mode a Decode was heard in, from its Mode text (`mode`,
// `modeLength` bytes) and the mode of its instance's last Status
// (`statusMode`, zero-terminated, "" when none). Writes the name's start to
// *name and returns its length; 0 (and *name untouched) when neither tells.
//
// WSJT-X marks each decode with one character, the first of the Mode text
// (its decoder's output lines, lib/decoder.f90 and the datagrams it sends):
// "~" FT8, "+" FT4, "#" JT65, "@" JT9, "$" JT4, ":" Q65, "&" MSK144 ("^"
// for its training), "`" FST4; a second character is a VHF mark ("#*",
// "$*"). ":" was QRA64's mark before Q65 took it: an instance whose Status
// says "QRA64" gives that name. A Mode text of letters and digits alone is
// a name already (MSHV sends "FT8"): *name then points into `mode`. An
// unknown mark gives the Status mode's name when there is one.
size_t ModeName(const char* mode, size_t modeLength, const char* statusMode, const char** name);

}  // namespace kelvora
