// Where the feed is served: the server's address and port, and the feed's
// address built from them. Every text that names the port or the address is
// derived from these.
#pragma once

#include <cstdint>

#include "fixed_text.h"
#include "request_handler.h"  // kFeedTarget

namespace kelvora {

constexpr char kServerAddress[] = "127.0.0.1";  // the server listens on loopback only
constexpr uint16_t kServerPort = 2280;          // TCP

// "http://127.0.0.1:2280/kml", what Google Earth fetches.
inline constexpr auto kFeedAddress = Join("http://", kServerAddress, ":", Decimal<kServerPort>(), kFeedTarget);

}  // namespace kelvora
