// What a request to POST /reply must be before a Reply goes to WSJT-X, as
// pure functions: its body (a small JSON object), and the checks that keep
// every page on the internet and every other machine from calling a station,
// since a Reply may key the transmitter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "header_fields.h"
#include "host_rule.h"

namespace kelvora {

constexpr size_t kReplyBodyLimit = 1024;   // bytes of body the route takes at most
constexpr size_t kReplyCallCapacity = 32;  // as the decode table's, terminator included
constexpr size_t kReplyIdCapacity = 64;    // as the instance table's, terminator included
constexpr size_t kReplyTokenLength = 64;   // hex digits of the 32 random bytes

// The body {"call":"Q1CALL","id":"WSJT-X"}, read.
struct ReplyBody {
    char call[kReplyCallCapacity];  // zero-terminated
    size_t callLength;
    char id[kReplyIdCapacity];  // zero-terminated; "" when hasId is false
    size_t idLength;
    bool hasId;  // the body named an instance
};

// Reads `length` bytes at `body` (nothing beyond) as one JSON object (RFC
// 8259) with the member "call", a string, and optionally "id", a string, in
// either order, with JSON's blanks around every token and nothing else. String
// escapes are decoded (\" \\ \/ and \uXXXX, a surrogate pair as the one
// character it stands for). False, with *body untouched or
// partly written, for anything else: another member, a member twice, a value
// that is not a string, no "call", text after the object, a body over
// kReplyBodyLimit, bytes that are not UTF-8, a control character in a string
// (raw or escaped: \u0000, \n, \t ... could cut a text or split a diagnostic
// line, and no call or Id holds one), a C1 control character (U+0080 to
// U+009F, raw or escaped: a terminal may take one as an escape), a lone
// surrogate, or a string longer
// than its field holds
// (a call of 32 bytes and more or an Id of 64 and more could name nothing held).
bool ParseReplyBody(const char* body, size_t length, ReplyBody* out);

enum class ReplyRefusal {
    none,         // every check passed
    peer,         // the client is not on the loopback
    host,         // Host does not name the listener (NamesListener)
    origin,       // Origin is absent or not the map's own (IsListenerOrigin)
    token,        // X-Kelvora-Token is absent or not this run's
    contentType,  // Content-Type is not application/json
};

// The checks, in this order, the first that fails deciding; each a pure
// function of its input:
//  - the client's IPv4 address (host order) is in 127.0.0.0/8, unless
//    `remoteAllowed` (the operator let other devices call: the route table
//    has checked their key before, and the Host and Origin below are then
//    those of the listener for other devices);
//  - exactly one Host, naming the listener that took the request (`rule`,
//    NamesListener: "127.0.0.1:2280" or "localhost:2280", the name in either
//    case, as names are);
//  - exactly one Origin, the listener's as browsers write it
//    (IsListenerOrigin: "http://127.0.0.1:2280" or "http://localhost:2280");
//    a request without one is refused, since every browser sends Origin on a
//    POST and a tool has no business here;
//  - exactly one X-Kelvora-Token equal to `token` (kReplyTokenLength bytes),
//    compared in time that does not depend on where they differ; an empty
//    `token` (no random source at start) matches nothing;
//  - exactly one Content-Type whose media type is application/json (in either
//    case), parameters such as "; charset=utf-8" allowed. A page of another
//    site can post only a form or text/plain without the browser asking
//    first, and this server answers no such asking (no CORS preflight).
// The fields are those the HTTP layer read (header_fields.h): a field line
// with a blank before its colon never gets here, its request is answered 400.
bool FromLoopback(uint32_t clientAddress);
bool ReplyHostAllowed(FieldList headers, HostRule rule);
bool ReplyOriginAllowed(FieldList headers, HostRule rule);
bool TokenMatches(const char* sent, size_t sentLength, const char* token);
bool ReplyTokenAllowed(FieldList headers, const char* token);
bool ReplyContentTypeAllowed(FieldList headers);
ReplyRefusal CheckReplyRequest(uint32_t clientAddress, FieldList headers, HostRule rule, const char* token,
                               bool remoteAllowed = false);

// A short name of the refusal for its diagnostic line ("not from the
// loopback", "Host", "Origin", "token", "Content-Type").
const char* RefusalText(ReplyRefusal refusal);

// Writes the 32 bytes at `random` as 64 small hex digits and a terminator
// into `out` (kReplyTokenLength + 1 bytes).
void FormatToken(const uint8_t* random, char* out);

}  // namespace kelvora
