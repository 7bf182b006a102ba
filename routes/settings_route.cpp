// POST /settings.
#include "settings_route.h"

#include <cstdio>
#include <cstring>

#include "diagnostics.h"
#include "highlight_engine.h"
#include "reply_route.h"
#include "routes.h"

namespace kelvora {

namespace {

// The quotes are part of the text, so a longer name that begins the same way fails at the closing
// quote.
constexpr char kHighlightMember[] = "\"highlightCalls\"";

// A cursor over bytes that need no terminator: `at` moves forward only and stops at `end`.
struct Reader {
    const char* at;
    const char* end;

    void Blanks() {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
    }
    // Moves `at` only on a match, so after a failed Take the next one tries other text at the same
    // place, as "true" and then "false".
    bool Take(const char* text) {
        const size_t length = std::strlen(text);
        // The bytes left are compared first: memcmp must not read past `end`.
        if (static_cast<size_t>(end - at) < length || std::memcmp(at, text, length) != 0) return false;
        at += length;
        return true;
    }
};

}  // namespace

// On false `out` may be half filled: {"highlightCalls":true,} sets both fields before the comma
// fails at Take("}"). Use it only after true.
bool ParseSettingsBody(const char* body, size_t length, SettingsBody* out) {
    if (length > kSettingsBodyLimit) return false;
    Reader r{body, body + length};
    out->hasHighlight = false;
    out->highlight = false;
    r.Blanks();
    if (!r.Take("{")) return false;
    r.Blanks();
    // The member is read once and no comma is taken, so a second member stops at the "}" below, as
    // does "truex" after its "true".
    if (r.Take(kHighlightMember)) {
        r.Blanks();
        if (!r.Take(":")) return false;
        r.Blanks();
        if (r.Take("true")) {
            out->highlight = true;
        } else if (!r.Take("false")) {
            return false;
        }
        out->hasHighlight = true;
        r.Blanks();
    }
    if (!r.Take("}")) return false;
    r.Blanks();
    return r.at == r.end;
}

SettingsAnswer AnswerSettings(const char* method, uint32_t clientAddress, FieldList headers, HostRule rule,
                              const char* token, const char* body, size_t bodyLength, bool bodyTooLong) {
    // Checked ahead of method and body, so a GET that fails the check gets 403, not 405.
    ReplyRefusal refusal = CheckReplyRequest(clientAddress, headers, rule, token);
    if (refusal != ReplyRefusal::none) {
        Diagnostic("settings refused: %s\n", RefusalText(refusal));
        return {403, "Forbidden", true};
    }
    if (std::strcmp(method, "POST") != 0) return {405, "Method Not Allowed", false};
    // Left unset here: when bodyTooLong skips the parser, the 400 returns before anything reads
    // it.
    SettingsBody request;
    if (bodyTooLong || !ParseSettingsBody(body, bodyLength, &request)) {
        Diagnostic("settings: body is not {\"highlightCalls\":true|false}\n");
        return {400, "Bad Request", false};
    }
    // Asking for the choice already in force, or sending {}, skips ChooseHighlighting and still
    // gets 200.
    if (request.hasHighlight && request.highlight != Highlighting()) {
        ChooseHighlighting(request.highlight);
        Diagnostic("settings: colours in WSJT-X %s\n", request.highlight ? "on" : "off");
    }
    return {200, "OK", false};
}

bool AnswerSettingsRoute(const HttpRequest& request, Response* response) {
    response->SetLead(request.version, std::strlen(request.version));
    SettingsAnswer answer;
    if (request.fieldsUnseen) {
        // Fields went unseen: a second Host or Origin among them could not be checked.
        Diagnostic("settings refused: header lines unseen\n");
        answer = {403, "Forbidden", true};
    } else {
        answer = AnswerSettings(request.method, request.clientAddress, request.fields, RuleOf(request), ReplyToken(),
                                request.body, request.bodyLength, request.bodyLength > kSettingsBodyLimit);
    }
    char body[128] = "";
    if (answer.status == 200) {
        // Read after AnswerSettings, so the reply shows a choice just made. With `false` and two
        // ten-digit counters the text is 81 bytes, within the 128.
        std::snprintf(body, sizeof body, "{\"highlightCalls\":%s,\"highlightsSent\":%u,\"highlightPasses\":%u}",
                      Highlighting() ? "true" : "false", static_cast<unsigned>(HighlightsSent()),
                      static_cast<unsigned>(HighlightPasses()));
    }
    const size_t bodyLength = std::strlen(body);
    // A refusal is the route table's own 403 for the map, as /reply's.
    char head[kResponseHeadCapacity];
    // Begins with a space because the version, set as the lead, goes out before it: "HTTP/1.1"
    // then " 200 OK".
    int n = std::snprintf(head, sizeof head, " %d %s\r\nContent-length: %zu\r\n%s%s%s\r\n%s", answer.status,
                          answer.reason, bodyLength, answer.status == 200 ? "Content-Type: application/json\r\n" : "",
                          answer.status == 405 ? "Allow: POST\r\n" : "", kMapHeaders, body);
    // snprintf returns the length it wanted, so `n` at or above the buffer's size means a cut
    // text, which must not be sent.
    if (n < 0 || n >= static_cast<int>(sizeof head) || !response->AppendHead(head, static_cast<size_t>(n))) {
        response->Release();
        return false;
    }
    // 400 and 405 keep the connection.
    return !answer.close;
}

}  // namespace kelvora
