// The multicast groups the intake socket joins, so that WSJT-X (and JTDX,
// MSHV) set to a group feeds Kelvora beside the other programs that listen to
// it: 239.255.0.1 and 224.0.0.1, the groups WSJT-X's own notes suggest, on the
// loopback and on every other interface that can receive multicast.
#pragma once

#include <cstdint>

#include "platform.h"

namespace kelvora {

constexpr uint32_t kIntakeGroups[] = {0xEFFF0001u, 0xE0000001u};  // 239.255.0.1, 224.0.0.1
constexpr uint32_t kLoopbackAddress = 0x7F000001u;                // 127.0.0.1

enum class GroupInterfaces {
    every,         // the loopback and every other interface that is up and can receive multicast
    loopbackOnly,  // the loopback alone: nothing leaves the machine (in-process tests)
};

// Joins each of kIntakeGroups on the loopback, then, for `every`, on each
// interface that MulticastInterfaces lists, for `socket`, which is bound
// already. A join that fails prints
// "multicast %s on %s: %s\n" (group, interface address, the system's reason),
// and an interface list that cannot be had prints
// "multicast: no list of interfaces: %s\n"; neither changes anything else,
// and the socket goes on receiving what is sent to its own addresses.
// Interfaces that appear later are not joined. Returns the number of joins
// made.
int JoinIntakeGroups(Socket socket, GroupInterfaces which);

// Writes `address` (IPv4, host order) as dotted text into `text`, which holds
// at least 16 bytes.
void FormatAddress(uint32_t address, char* text);

}  // namespace kelvora
