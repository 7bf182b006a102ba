// The intake thread.
#include "receiver.h"

#include "activity_state.h"
#include "body_cursor.h"
#include "decode_table.h"
#include "decode_reader.h"
#include "diagnostics.h"
#include "highlight_engine.h"
#include "logged_reader.h"
#include "platform.h"
#include "status_reader.h"
#include "wspr_reader.h"

namespace kelvora {

IntakeReceiver intakeReceiver;

uint32_t ReadBigEndian32(const uint8_t** position) {
    const uint8_t* p = *position;
    *position = p + 4;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void HandleDatagram(uint8_t* datagram, int length, uint32_t fromAddress, uint16_t fromPort) {
    if (length < kHeaderBytes) {
        Diagnostic("got only %d bytes\n", length);
        return;
    }
    const uint8_t* p = datagram;
    uint32_t magic = ReadBigEndian32(&p);
    if (magic != kWsjtxMagic) {
        Diagnostic("invalid magic: %08X\n", magic);
        return;
    }
    // WSJT-X starts with schema 2 and moves to 3 as soon as any other program
    // answers it with schema 3; the Decode layout is the same in both.
    uint32_t schema = ReadBigEndian32(&p);
    if (schema != 2 && schema != 3) {
        Diagnostic("invalid protocol: %08X\n", schema);
        return;
    }
    activity.udpMessageCount.fetch_add(1, std::memory_order_relaxed);
    uint32_t type = ReadBigEndian32(&p);
    const DatagramSource source{fromAddress, fromPort, schema};
    const uint8_t* body = datagram + kHeaderBytes;
    const size_t bodyLength = static_cast<size_t>(length - kHeaderBytes);
    // Every message begins with its instance's Id: whatever the type, even
    // one not read here (a Heartbeat), it shows that the instance is there.
    BodyCursor idCursor{body, bodyLength, 0, nullptr};
    TextSpan id{};
    const bool hasId = idCursor.Text("Id", &id);
    if (hasId) NoteHeard(id);
    if (type == kMessageTypeDecode) ReadDecode(datagram + kHeaderBytes, bodyLength, source);
    // A Status tells the dial, mode, calls and grids of the instance named by
    // its Id; a Clear drops its decodes, a Close forgets it. Each is counted
    // above, like every other type, and touches no counter of its own.
    if (type == kMessageTypeStatus) ReadStatus(body, bodyLength, source);
    if (type == kMessageTypeClear) ReadClear(body, bodyLength);
    if (type == kMessageTypeClose) ReadClose(body, bodyLength);
    // The same Id tells the colouring in WSJT-X that the instance is there
    // to be sent its colours. WSJT-X's types are 0 to 16; a number beyond is
    // no instance's.
    if (hasId && type <= kLastWsjtxType) {
        if (type == kMessageTypeClose) {
            HighlightForget(id);
        } else {
            HighlightHeard(id, source);
        }
    }
    // A WSPR spot goes on as a Decode does; a logged QSO marks the log.
    if (type == kMessageTypeWsprDecode) ReadWsprDecode(body, bodyLength);
    if (type == kMessageTypeQsoLogged) ReadQsoLogged(body, bodyLength);
    if (type == kMessageTypeLoggedAdif) ReadLoggedAdifMessage(body, bodyLength);
}

uint32_t ReceiveLoop(void*) {
    // One byte less than each buffer, so that the byte after any datagram
    // lies inside it for the text's terminator. No IPv4 datagram comes near
    // that size.
    UdpDatagram batch[kReceiveBatch];
    for (int i = 0; i < kReceiveBatch; ++i) {
        batch[i].bytes = intakeReceiver.datagrams[i];
        batch[i].capacity = kDatagramCapacity - 1;
    }
    while (intakeReceiver.stop.load() == 0) {
        int n = UdpReceiveBatch(intakeReceiver.socket, batch, kReceiveBatch);
        if (n < 0) {
            if (intakeReceiver.stop.load() == 0) Diagnostic("\nERR: Can't read from socket\n");
            return 0;
        }
        // One lock and one clock read for the whole batch: the datagrams came
        // together, and the tables see them as one change.
        HoldTables();
        int handled = 0;
        while (handled < n && !(batch[handled].length == 0 && intakeReceiver.stop.load() != 0)) {
            // An empty datagram is dropped like a short one: ending the
            // thread for it would let anyone silence the intake with one packet.
            HandleDatagram(batch[handled].bytes, batch[handled].length, batch[handled].fromAddress,
                           batch[handled].fromPort);
            ++handled;
        }
        ReleaseTables();
        if (handled < n) return 0;  // woken for shut-down
    }
    return 0;
}

}  // namespace kelvora
