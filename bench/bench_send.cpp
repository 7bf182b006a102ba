// Fills a running program's table over UDP: one "CQ call grid" Decode per
// call of `squares` squares of `calls` calls each (decode_generator.h),
// paced so that a receiver on another core loses none.
//   bench_send PORT SQUARES CALLS [DATAGRAMS_PER_SECOND]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "datagram_builder.h"
#include "decode_generator.h"

int main(int argc, char** argv) {
    using namespace kelvora::bench;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT SQUARES CALLS [DATAGRAMS_PER_SECOND]\n", argv[0]);
        return 2;
    }
    int port = std::atoi(argv[1]);
    int squares = std::atoi(argv[2]);
    int calls = std::atoi(argv[3]);
    double rate = argc > 4 ? std::atof(argv[4]) : 20000;
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("socket");
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    long sent = 0;
    for (const std::string& text : FillTexts(squares, calls)) {
        std::vector<uint8_t> d = kelvora::test::DecodeDatagram(text);
        if (send(s, d.data(), d.size(), 0) != static_cast<ssize_t>(d.size())) {
            std::perror("send");
            return 1;
        }
        ++sent;
        auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(sent / rate));
        std::this_thread::sleep_until(due);
    }
    close(s);
    return 0;
}
