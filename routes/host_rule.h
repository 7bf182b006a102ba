// The Host rule: which authorities this server answers for (RFC 9110,
// section 7.2), made from where it listens, and the one check every route
// and the Reply's Origin check use. A page of another site whose name was
// made to point at 127.0.0.1 (DNS rebinding) reaches the server with its own
// name in Host and Origin, and so is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http_request.h"

namespace kelvora {

// The listener a request was taken by.
struct HostRule {
    uint32_t address = 0;  // host order; 0: not known, taken as 127.0.0.1
    uint16_t port = 0;     // 0: not listening, so that nothing is named
    // This machine's name, for a listener of the local network: a tablet
    // may name the shack PC as the network's names have it. Null: none.
    const char* name = nullptr;
};

// The rule of the listener that took `request` (its listenAddress,
// listenPort and listenName, as the server hands them on: for a listener on
// every address, the address the connection was made to).
inline HostRule RuleOf(const HttpRequest& request) {
    return HostRule{request.listenAddress, request.listenPort, request.listenName};
}

// Whether the `length` bytes at `value` are "<name>:<port>" naming the
// listener: the port its own, as the decimal it is (no sign, no leading
// zero); the name its address in dotted decimal as it is written (four
// numbers 0 to 255, no leading zero), or "localhost" when it listens on
// 127.0.0.1, or the rule's name or that name with ".local" after it (as
// mDNS names it) when it has one that is a host name (letters, digits, '-'
// and '.'). An unknown address is named as 127.0.0.1. With `anyCase` the
// letters of the names match in either case, as a Host's may (RFC 3986,
// section 3.2.2); without it only in small letters, as a browser writes an
// Origin.
bool NamesListener(HostRule rule, const char* value, size_t length, bool anyCase);

// Whether the `length` bytes at `value` are the Origin of a page this
// listener served (RFC 6454, section 6.1): "http://" and the authority in
// small letters (NamesListener without anyCase).
bool IsListenerOrigin(HostRule rule, const char* value, size_t length);

// Whether the Host field of `request` names its listener (NamesListener,
// either case). A request without a Host field is taken as naming it: only a
// browser can be steered by another site's page into asking, and every
// browser sends one; a tool of the user's that sends none (an HTTP/1.0
// client, nc) gets what it asked for. Two Host fields, or a head with fields
// past the table (fieldsUnseen: a Host among them could not be checked), do
// not name it.
bool NamesThisServer(const HttpRequest& request);

}  // namespace kelvora
