// Fuzz target for the request path: one input is the byte stream a client
// sends on one connection. It is read into an 8192-byte slot buffer in pieces
// and parsed as the server's AnswerRequests does (the response sent whole
// before the request leaves the buffer, then TakeRequest again on what
// follows, moved to the front), with the program's routes answering (and
// one route of the fuzzer's own that takes a body, as the Reply does) and
// the responses sent on one end of a connected socket pair. A thread reads
// the other end, so sends never wait for long, and keeps what arrived.
//
// The table holds a few squares made at start-up, among them one with more
// calls than a placemark can list and one whose calls are hostile markup and
// bytes that are not UTF-8; the clock moves with every input.
//
// Besides the sanitizers' findings, these rules hold for every input:
//  - the parser touches no byte of the slot buffer at or after the length it
//    is given (the rest of the buffer is poisoned during each call);
//  - every call that returns nonzero leaves exactly one response to send,
//    and a call that returns 0 leaves none;
//  - the bytes the client gets are whole responses, back to back: the 501,
//    the 400 response (last), "<version> 404 Not found" with an
//    empty header, the body route's "<version> 200 OK" with "body:" and the
//    length of the body it was handed (at most its limit),
//    "<version> 403 Forbidden" with an empty body (last; the map's with the
//    map's headers), or "<version> 200
//    OK" with "Content-length: N", a content type and exactly N bytes of
//    body: with the KML type and nothing more, a document that begins with
//    the KML prefix and ends with the suffix; with the map's headers after
//    the type, the GeoJSON of the squares or one of the map's built-in files
//    of that type, byte for byte; every KML body of one input is the same
//    document, and so is every GeoJSON body;
//  - POST /reply is answered "<version> 204 No Content" with the map's
//    headers, "<version> 403 Forbidden" as above (last), or 400, 404, 405
//    (with "Allow: POST"), 409 or 503 with "Content-length: 0" and the map's
//    headers; POST /settings the same, its 200 with Content-Type
//    application/json and the choices' JSON ({"highlightCalls":...});
//    the page "/" is the built-in page with this run's token in it;
//    "@TOKEN@" in an input stands for that token, so that requests can pass
//    the token check and reach the body and the decode table, which holds
//    one decode (K1ABC of "WSJT-X", whose Replies go to 127.0.0.1:9);
//  - after a 200 the age histogram sums to the number of squares;
//  - for one input in 9 the client has gone before the server answers: no
//    SIGPIPE ends the process, and the first send fails and ends the
//    connection.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "activity_state.h"
#include "decode_table.h"
#include "embedded_files.h"
#include "fuzz_support.h"
#include "http_connection.h"
#include "http_server.h"
#include "kml_document.h"
#include "platform.h"
#include "reply_route.h"
#include "routes.h"
#include "square_table.h"

using namespace kelvora;
using kelvora::fuzz::fakeNow;

