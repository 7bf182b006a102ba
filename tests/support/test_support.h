// Shared helpers of the tests: a clean square table with a fake clock, the
// real WSJT-X datagrams, and loopback UDP.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "activity_state.h"
#include "diagnostics.h"
#include "header_fields.h"
#include "host_rule.h"
#include "platform.h"
#include "response.h"

namespace kelvora::test {

// The fake clock of the square table while a TableTest runs.
extern uint32_t fakeNow;

// Every test that touches `activity` derives from this: the lock is ready, the
// table and counters are empty, the clock is fakeNow (starting at 1000000),
// memory comes from the real heap. TearDown empties the table again.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Makes activity.lock usable; again after a test ran StopProgram, which
// destroys it.
void EnsureLockReady();
void MarkLockDestroyed();

// Empties the table and the instance table and clears the counters, the
// histogram and the intake's stop flag (intakeReceiver.stop).
void ClearActivity();

// The active record whose grid starts with the four bytes of `grid`, or null.
SquareRecord* FindSquare(const char* grid);

// The folder of the real datagrams beside the repository, or "" when absent.
std::string SharedDataDir();
// The project's own test data (tests/data).
std::string OwnDataDir();

std::vector<uint8_t> ReadFileBytes(const std::string& path);

// One row of manifest.tsv.
struct ManifestEntry {
    std::string file;
    std::string source;
    int type;             // the message type number
    std::string message;  // Decode text; empty for other types
    bool nullMessage;     // the manifest says <null>
};
std::vector<ManifestEntry> ReadManifest(const std::string& dir);

// Sends one datagram to 127.0.0.1:port from a fresh socket.
void SendUdp(uint16_t port, const void* data, size_t length);

// Sends `text` to the multicast group `group`:`port` (host byte order) out of
// the loopback, as WSJT-X does by default.
void SendToGroup(uint32_t group, uint16_t port, const std::string& text);

// The next datagram on `s`, "<nothing>" when none comes within a second, or
// "<failed>" when the receive fails.
std::string NextDatagram(Socket s);

// Text written to standard output (by any thread) while `body` ran, the
// diagnostic lines queued meanwhile included.
template <typename F>
std::string CaptureStdout(F body) {
    DiagnosticsFlush(5000);
    fflush(stdout);
    ::testing::internal::CaptureStdout();
    body();
    DiagnosticsFlush(5000);
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// Header lines (each without its CR LF) read into fields by the HTTP layer's
// own parser (ParseRequestHead), as the server hands them on; a list of
// lines that the parser refuses is a test failure. More lines than the table
// holds leave `unseen` set, as a request of them does.
class HeaderFieldsOf {
public:
    explicit HeaderFieldsOf(const std::vector<std::string>& lines);
    FieldList fields;
    bool unseen = false;

private:
    std::string head_;
    std::vector<HeaderField> table_;
};

// Where the program listens: the rule its requests are checked against.
constexpr HostRule kProgramListener{0x7F000001, 2280};

// The program's routes' answer (AnswerRoute over kProgramRoutes) to a GET
// of `target` with `version` (both must outlive `response`) and the header
// lines `headers`, taken by the program's listener. Returns whether the
// connection may be kept.
bool AskRoutes(Response* response, const char* target, const char* version,
               const std::vector<std::string>& headers = {});

}  // namespace kelvora::test
