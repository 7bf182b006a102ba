// The key that lets another device of the shack see the map, as pure
// functions: making it, reading it back from the settings, finding it in a
// request (the target's query, or the cookie a first visit with it set), and
// the decision for a request that comes from another machine. The loopback
// needs no key: what runs on this machine is let in as it always was.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// 128 bits from the system's random source, written as 32 small hex digits.
constexpr size_t kAccessKeyLength = 32;

// The cookie that carries the key after the first visit, and its attributes:
// never readable by a script (HttpOnly), never sent with a request another
// site's page makes (SameSite=Strict), for every path of this server. No
// Expires: a session cookie, and the bookmark with the key sets it again.
constexpr char kAccessCookieName[] = "kelvora_key";
constexpr char kAccessCookieAttributes[] = "; HttpOnly; SameSite=Strict; Path=/";

// Writes a new key and a terminator into `out` (kAccessKeyLength + 1 bytes).
// False, with `out` the empty text, when the system has no random source.
bool MakeAccessKey(char* out);

// True when `length` bytes at `text` are a key as MakeAccessKey writes one
// (exactly kAccessKeyLength small hex digits): what the settings file holds
// is taken only then.
bool IsAccessKey(const char* text, size_t length);

// True when `sentLength` bytes at `sent` are the key `key` (a zero-terminated
// IsAccessKey text), compared in time that does not depend on where they
// differ. An empty or malformed `key` matches nothing.
bool SameAccessKey(const char* sent, size_t sentLength, const char* key);

// The value of the parameter "key" in the query of the request target
// (`length` bytes; the query is what follows the first '?', parameters
// separated by '&'), as `*valueLength` bytes at `*value`, taken as it
// stands (a key has no byte that needs percent-encoding). False when the
// target has no query or no such parameter; the first one counts.
bool QueryAccessKey(const char* target, size_t length, const char** value, size_t* valueLength);

// The value of the cookie kAccessCookieName in a Cookie header's value
// (`length` bytes: "name=value; name2=value2", RFC 6265 section 5.4). False
// when there is none; the first one counts.
bool CookieAccessKey(const char* cookies, size_t length, const char** value, size_t* valueLength);

// The length of the path of a request target: the bytes before its query.
size_t TargetPathLength(const char* target, size_t length);

enum class RemoteAccess {
    allowed,           // the cookie holds the key
    allowedSetCookie,  // the query holds the key: the answer sets the cookie
    noKey,             // neither holds anything like a key
    wrongKey,          // a key was sent, and it is not this one
};

// What a request from another machine may do: the key in the query (which
// then sets the cookie, so the page's own requests need no key in them) or
// in the cookie; a query's key is looked at first, so that a bookmark with a
// new key replaces an old cookie. `cookies` is the Cookie header's value,
// null when the request has none. An empty `key` (no random source) lets
// nobody in.
RemoteAccess CheckRemoteAccess(const char* target, size_t targetLength, const char* cookies, size_t cookiesLength,
                               const char* key);

// The whole address another device opens: "http://<host>:<port>/?key=<key>"
// into `out` (kLanAddressCapacity bytes hold it with any host name).
constexpr size_t kLanAddressCapacity = 320;
void FormatLanAddress(const char* host, uint16_t port, const char* key, char* out);

// ---- The program's listener for other devices ---------------------------------

// What the routes know of it, set once at start (before the server runs)
// and read by every request after: the key the requests of other machines
// must carry (""  while there is no such listener: none is let in), whether
// they may call a station (the Reply), and the whole address the local page
// shows ("" when there is no listener).
void LanAccessStart(const char* key, bool remoteCall, const char* pageAddress);
const char* LanKey();
bool RemoteCallAllowed();
const char* LanPageAddress();

}  // namespace kelvora