namespace {

// The clock runs over 20 minutes after the table was filled, again and again,
// so the ages, and with them the colours, cover every bin.
constexpr uint32_t kTickStepMs = 7919;
constexpr uint32_t kTickCycleMs = 1200000;
uint32_t filledAt;
uint32_t inputCount;

// The fuzzer's body route: POST /fuzz-body, at most kFuzzBodyLimit bytes,
// answered with "body:" and the length it was handed.
constexpr size_t kFuzzBodyLimit = 1024;
constexpr char kFuzzBodyType[] = "text/x-fuzz-body";

bool AnswerFuzzBody(const HttpRequest& request, Response* response) {
    if (request.bodyLength > kFuzzBodyLimit) std::abort();
    char body[32];
    int bodyLength = std::snprintf(body, sizeof body, "body:%zu", request.bodyLength);
    char head[128];
    int headLength = std::snprintf(head, sizeof head, " 200 OK\r\nContent-length: %d\r\nContent-Type: %s\r\n\r\n",
                                   bodyLength, kFuzzBodyType);
    response->SetLead(request.version, std::strlen(request.version));
    SharedBuffer* bytes = SharedBufferCreate(static_cast<size_t>(bodyLength));
    if (!bytes) return false;
    std::memcpy(bytes->bytes, body, static_cast<size_t>(bodyLength));
    response->SetSharedBody(bytes);
    return response->AppendHead(head, static_cast<size_t>(headLength));
}

// The program's routes and the body route after them.
Route fuzzRoutes[16];
RouteTable fuzzTable;
HttpHandler handler;
char* slotBuffer;  // kSlotBufferBytes on the heap, so that poisoning marks exact bounds

void FillTable() {
    fakeNow = 1000000;
    ReportGrid("FN42", "K1ABC");
    ReportGrid("FN42", "W1AW");
    fakeNow += 200000;
    ReportGrid("JO65", "OZ1ABC");
    ReportGrid("JO65", "DL1XYZ");
    ReportGrid("JO65", "SM5AAA");
    fakeNow += 400000;
    ReportGrid("AA00", "KH6/Q1AAA");
    ReportGrid("RR99", "ZL9ZZZ");
    // Two hundred calls: far more than one placemark can list.
    char call[16];
    for (int i = 0; i < 200; ++i) {
        std::snprintf(call, sizeof call, "Q%dCALL%d", i % 10, i);
        ReportGrid("KP20", call);
    }
    // Calls as anyone who can send a datagram may make them.
    ReportGrid("IO91", "]]></description><script>x</script>");
    ReportGrid("IO91", "A&B<C>\"'");
    ReportGrid("IO91", "\x80\xff\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82\xac");
    ReportGrid("IO91", "<![CDATA[");
    // A decode to reply to, from an instance at the discard port.
    HeardDecode decode{};
    decode.modeLength = 1;
    decode.mode[0] = '~';
    decode.messageLength = 13;
    std::memcpy(decode.message, "CQ K1ABC FN42", 13);
    KeepDecode(TextSpan{"WSJT-X", 6}, DatagramSource{0x7F000001u, 9, 2}, "K1ABC", decode, fakeNow);
    filledAt = fakeNow;
}

// Reads the client end until the server end is shut down.
void Drain(int socket, std::string* received) {
    char chunk[65536];
    for (;;) {
        ssize_t n = read(socket, chunk, sizeof chunk);
        if (n > 0) {
            received->append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

bool StartsWith(const std::string& text, size_t at, const char* prefix) {
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

bool EndsWith(const std::string& text, size_t end, const char* suffix) {
    size_t n = std::strlen(suffix);
    return end >= n && text.compare(end - n, n, suffix) == 0;
}

// Whether `body` is the built-in file of the map sent as `type` (the page
// with this run's token in it).
bool IsEmbeddedFile(const std::string& type, const std::string& body) {
    size_t pageLength = 0;
    const char* page = ServedPage(&pageLength);
    if (body.size() == pageLength && std::memcmp(body.data(), page, pageLength) == 0) return true;
    for (int i = 0; i < kEmbeddedFileCount; ++i) {
        const EmbeddedFile& file = kEmbeddedFiles[i];
        if (type == file.contentType && body.size() == file.length &&
            std::memcmp(body.data(), file.data, file.length) == 0)
            return true;
    }
    return false;
}

// Splits `received` into responses per the rules above; returns how many.
int CheckResponses(const std::string& received, bool* gotDocument) {
    static const char k200[] = " 200 OK";
    static const char k404[] = " 404 Not found";
    static const char k403[] = " 403 Forbidden";
    static const char kLength[] = "Content-length: ";
    static const char kType[] = "\r\nContent-Type: ";
    static const char kKmlType[] = "application/vnd.google-earth.kml";
    static const char kGeoJsonStart[] = "{\"type\":\"FeatureCollection\",\"udpMessages\":";
    std::string firstKml;
    std::string firstSquares;
    int responses = 0;
    size_t at = 0;
    while (at < received.size()) {
        ++responses;
        if (StartsWith(received, at, kNotImplementedResponse) || StartsWith(received, at, kBadRequestResponse)) {
            at = received.find("\r\n\r\n", at) + 4;
            KELVORA_FUZZ_CHECK(at == received.size(), "%zu bytes after a refusal", received.size() - at);
            break;
        }
        // The version echoed ends at the first CR LF: a request line cannot hold one.
        size_t lineEnd = received.find("\r\n", at);
        KELVORA_FUZZ_CHECK(lineEnd != std::string::npos, "status line without an end at %zu", at);
        if (EndsWith(received, lineEnd, k404)) {
            KELVORA_FUZZ_CHECK(StartsWith(received, lineEnd, "\r\n\r\n"), "404 with a header at %zu", at);
            at = lineEnd + 4;
            continue;
        }
        if (EndsWith(received, lineEnd, k403)) {
            // The feed's bare refusal, or the map's with the map's headers.
            static const std::string kEmpty = "\r\nContent-length: 0\r\n\r\n";
            static const std::string kMapEmpty = std::string("\r\nContent-length: 0\r\n") + kMapHeaders + "\r\n";
            const bool bare = StartsWith(received, lineEnd, kEmpty.c_str());
            KELVORA_FUZZ_CHECK(bare || StartsWith(received, lineEnd, kMapEmpty.c_str()),
                               "403 with other headers at %zu", at);
            at = lineEnd + (bare ? kEmpty : kMapEmpty).size();
            KELVORA_FUZZ_CHECK(at == received.size(), "%zu bytes after the 403 response", received.size() - at);
            break;
        }
        // The answers of POST /reply besides its 403: no body, the map's headers.
        static const struct {
            const char* status;
            const char* headers;
        } kReplyAnswers[] = {
            {" 204 No Content", ""},
            {" 400 Bad Request", "\r\nContent-length: 0"},
            {" 404 Not Found", "\r\nContent-length: 0"},
            {" 405 Method Not Allowed", "\r\nContent-length: 0\r\nAllow: POST"},
            {" 409 Conflict", "\r\nContent-length: 0"},
            {" 503 Service Unavailable", "\r\nContent-length: 0"},
        };
        bool replyAnswer = false;
        for (const auto& a : kReplyAnswers) {
            if (!EndsWith(received, lineEnd, a.status)) continue;
            const std::string rest = std::string(a.headers) + "\r\n" + kMapHeaders + "\r\n";
            KELVORA_FUZZ_CHECK(StartsWith(received, lineEnd, rest.c_str()), "%s with other headers at %zu", a.status,
                               at);
            at = lineEnd + rest.size();
            replyAnswer = true;
        }
        if (replyAnswer) continue;
        KELVORA_FUZZ_CHECK(EndsWith(received, lineEnd, k200), "status line %s",
                           received.substr(at, lineEnd - at).c_str());
        size_t field = lineEnd + 2;
        KELVORA_FUZZ_CHECK(StartsWith(received, field, kLength), "no Content-length at %zu", field);
        field += sizeof kLength - 1;
        char* digitsEnd = nullptr;
        unsigned long length = std::strtoul(received.c_str() + field, &digitsEnd, 10);
        field = static_cast<size_t>(digitsEnd - received.c_str());
        KELVORA_FUZZ_CHECK(StartsWith(received, field, kType), "header after Content-length: %zu", field);
        field += sizeof kType - 1;
        size_t typeEnd = received.find("\r\n", field);
        KELVORA_FUZZ_CHECK(typeEnd != std::string::npos, "Content-Type without an end at %zu", field);
        const std::string type = received.substr(field, typeEnd - field);
        const bool feed = type == kKmlType;
        const bool plain = feed || type == kFuzzBodyType;
        const std::string rest = plain ? "\r\n\r\n" : std::string("\r\n") + kMapHeaders + "\r\n";
        KELVORA_FUZZ_CHECK(StartsWith(received, typeEnd, rest.c_str()), "the headers after %s", type.c_str());
        size_t body = typeEnd + rest.size();
        KELVORA_FUZZ_CHECK(received.size() - body >= length, "Content-length %lu, %zu bytes came", length,
                           received.size() - body);
        std::string document = received.substr(body, length);
        if (type == kFuzzBodyType) {
            KELVORA_FUZZ_CHECK(StartsWith(document, 0, "body:") &&
                                   std::strtoul(document.c_str() + 5, nullptr, 10) <= kFuzzBodyLimit,
                               "the body route's answer %s", document.c_str());
        } else if (feed) {
            KELVORA_FUZZ_CHECK(StartsWith(document, 0, kKmlPrefix) && EndsWith(document, document.size(), kKmlSuffix),
                               "the body is no whole document");
            if (firstKml.empty()) firstKml = document;
            KELVORA_FUZZ_CHECK(document == firstKml, "two documents of one moment differ");
            *gotDocument = true;
        } else if (type == kGeoJsonType) {
            // After the features "heard" comes, then the places and the
            // entities' names when the features name any.
            const bool whole = document.find("],\"heard\":[") != std::string::npos &&
                               (EndsWith(document, document.size(), "]}") || EndsWith(document, document.size(), "}}"));
            KELVORA_FUZZ_CHECK(StartsWith(document, 0, kGeoJsonStart) && whole,
                               "the body is no whole GeoJSON "
                               "document");
            // The counters stay as they are throughout: no datagram comes.
            if (firstSquares.empty()) firstSquares = document;
            KELVORA_FUZZ_CHECK(document == firstSquares, "two GeoJSON documents of one moment differ");
            *gotDocument = true;
        } else if (type == "application/json" && StartsWith(document, 0, "{\"highlightCalls\":")) {
            // POST /settings: the choices as they stand and the colouring's
            // counters (a built-in file of the type, world.json, is no object
            // of that member).
            KELVORA_FUZZ_CHECK(EndsWith(document, document.size(), "}"), "the settings' answer %s", document.c_str());
        } else {
            KELVORA_FUZZ_CHECK(IsEmbeddedFile(type, document), "a %s body of %lu bytes that is no built-in file",
                               type.c_str(), length);
        }
        at = body + length;
    }
    return responses;
}

// The program never sees SIGPIPE: the platform sends without it. Should a
// send raise it after all, this makes it a finding with its input kept.
void OnBrokenPipe(int) {
    static const char kText[] = "SIGPIPE raised by a send to a client that has gone\n";
    (void)!write(2, kText, sizeof kText - 1);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGPIPE, OnBrokenPipe);
    fuzz::StartTable();
    FillTable();
    ReplyStart();
    int count = 0;
    for (; count < kProgramRoutes.count && count < 15; ++count) fuzzRoutes[count] = kProgramRoutes.routes[count];
    fuzzRoutes[count++] = Route{"/fuzz-body",   kFuzzBodyType, RouteKind::feed, nullptr, nullptr, nullptr, 0,
                                kFuzzBodyLimit, AnswerFuzzBody};
    fuzzTable = RouteTable{fuzzRoutes, count};
    handler = RouteHandler(&fuzzTable);
    // As the server's Start sets them for the program's own listener.
    handler.listenAddress = 0x7F000001;
    handler.listenPort = kServerPort;
    slotBuffer = static_cast<char*>(std::malloc(kSlotBufferBytes));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    ++inputCount;
    // "@TOKEN@" stands for this run's token, which no input can know.
    std::string stream(reinterpret_cast<const char*>(input), inputSize);
    static const char kPlaceholder[] = "@TOKEN@";
    for (size_t at = stream.find(kPlaceholder); at != std::string::npos; at = stream.find(kPlaceholder, at)) {
        stream.replace(at, sizeof kPlaceholder - 1, ReplyToken());
        at += kReplyTokenLength;
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
    const size_t size = stream.size();
    fakeNow = filledAt + inputCount * kTickStepMs % kTickCycleMs;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
    TcpConfigureClient(pair[0], kClientSendBufferBytes, kSlotBufferBytes);
    std::string received;
    // Chosen by the input's length, so that the input alone decides.
    const bool gone = size % 9 == 4;
    std::thread drainer;
    if (gone) {
        close(pair[1]);
        pair[1] = -1;
    } else {
        drainer = std::thread(Drain, pair[1], &received);
    }

    HttpConnection connection(pair[0], handler);
    // The client's bytes arrive in pieces of one size per input, from one
    // byte to a whole buffer, so requests are cut at many places.
    static const size_t kPieces[] = {1, 3, 17, 64, 500, 1500, 8192};
    const size_t piece = kPieces[size % (sizeof kPieces / sizeof kPieces[0])];
    size_t offered = 0;  // input bytes read into the slot so far
    int32_t held = 0;    // bytes at the start of the slot buffer
    int answered = 0;    // calls of TakeRequest that returned nonzero
    bool open = true;
    while (open) {
        // As in ServeSlot: a full buffer reads nothing and so ends the
        // connection, and so does the end of the input (the peer closed).
        size_t room = static_cast<size_t>(kSlotBufferBytes - held);
        size_t take = size - offered < piece ? size - offered : piece;
        if (take > room) take = room;
        if (take == 0) break;
        std::memcpy(slotBuffer + held, data + offered, take);
        offered += take;
        held += static_cast<int32_t>(take);
        for (;;) {
            fuzz::Poison(slotBuffer + held, slotBuffer + kSlotBufferBytes);
            int32_t used = connection.TakeRequest(slotBuffer, held);
            fuzz::Unpoison(slotBuffer + held, slotBuffer + kSlotBufferBytes);
            if (used == 0) {
                KELVORA_FUZZ_CHECK(connection.response.Length() == 0, "a response for an incomplete request");
                break;
            }
            ++answered;
            // The response's lead lies in the request: it goes out before the
            // request's bytes may be moved.
            SendPiece pieces[3];
            int count = connection.response.Pieces(0, pieces);
            KELVORA_FUZZ_CHECK(count > 0, "nothing to send for an answered request");
            bool sent = SendAll(pair[0], pieces, count, 5000);
            connection.response.Release();
            // As the server does: a response that cannot be sent ends the
            // connection, whatever the request asked.
            if (!sent) {
                KELVORA_FUZZ_CHECK(gone, "a send failed to a client that reads");
                open = false;
                break;
            }
            if (used < 0) {
                open = false;
                break;
            }
            KELVORA_FUZZ_CHECK(used <= held, "TakeRequest used %d of %d bytes", used, held);
            held -= used;
            std::memmove(slotBuffer, slotBuffer + used, static_cast<size_t>(held));
            if (held == 0) break;
        }
    }

    shutdown(pair[0], SHUT_WR);
    if (drainer.joinable()) drainer.join();
    close(pair[0]);
    if (gone) return 0;
    close(pair[1]);

    bool gotDocument = false;
    int responses = CheckResponses(received, &gotDocument);
    KELVORA_FUZZ_CHECK(responses == answered, "%d responses for %d answered requests", responses, answered);
    if (gotDocument) {
        int sum = 0;
        for (int bin : activity.ageHistogram) sum += bin;
        KELVORA_FUZZ_CHECK(sum == activity.squareCount, "histogram sums to %d of %d squares", sum,
                           activity.squareCount);
    }
    return 0;
}
