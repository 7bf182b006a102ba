// Placeholder until the server lands: listens, accepts nothing.
#include "http_server.h"

#include <cstdlib>

#include "http_connection.h"

namespace kelvora {

HttpServer::HttpServer() {
    if (!NetStartup()) std::exit(1);
}

bool HttpServer::Start(const char* address, uint16_t port, RequestHandler* requestHandler) {
    Stop();
    handler = requestHandler;
    Socket s = TcpListen(address, port, kListenBacklog, nullptr);
    listener.store(s);
    return s != kNoSocket;
}

uint32_t HttpServer::Run() { return 0; }

void HttpServer::Stop() {
    Socket s = listener.exchange(kNoSocket);
    SocketWakeAndClose(s);
}

uint16_t HttpServer::Port() const {
    Socket s = listener.load();
    return s == kNoSocket ? 0 : SocketLocalPort(s);
}

}  // namespace kelvora
