// POST /reply and the page with the token.
#include "reply_route.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "activity_state.h"
#include "decode_table.h"
#include "diagnostics.h"
#include "embedded_files.h"
#include "platform.h"
#include "reply_writer.h"
#include "routes.h"
#include "square_table.h"

namespace kelvora {

namespace {

char token[kReplyTokenLength + 1];
Socket replySocket = kNoSocket;
const char* servedPage;  // the page as served; null before ReplyStart and after ReplyStop
size_t servedPageLength;
bool pageMade;  // servedPage is ours, made by PageWithToken

ReplyAnswer Answer(int status, const char* reason, const char* body = nullptr) { return {status, reason, false, body}; }

// The page with `tokenText` in its tag, on the heap until ReplyStop; null
// when the page or its tag is not there.
char* PageWithToken(const EmbeddedFile* page, const char* tokenText, size_t* length) {
    if (!page) return nullptr;
    const char* bytes = reinterpret_cast<const char*>(page->data);
    const size_t tagLength = sizeof kTokenTag - 1;
    // The content's quotes close the tag: the token goes before the last two bytes.
    for (size_t at = 0; at + tagLength <= page->length; ++at) {
        if (std::memcmp(bytes + at, kTokenTag, tagLength) != 0) continue;
        const size_t split = at + tagLength - 2;
        const size_t tokenLength = std::strlen(tokenText);
        auto* out = static_cast<char*>(std::malloc(page->length + tokenLength));
        if (!out) return nullptr;
        std::memcpy(out, bytes, split);
        std::memcpy(out + split, tokenText, tokenLength);
        std::memcpy(out + split + tokenLength, bytes + split, page->length - split);
        *length = page->length + tokenLength;
        return out;
    }
    return nullptr;
}

}  // namespace

void ReplyStart() {
    uint8_t random[kReplyTokenLength / 2];
    if (SystemRandom(random, sizeof random)) {
        FormatToken(random, token);
    } else {
        token[0] = '\0';
        Diagnostic("reply: no random source, calls from the map are refused\n");
    }
    std::memset(random, 0, sizeof random);
    const EmbeddedFile* page = FindEmbeddedFile("/");
    size_t length = 0;
    if (pageMade) std::free(const_cast<char*>(servedPage));
    pageMade = false;
    servedPage = nullptr;
    if (char* filled = PageWithToken(page, token, &length)) {
        servedPage = filled;
        servedPageLength = length;
        pageMade = true;
    } else if (page) {
        Diagnostic("reply: the page has no token tag, calls from the map are refused\n");
        servedPage = reinterpret_cast<const char*>(page->data);
        servedPageLength = page->length;
    }
    if (replySocket == kNoSocket) replySocket = UdpOpenSender();
}

void ReplyStop() {
    SocketClose(replySocket);
    replySocket = kNoSocket;
    // The server has stopped: no response is sending the page any more.
    if (pageMade) std::free(const_cast<char*>(servedPage));
    servedPage = nullptr;
    servedPageLength = 0;
    pageMade = false;
}

const char* ReplyToken() { return token; }

const char* ServedPage(size_t* length) {
    if (!servedPage) {
        const EmbeddedFile* page = FindEmbeddedFile("/");
        *length = page ? page->length : 0;
        return page ? reinterpret_cast<const char*>(page->data) : "";
    }
    *length = servedPageLength;
    return servedPage;
}

ReplyAnswer AnswerReply(const char* method, uint32_t clientAddress, FieldList headers, HostRule rule, const char* body,
                        size_t bodyLength, bool bodyTooLong) {
    ReplyRefusal refusal = CheckReplyRequest(clientAddress, headers, rule, token);
    if (refusal != ReplyRefusal::none) {
        Diagnostic("reply refused: %s\n", RefusalText(refusal));
        return {403, "Forbidden", true, nullptr};
    }
    if (std::strcmp(method, "POST") != 0) return Answer(405, "Method Not Allowed");
    ReplyBody request;
    if (bodyTooLong || !ParseReplyBody(body, bodyLength, &request)) {
        Diagnostic("reply: body is not {\"call\":...,\"id\":...}\n");
        return Answer(400, "Bad Request");
    }

    // The decode and where to send it, copied under the lock; the send is
    // made without it.
    LockEnter(&activity.lock);
    const DecodeInstance* instance = nullptr;
    const KeptDecode* kept = nullptr;
    ReplyLookup found = FindReplyDecode(request.call, request.callLength, request.hasId ? request.id : nullptr,
                                        request.idLength, &instance, &kept);
    uint8_t datagram[kReplyCapacity];
    size_t length = 0;
    DatagramSource source{};
    char id[kInstanceIdCapacity] = "";
    bool silent = false;
    if (found == ReplyLookup::found) {
        length = WriteReply(instance->source.schema, instance->id, instance->idLength, kept->decode, datagram);
        source = instance->source;
        std::memcpy(id, instance->id, instance->idLength + 1);
        silent = IsSilent(instance->lastDatagram, squareTableHooks.tick());
    }
    LockLeave(&activity.lock);

    switch (found) {
    case ReplyLookup::noDecode:
        Diagnostic("reply to %s: no decode kept\n", request.call);
        return Answer(404, "Not Found");
    case ReplyLookup::noInstance:
        Diagnostic("reply to %s: no instance %s\n", request.call, request.id);
        return Answer(409, "Conflict");
    case ReplyLookup::ambiguous:
        Diagnostic("reply to %s: heard by several instances, none named\n", request.call);
        return Answer(409, "Conflict");
    case ReplyLookup::found:
        break;
    }
    if (silent) {
        Diagnostic("reply to %s not sent: %s is silent\n", request.call, id);
        return Answer(409, "Conflict", kReplySilentBody);
    }
    if (source.port == 0 || !UdpSendTo(replySocket, datagram, static_cast<int>(length), source.address, source.port)) {
        Diagnostic("reply to %s not sent to %s\n", request.call, id);
        return Answer(503, "Service Unavailable");
    }
    Diagnostic("reply to %s sent to %s\n", request.call, id);
    return Answer(204, "No Content");
}

bool AnswerReplyRoute(const HttpRequest& request, Response* response) {
    response->SetLead(request.version, std::strlen(request.version));
    ReplyAnswer answer;
    if (request.fieldsUnseen) {
        // Fields went unseen: a second Host or Origin among them could not be checked.
        Diagnostic("reply refused: header lines unseen\n");
        answer = {403, "Forbidden", true, nullptr};
    } else {
        answer = AnswerReply(request.method, request.clientAddress, request.fields, RuleOf(request), request.body,
                             request.bodyLength, request.bodyLength > kReplyBodyLimit);
    }
    // A refusal is the route table's own 403 for the map, so that nothing
    // tells a page that is not ours which check it failed.
    char head[kResponseHeadCapacity];
    const size_t bodyLength = answer.body ? std::strlen(answer.body) : 0;
    char framing[64] = "";
    if (answer.body) {
        std::snprintf(framing, sizeof framing, "Content-Type: text/plain; charset=utf-8\r\nContent-length: %u\r\n",
                      static_cast<unsigned>(bodyLength));
    } else if (answer.status != 204) {
        std::snprintf(framing, sizeof framing, "Content-length: 0\r\n");
    }
    int n = std::snprintf(head, sizeof head, " %d %s\r\n%s%s%s\r\n", answer.status, answer.reason, framing,
                          answer.status == 405 ? "Allow: POST\r\n" : "", kMapHeaders);
    if (n < 0 || n >= static_cast<int>(sizeof head) || !response->AppendHead(head, static_cast<size_t>(n))) {
        response->Release();
        return false;
    }
    if (answer.body) response->SetStaticBody(answer.body, bodyLength);
    return !answer.close;
}

}  // namespace kelvora
