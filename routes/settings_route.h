// POST /settings: the page's choices that the program itself keeps and acts
// on with no page open; today "Colour calls in WSJT-X" (highlight_engine.h).
// Checked as a Reply is (reply_request.h: loopback, Host, Origin, token,
// JSON), since a choice of a page on the internet must not change what the
// program sends WSJT-X.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_rule.h"
#include "http_request.h"
#include "reply_request.h"
#include "response.h"

namespace kelvora {

constexpr char kSettingsTarget[] = "/settings";
constexpr size_t kSettingsBodyLimit = 256;  // bytes of body the route takes at most

// The body, read: {"highlightCalls":true}, {"highlightCalls":false}, or {}
// (which asks for the choices and changes nothing).
struct SettingsBody {
    bool hasHighlight;  // the member is there
    bool highlight;     // its value
};

// Reads `length` bytes at `body` (nothing beyond) as one JSON object (RFC
// 8259) with at most the member "highlightCalls" (written without escapes),
// true or false, and JSON's blanks around every token. False for anything
// else: another member, the member twice, another value, text after the
// object, a body over kSettingsBodyLimit.
bool ParseSettingsBody(const char* body, size_t length, SettingsBody* out);

// What the route answers.
struct SettingsAnswer {
    int status;          // 200, 400, 403, 405
    const char* reason;  // its reason phrase
    bool close;          // every refusal (403) closes the connection
};

// Answers one request to /settings, arguments as AnswerReply's
// (reply_route.h: the header fields, the rule of the listener that took the
// request), with `token` the run's: a failed check is 403 with the
// line "settings refused: %s\n"; a method other than POST is 405; a body
// that is too long or not ParseSettingsBody's is 400 with "settings: body is
// not {\"highlightCalls\":true|false}\n"; otherwise the choice is made
// (ChooseHighlighting, which writes the settings file) with the line
// "settings: colours in WSJT-X %s\n" ("on", "off") when it changes, and 200.
SettingsAnswer AnswerSettings(const char* method, uint32_t clientAddress, FieldList headers, HostRule rule,
                              const char* token, const char* body, size_t bodyLength, bool bodyTooLong);

// The route's answer to `request` (target kSettingsTarget) into `response`:
// for 200 the choices as they stand and the colouring's counters
// (HighlightsSent, HighlightPasses), {"highlightCalls":true,
// "highlightsSent":N,"highlightPasses":N}, as application/json with the
// map's headers; the others as /reply's (a 403 with Content-length 0 and
// the map's headers, as the route table's). A head with fields unseen is
// refused as a failed check. Returns false (close the connection after it)
// for every 403.
bool AnswerSettingsRoute(const HttpRequest& request, Response* response);

}  // namespace kelvora
