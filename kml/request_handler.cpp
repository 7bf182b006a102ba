// Placeholder until the feed lands: every target gets 404.
#include "request_handler.h"

#include <cstdio>

namespace kelvora {

bool RequestHandler::HandleRequest(Socket socket, const char* url, const char* version, char**, int) {
    std::printf("HandleRequest(%s,%s)\n", url, version);
    char response[256];
    int n = std::snprintf(response, sizeof response, "%.200s 404 Not found\r\n\r\n", version);
    SendPiece piece{response, static_cast<size_t>(n)};
    return SendAll(socket, &piece, 1, 5000);
}

}  // namespace kelvora
