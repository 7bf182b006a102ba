// The colours of the needed calls in WSJT-X's own Band Activity window: while
// the operator has it on, each instance is sent a Highlight Callsign
// (highlight_writer.h) for every call it decoded that the log says is needed
// (needed_kinds.h), in that kind's colour, and the colour is taken off again
// when the call stops being needed (logged, or worked on this band) or
// leaves the decode table (or is heard last in a WSPR spot, which is no
// station to call). Only changes are sent, at most kHighlightBurst at
// once and one per kHighlightIntervalMs after that, and nothing to an
// instance silent for kInstanceSilentMs; one that is heard again (or from
// another port, a restarted WSJT-X) is sent its colours again. WSJT-X keeps
// a highlight for the lines it decodes later, so one datagram a call is
// enough. Its own thread does the sending, so it works with no page open.
//
// Locking: the engine's records have a lock of their own, taken inside
// activity.lock by the pass and alone by the receiver thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode_table.h"
#include "highlight_writer.h"
#include "instance_table.h"  // kInstanceSilentMs
#include "needed_kinds.h"

namespace kelvora {

constexpr int kHighlightBurst = 5;              // datagrams sent at once at most
constexpr uint32_t kHighlightIntervalMs = 200;  // then one more every this many ms: 5 a second
constexpr int kMaxHighlighted = 256;            // calls coloured per instance at once; more wait their turn

// The choice's key in the settings file, "on" or "off"; no entry is off.
constexpr char kHighlightSetting[] = "highlightCalls";

// Whether the settings file (settings_file.h) has the colouring on.
bool HighlightSettingOn();

// Turns the colouring on or off (SetHighlighting) and keeps the choice in
// the settings file. Any thread.
void ChooseHighlighting(bool on);

// The colours of each needed kind, background and text: the map's own
// colours for the squares ("new" and "new band"), and saturated hues far
// from them for the others, all of them darker or stronger than WSJT-X's
// pale line colours (green CQ, pink "to me") around the call; each text
// colour white or black, whichever keeps the pair at WCAG 2's 4.5:1 contrast
// or more. `none` is the invalid colour for both, which clears.
struct NeedColours {
    HighlightColour background;
    HighlightColour foreground;
};
NeedColours ColoursOfNeed(NeededKind kind);

// One datagram the pass decided on, and where it goes.
struct HighlightDatagram {
    uint8_t bytes[kHighlightCapacity];
    size_t length;
    uint32_t address;  // IPv4, host order
    uint16_t port;
};

// The clock of the silences: TickCount, or a test's own, set before any
// thread runs. The colouring's own, so that it never reads the square
// table's hooks outside their lock.
extern uint32_t (*highlightClock)();

// A datagram from the instance `id` now (highlightClock), from `source`
// (every type that carries an Id: a Heartbeat keeps an idle instance from
// being silent). An instance new here takes a free record or that of the
// one heard the longest ago. Takes the engine's lock. The receiver thread
// calls it.
void HighlightHeard(TextSpan id, const DatagramSource& source);

// The instance `id` closed: its record is dropped and nothing more is sent
// to it (its window is gone).
void HighlightForget(TextSpan id);

// Turns the colouring on or off; turned off, every colour sent is taken off
// by the next passes. Any thread.
void SetHighlighting(bool on);
bool Highlighting();

// One pass at tick `now`: the changes due, at most `capacity`, into `out`,
// counted as sent (the caller sends them); returns how many. Newest decodes
// first, clears after the colours of the same instance. Takes activity.lock
// and the engine's lock.
int HighlightPass(uint32_t now, HighlightDatagram* out, int capacity);

// Starts the thread that runs the passes and sends their datagrams (from a
// socket of its own), with the choice `on`; HighlightStop ends it.
void HighlightStart(bool on);
void HighlightStop();

// Highlight Callsign datagrams decided on since start, and the passes that
// looked at a change (a pass that finds nothing changed is not counted): a
// test that changed the table waits for the count to pass its value.
uint32_t HighlightsSent();
uint32_t HighlightPasses();

// Forgets every record and turns the colouring off (tests). Takes no lock.
void ClearHighlights();

}  // namespace kelvora
