/*
 * Gives tests a known starting state and the means to feed the program input. The fixture points
 * the square table's tick hook at a settable clock and empties the shared `activity` state before
 * and after each test, which relies on the lock being initialised first. Other helpers read
 * recorded datagrams and their manifest from disk, or pass datagrams over loopback sockets. For
 * HTTP, header lines go through the real parser, and the resulting fields are placed in a
 * hand-built request that is given straight to the route handler, with no connection involved.
 */
#include "test_support.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "activity_state.h"
#include "receiver.h"
#include "decode_table.h"
#include "http_connection.h"
#include "instance_table.h"
#include "routes.h"
#include "square_table.h"
#include "worked_table.h"

namespace kelvora::test {

uint32_t fakeNow = 1000000;

namespace {
// Records whether LockInit has run since the lock was last destroyed. The lock itself is not
// asked, so this flag must be kept in step with it.
bool lockReady = false;
uint32_t FakeTick() { return fakeNow; }
}  // namespace

void EnsureLockReady() {
    if (!lockReady) {
        LockInit(&activity.lock);
        lockReady = true;
    }
}

// Destroys nothing itself: it only makes the next EnsureLockReady initialise the lock again.
// Calling it while the lock is still alive would lead to a second LockInit on it.
void MarkLockDestroyed() { lockReady = false; }

void ClearActivity() {
    // Comes first so that the lock is usable before any of the resets below run, even in the first
    // test of the process.
    EnsureLockReady();
    ResetSquares();
    ForgetAllInstances();
    ClearDecodeTable();
    ResetWorkedTable();
    activity.udpMessageCount = 0;
    activity.decodeCount = 0;
    activity.gridReportCount = 0;
    intakeReceiver.stop = 0;
    std::memset(activity.ageHistogram, 0, sizeof activity.ageHistogram);
}

// Takes no lock, so no other thread may be changing the table during the scan. The result points
// at the table's own record, not a copy.
SquareRecord* FindSquare(const char* grid) {
    for (int i = 0; i < activity.squareCount; ++i) {
        if (std::strncmp(activity.squares[i]->grid, grid, 4) == 0) return activity.squares[i];
    }
    return nullptr;
}

void TableTest::SetUp() {
    // All hooks go back to their defaults before the tick is replaced, so nothing set by an
    // earlier test survives. This precedes ClearActivity so that the clearing already runs with
    // these hooks.
    squareTableHooks = kDefaultSquareTableHooks;
    squareTableHooks.tick = FakeTick;
    fakeNow = 1000000;
    ClearActivity();
}

void TableTest::TearDown() {
    // A test may have swapped hooks of its own, so the defaults return before the table is
    // emptied. The fake tick stays in place for the clearing, and the real one comes back last.
    squareTableHooks = kDefaultSquareTableHooks;
    squareTableHooks.tick = FakeTick;
    ClearActivity();
    squareTableHooks = kDefaultSquareTableHooks;
}

std::string SharedDataDir() {
    const char* env = std::getenv("KELVORA_SHARED_DATA");
    // A variable that is set but empty counts as unset, and the path fixed at build time is used.
    std::string dir = env && *env ? env : KELVORA_SHARED_DATA;
    std::ifstream probe(dir + "/manifest.tsv");
    return probe ? dir : std::string();
}

std::string OwnDataDir() { return KELVORA_TEST_DATA; }

// A file that cannot be opened gives an empty vector, just as an empty file does, so callers
// should check for emptiness before comparing.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<ManifestEntry> ReadManifest(const std::string& dir) {
    std::vector<ManifestEntry> rows;
    std::ifstream in(dir + "/manifest.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        size_t start = 0;
        // Splits by hand to keep empty cells, including one after a trailing tab: "a", tab, tab
        // gives "a", "" and "".
        for (;;) {
            size_t tab = line.find('\t', start);
            cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        // Also drops blank lines, which split into a single empty cell. The fourth cell is
        // optional: a row of three has an empty message and `nullMessage` false.
        if (cells.size() < 3) continue;
        ManifestEntry e;
        e.file = cells[0];
        e.source = cells[1];
        e.type = std::atoi(cells[2].c_str());
        e.nullMessage = cells.size() > 3 && cells[3] == "<null>";
        e.message = cells.size() > 3 && !e.nullMessage ? cells[3] : "";
        rows.push_back(e);
    }
    return rows;
}

void SendUdp(uint16_t port, const void* data, size_t length) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n = sendto(s, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Closed before the check, because a failing ASSERT returns from the function at once and
    // would leak the socket.
    close(s);
    ASSERT_EQ(n, static_cast<ssize_t>(length));
}

void SendToGroup(uint32_t group, uint16_t port, const std::string& text) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    in_addr out{};
    out.s_addr = htonl(INADDR_LOOPBACK);
    // Without this option the system would choose the outgoing interface from its routes. EXPECT
    // lets the function go on to close the socket when it fails.
    EXPECT_EQ(setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(group);
    ssize_t n = sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);
    EXPECT_EQ(n, static_cast<ssize_t>(text.size()));
}

std::string NextDatagram(Socket s) {
    bool readable = false;
    if (SelectReadable(&s, 1, &readable, 1000) != 1) return "<nothing>";
    char buffer[256];
    int n = UdpReceive(s, buffer, sizeof buffer);
    // A datagram of zero length gives "", which stays distinct from both marker texts.
    return n < 0 ? "<failed>" : std::string(buffer, static_cast<size_t>(n));
}

// The text and the field table are members rather than locals, so what the parser worked on lasts
// as long as `fields`. The table gets its full size up front because the parser receives only a
// bare pointer to it.
HeaderFieldsOf::HeaderFieldsOf(const std::vector<std::string>& lines) : table_(kMaxHeaderFields) {
    head_ = "GET / HTTP/1.1\r\n";
    for (const std::string& line : lines) head_ += line + "\r\n";
    head_ += "\r\n";
    HttpRequest request;
    BodyFraming framing;
    HeadResult result =
        ParseRequestHead(&head_[0], static_cast<int32_t>(head_.size()), table_.data(), &request, &framing);
    EXPECT_EQ(result, HeadResult::complete) << "header lines the parser refuses";
    fields = request.fields;
    unseen = request.fieldsUnseen;
}

bool AskRoutes(Response* response, const char* target, const char* version, const std::vector<std::string>& headers) {
    // Only the header fields come from this parse; the request line in it is a fixed one, and the
    // caller's target and version are set below. `read` must stay alive until the handler has
    // answered.
    HeaderFieldsOf read(headers);
    HttpRequest request;
    request.target = target;
    request.version = version;
    request.fields = read.fields;
    request.fieldsUnseen = read.unseen;
    request.clientAddress = 0x7F000001;
    request.listenAddress = kProgramListener.address;
    request.listenPort = kProgramListener.port;
    HttpHandler handler = RouteHandler(&kProgramRoutes);
    return handler.answer(handler.context, request, response);
}

}  // namespace kelvora::test
