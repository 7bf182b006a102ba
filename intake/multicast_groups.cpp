// The intake's multicast groups.
#include "multicast_groups.h"

#include <cstdio>

#include "diagnostics.h"

namespace kelvora {

void FormatAddress(uint32_t address, char* text) {
    std::snprintf(text, 16, "%u.%u.%u.%u", static_cast<unsigned>(address >> 24),
                  static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
                  static_cast<unsigned>(address & 0xFF));
}

namespace {

// Joins every intake group on one interface; returns the joins made.
int JoinOn(Socket socket, uint32_t interfaceAddress) {
    int joined = 0;
    for (uint32_t group : kIntakeGroups) {
        char reason[160];
        if (UdpJoinGroup(socket, group, interfaceAddress, reason, sizeof reason)) {
            ++joined;
            continue;
        }
        char groupText[16];
        char interfaceText[16];
        FormatAddress(group, groupText);
        FormatAddress(interfaceAddress, interfaceText);
        Diagnostic("multicast %s on %s: %s\n", groupText, interfaceText, reason);
    }
    return joined;
}

}  // namespace

int JoinIntakeGroups(Socket socket, GroupInterfaces which) {
    // WSJT-X sends to a group on the loopback unless told otherwise, so the
    // loopback comes first, and is joined even where the system does not mark
    // it as able to take multicast (Linux leaves that flag off on lo, and the
    // join by its address works all the same).
    int joined = JoinOn(socket, kLoopbackAddress);
    if (which == GroupInterfaces::loopbackOnly) return joined;

    uint32_t interfaces[kMaxMulticastInterfaces];
    char reason[160];
    int count = MulticastInterfaces(interfaces, kMaxMulticastInterfaces, reason, sizeof reason);
    if (count < 0) {
        Diagnostic("multicast: no list of interfaces: %s\n", reason);
        return joined;
    }
    for (int i = 0; i < count; ++i) {
        if (interfaces[i] != kLoopbackAddress) joined += JoinOn(socket, interfaces[i]);
    }
    return joined;
}

}  // namespace kelvora
