// The KML feed's request handler: GET /kml gets the document, every other
// target 404.
#include "request_handler.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "activity_state.h"
#include "diagnostics.h"
#include "kml_document.h"
#include "square_table.h"

namespace kelvora {

namespace {

// How long a response may take to go out to a client that does not keep up
// before the connection is given up.
constexpr uint32_t kSendTimeoutMs = 5000;

constexpr char kContentType[] = "application/vnd.google-earth.kml";

// Whole-text comparison with "/kml", ASCII letters in either case; no locale.
bool IsFeedTarget(const char* url) {
    for (int i = 0;; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kFeedTarget[i]) return false;
        if (c == 0) return true;
    }
}

}  // namespace

// The status line echoes `version` as the request gave it, of any length: it
// is sent as a piece of its own, straight from the caller's text, ahead of the
// rest of the header. So no buffer has to hold it, nothing can be cut or
// written past, and the bytes are those of "%s 200 OK\r\n..." with `version`.
bool RequestHandler::HandleRequest(Socket socket, const char* url, const char* version, char**, int) {
    Diagnostic("HandleRequest(%s,%s)\n", url, version);
    size_t versionLength = std::strlen(version);

    if (!IsFeedTarget(url)) {
        static const char kNotFound[] = " 404 Not found\r\n\r\n";
        const SendPiece pieces[2] = {{version, versionLength}, {kNotFound, sizeof kNotFound - 1}};
        // The 404 carries no Content-Length, so only the close of the
        // connection tells the client where it ends: it is never kept, even
        // when the request asked for keep-alive (a kept one would leave the
        // client waiting for more).
        SendAll(socket, pieces, 2, kSendTimeoutMs);
        return false;
    }

    // The version, the header, the prefix, one placemark per square, the suffix.
    SendPiece pieces[kMaxSquares + 4];
    char header[128];  // the header after the version: at most 87 bytes with a 7-digit length

    // Held from before the tick is read until the document is handed to the
    // system, so the document is one consistent picture of the table.
    LockEnter(&activity.lock);
    uint32_t now = squareTableHooks.tick();
    int bodyLength = BuildDocument(now);
    int headerLength = std::snprintf(header, sizeof header, " 200 OK\r\nContent-length: %d\r\nContent-Type: %s\r\n\r\n",
                                     bodyLength, kContentType);
    int count = 0;
    pieces[count++] = {version, versionLength};
    pieces[count++] = {header, static_cast<size_t>(headerLength)};
    pieces[count++] = {kKmlPrefix, kKmlPrefixLength};
    for (int i = 0; i < activity.squareCount; ++i) {
        const SquareRecord& record = *activity.squares[i];
        pieces[count++] = {record.placemark, static_cast<size_t>(record.placemarkLength)};
    }
    pieces[count++] = {kKmlSuffix, kKmlSuffixLength};
    size_t sent = 0;
    SendProgress progress = SendNow(socket, pieces, count, &sent);
    if (progress != SendProgress::partial) {
        LockLeave(&activity.lock);
        return progress == SendProgress::complete;
    }
    // The client does not take the whole document at once (its window is
    // full, or the system grants a send buffer smaller than the document).
    // Waiting for it with the lock held would stall the intake and the status
    // window, and with them Quit, for as long as the client dawdles; so the
    // rest is copied, the lock released, and the copy sent. The bytes are the
    // same ones.
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].length;
    char* rest = static_cast<char*>(std::malloc(total - sent));
    if (rest) {
        size_t skip = sent;
        char* at = rest;
        for (int i = 0; i < count; ++i) {
            size_t length = pieces[i].length;
            if (skip >= length) {
                skip -= length;
                continue;
            }
            std::memcpy(at, static_cast<const char*>(pieces[i].data) + skip, length - skip);
            at += length - skip;
            skip = 0;
        }
    }
    LockLeave(&activity.lock);
    if (!rest) return false;
    SendPiece piece{rest, total - sent};
    bool delivered = SendAll(socket, &piece, 1, kSendTimeoutMs);
    std::free(rest);
    return delivered;
}

}  // namespace kelvora
