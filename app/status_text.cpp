// The status text. Placeholder until the status window lands.
#include "status_text.h"

#include <cstdio>

#include "activity_state.h"

namespace kelvora {

int UpdateStatus(char* buffer, int capacity) {
    int n = std::snprintf(buffer, static_cast<size_t>(capacity),
                          "KML server URL: http://127.0.0.1:2280/kml\n\nWSJT-X UDP messages: %d / %d / %d\n\n"
                          "Active squares: %d\n",
                          static_cast<int>(activity.udpMessageCount.load(std::memory_order_relaxed)),
                          static_cast<int>(activity.decodeCount.load(std::memory_order_relaxed)),
                          static_cast<int>(activity.gridReportCount.load(std::memory_order_relaxed)),
                          activity.squareCount);
    return n;
}

}  // namespace kelvora
