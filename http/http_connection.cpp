// The request parser of one connection. It works in place in the slot's
// buffer: NUL bytes written over the CR of each line break and over the space
// after the target turn the target and the version into texts inside the
// buffer, and each header line is read once into views of its name and value
// (header_fields.h), so nothing is allocated or copied per request; the
// response's lead points into them.
#include "http_connection.h"

#include <cstdint>
#include <cstring>

namespace kelvora {

namespace {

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

// The first CR LF in [at, end), or `end`: where the request line ends. A
// bare CR or LF ends no line (the version, the rest of the line, may hold
// one).
char* FindLineEnd(char* at, char* end) {
    while (at < end) {
        at = static_cast<char*>(std::memchr(at, '\r', static_cast<size_t>(end - at)));
        if (!at) return end;
        if (at + 1 < end && at[1] == '\n') return at;
        ++at;
    }
    return end;
}

// Where the header line at `at` ends, before its CR LF (at `end`, the CR LF
// CR LF that ends the head, for the last); null when the line holds a bare CR
// or LF, which some reader could take for a line end and so find a field
// this parser did not (RFC 9112, section 2.2; RFC 9110, section 5.5).
char* HeaderLineEnd(char* at, char* end) {
    auto* lf = static_cast<char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    char* lineEnd = lf ? lf - 1 : end;
    if (lf && (lf == at || *lineEnd != '\r')) return nullptr;
    if (std::memchr(at, '\r', static_cast<size_t>(lineEnd - at))) return nullptr;
    return lineEnd;
}

// Whether the field's line was exactly "Connection: keep-alive": this name in
// this case, one space, this value and nothing after it (the NUL over its CR).
bool IsKeepAliveLine(const HeaderField& field) {
    static const char kName[] = "Connection";
    const uint32_t nameLength = sizeof kName - 1;
    return field.nameLength == nameLength && std::memcmp(field.name, kName, nameLength) == 0 &&
           field.name[nameLength + 1] == ' ' && field.value == field.name + nameLength + 2 &&
           FieldValueIs(field, "keep-alive") && field.value[field.valueLength] == '\0';
}

// A Content-Length value: one or more decimal digits (the view holds no
// blanks). False for anything else; more than 9 digits give SIZE_MAX, larger
// than any limit.
bool ParseLength(const HeaderField& field, size_t* length) {
    size_t number = 0;
    for (uint32_t i = 0; i < field.valueLength; ++i) {
        const char c = field.value[i];
        if (c < '0' || c > '9') return false;
        if (i < 9) number = number * 10 + static_cast<size_t>(c - '0');
    }
    if (field.valueLength == 0) return false;
    *length = field.valueLength > 9 ? SIZE_MAX : number;
    return true;
}

}  // namespace

HeadResult ParseRequestHead(char* buffer, int32_t length, HeaderField* fieldTable, HttpRequest* request,
                            BodyFraming* framing) {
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
    char* const headEnd = buffer + end;
    *headEnd = '\0';

    // Request line: "GET " or "POST ", the target (bytes 0x21 to 0x7F,
    // possibly none), one space, the version (the rest of the line, not
    // examined).
    char* requestLine = buffer;
    char* lineEnd = FindLineEnd(requestLine, headEnd);
    *lineEnd = '\0';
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

    // The header lines, each read once into its name and value (RFC 9112,
    // section 5). Every line is read, also those past the table, so that no
    // malformed line and no framing field can hide behind the limit. How the
    // body is framed (RFC 9112, section 6.3): two Content-Length fields, or
    // one that is not a number, leave the message's end unknown.
    request->fields = FieldList{fieldTable, 0};
    request->fieldsUnseen = false;
    bool lengthSeen = false;
    for (char* line = lineEnd; line < headEnd;) {
        line += 2;  // past the CR LF (the CR now a NUL)
        lineEnd = HeaderLineEnd(line, headEnd);
        if (!lineEnd) return HeadResult::badRequest;
        *lineEnd = '\0';
        HeaderField unseen;
        HeaderField* field = request->fields.count < kMaxHeaderFields ? &fieldTable[request->fields.count] : &unseen;
        if (ParseHeaderField(line, static_cast<size_t>(lineEnd - line), field) != FieldResult::field) {
            return HeadResult::badRequest;
        }
        if (field == &unseen) {
            request->fieldsUnseen = true;
        } else {
            ++request->fields.count;
        }
        if (FieldNamed(*field, "content-length")) {
            if (lengthSeen || !ParseLength(*field, &framing->contentLength)) return HeadResult::badRequest;
            lengthSeen = true;
        } else if (FieldNamed(*field, "transfer-encoding")) {
            framing->transferEncoding = true;
        }
        line = lineEnd;
    }
    framing->unseenFields = request->fieldsUnseen;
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
        pending.clientAddress = clientAddress;
        pending.listenAddress = handler.listenAddress;
        pending.listenPort = handler.listenPort;
        pending.listenName = handler.listenName;
        // The first blank line ends the head, so that requests sent back to
        // back without waiting (pipelining, RFC 9112 section 9.3) are taken
        // one by one; the server calls again with the bytes that follow.
        HeadResult head = ParseRequestHead(buffer, length, fields, &pending, &pendingFraming);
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
        for (int i = 0; i < pending.fields.count; ++i) {
            if (IsKeepAliveLine(fields[i])) {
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
    if (bodyUnread || pendingFraming.unseenFields) keepAlive = 0;

    if (!handler.answer(handler.context, pending, &response)) return -1;
    if (!keepAlive) return -1;
    return consumed;
}

}  // namespace kelvora
