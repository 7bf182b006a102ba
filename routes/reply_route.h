// POST /reply: the map's Call button. Checks the request (reply_request.h),
// finds the decode of the call (decode_table.h) and sends its instance the
// Reply (reply_writer.h) from a socket of its own; and the page "/" with this
// run's token in it, which only a page this server served can know.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http_request.h"
#include "reply_request.h"
#include "response.h"

namespace kelvora {

constexpr char kReplyTarget[] = "/reply";

// The token's place in the page: the meta tag whose empty content is filled
// in with the token when the page is served.
constexpr char kTokenTag[] = "<meta name=\"kelvora-token\" content=\"\">";
// The address for other devices (lan_access.h: LanPageAddress), filled in
// on the page served to this machine only, which shows it with its QR code.
constexpr char kLanTag[] = "<meta name=\"kelvora-lan\" content=\"\">";
// Filled in on the page served to another machine: "call" when it may call
// a station (and then has the token), "no-call" when it may not (no token).
constexpr char kRemoteTag[] = "<meta name=\"kelvora-remote\" content=\"\">";

// Makes this run's token (32 bytes from the system's random source, as 64
// small hex digits), the pages with it (after LanAccessStart, whose address
// and choice they carry), and the socket the Replies go out from. Without a random source the token stays empty, so
// every request to /reply is refused, with the line "reply: no random source, calls from the map are refused\n";
// without a socket every Reply fails (503). Call at start, before the server runs; ReplyStop, once the server has
// stopped, closes the socket and frees the page.
void ReplyStart();
void ReplyStop();

// This run's token ("" before ReplyStart, or without a random source).
const char* ReplyToken();

// The page "/" as served to the loopback's clients: the built-in page with
// the token and the address for other devices in their tags; with `remote`,
// as served to another machine's: kRemoteTag filled in, the token only when
// RemoteCallAllowed, no address. The page as built in outside ReplyStart and
// ReplyStop. Lives until ReplyStop.
const char* ServedPage(size_t* length, bool remote = false);

// What the route answers, and whether the connection closes after it.
struct ReplyAnswer {
    int status;          // 204, 400, 403, 404, 405, 409, 503
    const char* reason;  // its reason phrase, "No Content" ...
    bool close;          // every refusal (403) closes the connection
    const char* body;    // a static text/plain body telling the page why (kReplySilentBody), or null: none
};

// The body of the 409 for a decode whose instance is silent (IsSilent): the
// page tells this from the other 409s (no such instance), which have none.
constexpr char kReplySilentBody[] = "silent";

// Answers one request to /reply: `method` (zero-terminated), the client's
// IPv4 address (host order), the header fields, the rule of the listener
// that took it (host_rule.h), and the body the HTTP layer
// read (`bodyLength` bytes; a request whose body passed kReplyBodyLimit is
// given with `bodyTooLong` set and no body). In this order: a failed check
// (CheckReplyRequest) is 403, with the line "reply refused: %s\n"; a method
// other than POST (the route table hands this route POSTs only) is 405; a
// body that is too long (the server answers 400 before) or not the JSON of
// ParseReplyBody is 400; then the lookup (FindReplyDecode): no decode of the
// call kept is 404, an instance named but not held, or several holding the
// call with none named, is 409; so is a decode whose instance is silent at
// the square table's tick (not heard for kInstanceSilentMs: WSJT-X has quit,
// hangs or sends elsewhere, and no Reply would be taken), with the body
// kReplySilentBody and the line "reply to %s not sent: %s is silent\n" (call,
// instance Id). Otherwise the Reply goes out: 204 and the
// line "reply to %s sent to %s\n" (call, instance Id), or, when the system
// does not take it, 503 and "reply to %s not sent to %s\n". Takes
// activity.lock for the lookup only; the send is made without it.
ReplyAnswer AnswerReply(const char* method, uint32_t clientAddress, FieldList headers, HostRule rule, const char* body,
                        size_t bodyLength, bool bodyTooLong);

// The route's answer to `request` (target kReplyTarget) into `response`,
// with AnswerReply: "<version> <status> <reason>" with Content-length 0
// (none for 204, which has no body), "Allow: POST" for 405, the answer's
// body, when it has one, as text/plain, and the map's headers; a 403 is
// "<version> 403 Forbidden" with Content-length 0 and the map's headers, as
// the route table's. A head with fields past the table is refused as a failed
// check. Returns false (close the connection after it) for every 403.
bool AnswerReplyRoute(const HttpRequest& request, Response* response);

}  // namespace kelvora
