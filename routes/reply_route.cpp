// POST /reply and the page with the token.
#include "reply_route.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "activity_state.h"
#include "decode_table.h"
#include "diagnostics.h"
#include "embedded_files.h"
#include "lan_access.h"
#include "platform.h"
#include "reply_writer.h"
#include "routes.h"
#include "square_table.h"

namespace kelvora {

namespace {

char token[kReplyTokenLength + 1];
Socket replySocket = kNoSocket;

// A page as served: the built-in one with its tags filled in, on the heap
// until ReplyStop (`made`), or the built-in bytes themselves.
struct PageServed {
    const char* bytes = nullptr;  // null before ReplyStart and after ReplyStop
    size_t length = 0;
    bool made = false;
};
PageServed localPage;   // for the loopback's clients
PageServed remotePage;  // for other machines' clients

ReplyAnswer Answer(int status, const char* reason, const char* body = nullptr) { return {status, reason, false, body}; }

// One meta tag's content to fill in.
struct MetaFill {
    const char* tag;    // the tag as built in, with content=""
    const char* value;  // what goes between its quotes
};

// The page with each tag of `fills` given its value (a tag not in the page
// is left out), on the heap; null when the memory cannot be had.
char* PageWithMeta(const EmbeddedFile& page, const MetaFill* fills, int count, size_t* length) {
    const char* bytes = reinterpret_cast<const char*>(page.data);
    size_t total = page.length;
    for (int i = 0; i < count; ++i) total += std::strlen(fills[i].value);
    auto* out = static_cast<char*>(std::malloc(total));
    if (!out) return nullptr;
    size_t written = 0;
    for (size_t at = 0; at < page.length;) {
        const MetaFill* found = nullptr;
        for (int i = 0; i < count && !found; ++i) {
            const size_t tagLength = std::strlen(fills[i].tag);
            if (at + tagLength <= page.length && std::memcmp(bytes + at, fills[i].tag, tagLength) == 0)
                found = &fills[i];
        }
        if (!found) {
            out[written++] = bytes[at++];
            continue;
        }
        // The content's quotes close the tag: the value goes before its last two bytes.
        const size_t tagLength = std::strlen(found->tag);
        const size_t valueLength = std::strlen(found->value);
        std::memcpy(out + written, bytes + at, tagLength - 2);
        written += tagLength - 2;
        std::memcpy(out + written, found->value, valueLength);
        written += valueLength;
        std::memcpy(out + written, bytes + at + tagLength - 2, 2);
        written += 2;
        at += tagLength;
    }
    *length = written;
    return out;
}

void FreePage(PageServed* page) {
    if (page->made) std::free(const_cast<char*>(page->bytes));
    *page = PageServed{};
}

void MakePage(PageServed* out, const EmbeddedFile* page, const MetaFill* fills, int count) {
    FreePage(out);
    if (!page) return;
    if (char* filled = PageWithMeta(*page, fills, count, &out->length)) {
        out->bytes = filled;
        out->made = true;
    } else {
        out->bytes = reinterpret_cast<const char*>(page->data);
        out->length = page->length;
    }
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
    if (page) {
        const char* bytes = reinterpret_cast<const char*>(page->data);
        const char* end = bytes + page->length;
        if (std::search(bytes, end, kTokenTag, kTokenTag + sizeof kTokenTag - 1) == end)
            Diagnostic("reply: the page has no token tag, calls from the map are refused\n");
    }
    // The page for this machine carries the token and the address for other
    // devices. The page for another one never carries that address, and the
    // token only when it may call: without it, nothing it does can send a
    // Reply, and its page says calling is for this machine alone.
    const MetaFill local[] = {{kTokenTag, token}, {kLanTag, LanPageAddress()}};
    const bool call = RemoteCallAllowed();
    const MetaFill remote[] = {{kTokenTag, call ? token : ""}, {kRemoteTag, call ? "call" : "no-call"}};
    MakePage(&localPage, page, local, 2);
    MakePage(&remotePage, page, remote, 2);
    if (replySocket == kNoSocket) replySocket = UdpOpenSender();
}

void ReplyStop() {
    SocketClose(replySocket);
    replySocket = kNoSocket;
    // The server has stopped: no response is sending the pages any more.
    FreePage(&localPage);
    FreePage(&remotePage);
}

const char* ReplyToken() { return token; }

const char* ServedPage(size_t* length, bool remote) {
    const PageServed& served = remote ? remotePage : localPage;
    if (!served.bytes) {
        const EmbeddedFile* page = FindEmbeddedFile("/");
        *length = page ? page->length : 0;
        return page ? reinterpret_cast<const char*>(page->data) : "";
    }
    *length = served.length;
    return served.bytes;
}

ReplyAnswer AnswerReply(const char* method, uint32_t clientAddress, FieldList headers, HostRule rule, const char* body,
                        size_t bodyLength, bool bodyTooLong) {
    ReplyRefusal refusal = CheckReplyRequest(clientAddress, headers, rule, token, RemoteCallAllowed());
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
