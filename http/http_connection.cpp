// The request parser of one connection. It works in place in the slot's
// buffer: NUL bytes written over the CR of each line break and over the space
// after the target turn the lines, the target and the version into texts
// inside the buffer, so nothing is allocated or copied per request; the
// response's lead points into them.
#include "http_connection.h"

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

}  // namespace

HeadResult ParseRequestHead(char* buffer, int32_t length, HttpRequest* request, int32_t* headLength) {
    if (length < 4) return HeadResult::incomplete;
    int32_t end = FindHeaderEnd(buffer, length);
    if (end < 0) return HeadResult::incomplete;
    *headLength = end + 4;
    buffer[end] = '\0';
    request->lineCount = SplitLines(buffer, request->lines);

    // Request line: "GET ", the target (bytes 0x21 to 0x7F, possibly none),
    // one space, the version (the rest of the line, not examined).
    char* requestLine = request->lines[0];
    if (std::strncmp(requestLine, "GET ", 4) != 0) return HeadResult::notImplemented;
    char* target = requestLine + 4;
    char* afterTarget = target;
    while (static_cast<unsigned char>(*afterTarget) >= 0x21 && static_cast<unsigned char>(*afterTarget) <= 0x7F) {
        ++afterTarget;
    }
    if (*afterTarget != ' ') return HeadResult::notImplemented;
    *afterTarget = '\0';
    request->method = "GET";
    request->target = target;
    request->version = afterTarget + 1;
    return HeadResult::complete;
}

int32_t HttpConnection::TakeRequest(char* buffer, int32_t length) {
    if (closed) {
        response.Release();
        return -1;
    }
    char* lines[kMaxRequestLines];
    HttpRequest request;
    request.lines = lines;
    request.clientAddress = clientAddress;
    int32_t consumed = 0;
    // The first blank line ends the request, so that requests sent back to
    // back without waiting (pipelining, RFC 9112 section 9.3) are answered
    // one by one; the server calls again with the bytes that follow.
    HeadResult head = ParseRequestHead(buffer, length, &request, &consumed);
    if (head == HeadResult::incomplete) return 0;
    // A response left unsent is not sent now: this request's answer replaces it.
    response.Release();
    if (head == HeadResult::notImplemented) {
        response.SetStaticBody(kNotImplementedResponse, kNotImplementedLength);
        return -1;
    }

    // Persistence only on explicit request, and only for HTTP/1.1: an exact,
    // case-sensitive match of the whole line.
    keepAlive = 0;
    if (std::strcmp(request.version, "HTTP/1.1") == 0) {
        int tableLines = request.lineCount < kMaxRequestLines ? request.lineCount + 1 : kMaxRequestLines;
        for (int i = 1; i < tableLines; ++i) {
            if (std::strcmp(lines[i], kKeepAliveLine) == 0) {
                keepAlive = 1;
                break;
            }
        }
    }

    if (!handler.answer(handler.context, request, &response)) return -1;
    if (!keepAlive) return -1;
    return consumed;
}

}  // namespace kelvora
