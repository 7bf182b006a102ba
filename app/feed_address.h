// Where the program is served, as texts: the feed's address and the map's,
// built from the server's address, port and targets (routes.h).
// Every text that names the port or the address is derived from these.
#pragma once

#include <cstdint>

#include "fixed_text.h"
#include "routes.h"  // kServerAddress, kServerPort, kFeedTarget, kMapTarget

namespace kelvora {

// "http://127.0.0.1:2280/kml", what Google Earth fetches.
inline constexpr auto kFeedAddress = Join("http://", kServerAddress, ":", Decimal<kServerPort>(), kFeedTarget);

// "http://127.0.0.1:2280/", the map in the browser.
inline constexpr auto kMapAddress = Join("http://", kServerAddress, ":", Decimal<kServerPort>(), kMapTarget);

}  // namespace kelvora
