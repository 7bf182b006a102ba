// The request parser of one connection. It works in place in the slot's
// buffer: NUL bytes written over the CR of each line break and over the space
// after the target turn the lines, the target and the version into texts
// inside the buffer, so nothing is allocated or copied per request; the
// response's lead points into them.
#include "http_connection.h"

#include <cstdint>
#include <cstring>

namespace kelvora {

namespace {

constexpr char kKeepAliveLine[] = "Connection: keep-alive";

// The first CR LF CR LF in buffer[0, length), or -1. Every byte examined lies
// below `length`.
int32_t FindHeaderEnd(const char* buffer, int32_t length) {
    const char* at = buffer;
    const char* last = buffer + length - 4;  // the last place the four bytes can start
    while (at <= last) {
        at = static_cast<const char*>(std::memchr(at, '\r', static_cast<size_t>(last - at) + 1));
        if (!at) return -1;
        if (at[1] == '\n' && at[2] == '\r' && at[3] == '\n') return static_cast<int32_t>(at - buffer);
        ++at;
    }
    return -1;
}

// Splits the NUL-terminated header block at `text` into lines at each CR LF,
// writing a NUL over each CR, and stores the line starts in `lines`. A bare LF
// splits nothing, and a NUL byte the peer sent ends the splitting like the end
// of the block. Returns the number of CR LF breaks split, at most
// kMaxRequestLines; after the last one allowed, the rest of the block belongs
// to no line.
int SplitLines(char* text, char** lines) {
    int lineCount = 0;
    lines[0] = text;
    char* at = text;
    for (;;) {
        while (*at != '\0' && !(at[0] == '\r' && at[1] == '\n')) ++at;
        if (*at == '\0') return lineCount;
        *at = '\0';
        ++lineCount;
        if (lineCount == kMaxRequestLines) return lineCount;
        at += 2;
        lines[lineCount] = at;
    }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of `line` when its field name is `name` (lower case), in either
// case, followed by its colon; null otherwise. Blanks before the colon are
// not allowed (RFC 9112, section 5.1) but are skipped here, so that such a
// line cannot pass for another field. The value starts after the blanks
// that follow the colon.
const char* FieldValue(const char* line, const char* name) {
    size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        if (Lower(line[i]) != name[i]) return nullptr;
    }
    const char* at = line + i;
    while (IsBlank(*at)) ++at;
    if (*at != ':') return nullptr;
    ++at;
    while (IsBlank(*at)) ++at;
    return at;
}

// A Content-Length value: one or more decimal digits between optional
// blanks. False for anything else; more than 9 digits give SIZE_MAX, larger
// than any limit.
bool ParseLength(const char* value, size_t* length) {
    size_t digits = 0;
    size_t number = 0;
    const char* at = value;
    while (*at >= '0' && *at <= '9') {
        if (digits < 9) number = number * 10 + static_cast<size_t>(*at - '0');
        ++digits;
        ++at;
    }
    while (IsBlank(*at)) ++at;
    if (digits == 0 || *at != '\0') return false;
    *length = digits > 9 ? SIZE_MAX : number;
    return true;
}

}  // namespace

HeadResult ParseRequestHead(char* buffer, int32_t length, HttpRequest* request, BodyFraming* framing) {
    int32_t end = length < 4 ? -1 : FindHeaderEnd(buffer, length);
    // A NUL byte would end a line early for whoever reads the texts, hiding
    // the rest of it (a Host after it, say): the head is refused as soon as
    // one is held.
    if (std::memchr(buffer, '\0', static_cast<size_t>(end < 0 ? length : end)) != nullptr) {
        return HeadResult::badRequest;
    }
    if (end < 0) return HeadResult::incomplete;
    *framing = BodyFraming{};
    framing->headLength = end + 4;
    buffer[end] = '\0';
    request->lineCount = SplitLines(buffer, request->lines);
    framing->unseenLines = request->lineCount == kMaxRequestLines;

    // Request line: "GET " or "POST ", the target (bytes 0x21 to 0x7F,
    // possibly none), one space, the version (the rest of the line, not
    // examined).
    char* requestLine = request->lines[0];
    char* target;
    if (std::strncmp(requestLine, "GET ", 4) == 0) {
        request->method = "GET";
        target = requestLine + 4;
    } else if (std::strncmp(requestLine, "POST ", 5) == 0) {
        request->method = "POST";
        target = requestLine + 5;
    } else {
        return HeadResult::notImplemented;
    }
    char* afterTarget = target;
    while (static_cast<unsigned char>(*afterTarget) >= 0x21 && static_cast<unsigned char>(*afterTarget) <= 0x7F) {
        ++afterTarget;
    }
    if (*afterTarget != ' ') return HeadResult::notImplemented;
    *afterTarget = '\0';
    request->target = target;
    request->version = afterTarget + 1;

    // How the body is framed (RFC 9112, section 6.3): two Content-Length
    // lines, or one that is not a number, leave the message's end unknown.
    int tableLines = request->lineCount < kMaxRequestLines ? request->lineCount + 1 : kMaxRequestLines;
    bool lengthSeen = false;
    for (int i = 1; i < tableLines; ++i) {
        const char* line = request->lines[i];
        if (const char* value = FieldValue(line, "content-length")) {
            if (lengthSeen || !ParseLength(value, &framing->contentLength)) return HeadResult::badRequest;
            lengthSeen = true;
        } else if (FieldValue(line, "transfer-encoding")) {
            framing->transferEncoding = true;
        }
    }
    return HeadResult::complete;
}

int32_t HttpConnection::TakeRequest(char* buffer, int32_t length) {
    if (closed) {
        response.Release();
        awaited = 0;
        return -1;
    }
    if (awaited == 0) {
        pending = HttpRequest{};
        pending.lines = lines;
        pending.clientAddress = clientAddress;
        // The first blank line ends the head, so that requests sent back to
        // back without waiting (pipelining, RFC 9112 section 9.3) are taken
        // one by one; the server calls again with the bytes that follow.
        HeadResult head = ParseRequestHead(buffer, length, &pending, &pendingFraming);
        if (head == HeadResult::incomplete) return 0;
        // A response left unsent is not sent now: this request's answer replaces it.
        response.Release();
        if (head == HeadResult::badRequest) {
            response.SetStaticBody(kBadRequestResponse, kBadRequestLength);
            return -1;
        }
        if (head == HeadResult::notImplemented) {
            response.SetStaticBody(kNotImplementedResponse, kNotImplementedLength);
            return -1;
        }
        if (std::strcmp(pending.method, "POST") == 0) {
            // Only a target that takes a body is posted to, and only with a
            // length known before the body (no chunked coding is read here).
            size_t limit = handler.bodyLimit ? handler.bodyLimit(handler.context, pending) : 0;
            if (limit == 0 || pendingFraming.transferEncoding) {
                response.SetStaticBody(kNotImplementedResponse, kNotImplementedLength);
                return -1;
            }
            if (pendingFraming.contentLength > limit) {
                response.SetStaticBody(kBadRequestResponse, kBadRequestLength);
                return -1;
            }
            // The length is at most the limit, far below what an int32_t holds.
            awaited = pendingFraming.headLength + static_cast<int32_t>(pendingFraming.contentLength);
        }
    }
    int32_t consumed = pendingFraming.headLength;
    if (awaited > 0) {
        if (length < awaited) return 0;
        pending.body = buffer + pendingFraming.headLength;
        pending.bodyLength = pendingFraming.contentLength;
        consumed = awaited;
        awaited = 0;
    }

    // Persistence only on explicit request, and only for HTTP/1.1: an exact,
    // case-sensitive match of the whole line.
    keepAlive = 0;
    if (std::strcmp(pending.version, "HTTP/1.1") == 0) {
        int tableLines = pending.lineCount < kMaxRequestLines ? pending.lineCount + 1 : kMaxRequestLines;
        for (int i = 1; i < tableLines; ++i) {
            if (std::strcmp(lines[i], kKeepAliveLine) == 0) {
                keepAlive = 1;
                break;
            }
        }
    }
    // A GET that announces a body is answered, and the connection closed
    // after it: its body is never read, so it cannot pass for the next
    // request (request smuggling, RFC 9112 section 6.3). The same for a head
    // whose later lines went unseen: one of them may announce a body.
    const bool bodyUnread =
        pending.body == nullptr && (pendingFraming.contentLength > 0 || pendingFraming.transferEncoding);
    if (bodyUnread || pendingFraming.unseenLines) keepAlive = 0;

    if (!handler.answer(handler.context, pending, &response)) return -1;
    if (!keepAlive) return -1;
    return consumed;
}

}  // namespace kelvora
