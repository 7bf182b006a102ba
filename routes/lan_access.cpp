// The key of the map for other devices.
#include "lan_access.h"

#include <cstdio>
#include <cstring>

#include "platform.h"

namespace kelvora {

namespace {

// Makes and checks the access key and holds the listener's settings for the routes.
// CheckRemoteAccess looks for a key in the query, then in the cookie, both through FindItem, and
// SameAccessKey compares what was found. LanAccessStart fills the shared buffers without a lock,
// so it must finish before other threads read them.
constexpr char kHexDigits[] = "0123456789abcdef";

// Static storage starts as zeros, so until LanAccessStart runs the key is empty and matches
// nothing, and remote calls are off.
char lanKey[kAccessKeyLength + 1];
bool remoteCall;
char lanPageAddress[kLanAddressCapacity];

bool IsSmallHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The value of the parameter or cookie `name` in `length` bytes at `text`,
// items separated by `separator` and blanks after it (cookies: "; ").
bool FindItem(const char* text, size_t length, char separator, const char* name, const char** value,
              size_t* valueLength) {
    const size_t nameLength = std::strlen(name);
    size_t at = 0;
    while (at < length) {
        while (at < length && (text[at] == ' ' || text[at] == '\t')) ++at;
        size_t end = at;
        while (end < length && text[end] != separator) ++end;
        // The length test comes first so that the '=' is looked for inside this item. For "key",
        // the items "keys=1" and a bare "key" are both passed over.
        if (end - at > nameLength && std::memcmp(text + at, name, nameLength) == 0 && text[at + nameLength] == '=') {
            *value = text + at + nameLength + 1;
            size_t valueEnd = end;
            // The trim stops at the start of the value, so a value of blanks alone comes out with
            // length 0 and still counts as found.
            while (valueEnd > at + nameLength + 1 && (text[valueEnd - 1] == ' ' || text[valueEnd - 1] == '\t'))
                --valueEnd;
            *valueLength = valueEnd - (at + nameLength + 1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

bool MakeAccessKey(char* out) {
    // Each random byte becomes two digits, so half the key length is enough: 0xA7 is written as
    // "a7".
    uint8_t random[kAccessKeyLength / 2];
    if (!SystemRandom(random, sizeof random)) {
        out[0] = '\0';
        return false;
    }
    for (size_t i = 0; i < sizeof random; ++i) {
        out[2 * i] = kHexDigits[random[i] >> 4];
        out[2 * i + 1] = kHexDigits[random[i] & 0x0F];
    }
    out[kAccessKeyLength] = '\0';
    std::memset(random, 0, sizeof random);
    return true;
}

bool IsAccessKey(const char* text, size_t length) {
    if (length != kAccessKeyLength) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!IsSmallHex(text[i])) return false;
    }
    return true;
}

bool SameAccessKey(const char* sent, size_t sentLength, const char* key) {
    // A malformed key is refused before the loop, which reads kAccessKeyLength bytes from both
    // texts.
    if (!IsAccessKey(key, std::strlen(key)) || sentLength != kAccessKeyLength) return false;
    // Every byte is looked at whatever the first difference, so the time of
    // the answer tells nothing of how much of a guess was right.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < kAccessKeyLength; ++i) {
        // XOR leaves a bit set where two bytes differ, and OR keeps it, so the result is 0 only
        // when all bytes agree.
        difference = static_cast<unsigned char>(difference | (sent[i] ^ key[i]));
    }
    return difference == 0;
}

size_t TargetPathLength(const char* target, size_t length) {
    const void* mark = std::memchr(target, '?', length);
    return mark ? static_cast<size_t>(static_cast<const char*>(mark) - target) : length;
}

bool QueryAccessKey(const char* target, size_t length, const char** value, size_t* valueLength) {
    const size_t path = TargetPathLength(target, length);
    // Equal lengths mean there is no '?'. A target that ends in '?' goes on with an empty query,
    // in which FindItem finds nothing.
    if (path == length) return false;
    const char* query = target + path + 1;
    const size_t queryLength = length - path - 1;
    // A fragment never reaches a server, but a hand-typed one should not join the key.
    const void* hash = std::memchr(query, '#', queryLength);
    const size_t end = hash ? static_cast<size_t>(static_cast<const char*>(hash) - query) : queryLength;
    return FindItem(query, end, '&', "key", value, valueLength);
}

bool CookieAccessKey(const char* cookies, size_t length, const char** value, size_t* valueLength) {
    return FindItem(cookies, length, ';', kAccessCookieName, value, valueLength);
}

RemoteAccess CheckRemoteAccess(const char* target, size_t targetLength, const char* cookies, size_t cookiesLength,
                               const char* key) {
    const char* sent = nullptr;
    size_t sentLength = 0;
    if (QueryAccessKey(target, targetLength, &sent, &sentLength)) {
        // A key in the query settles the answer: if it is wrong or empty, as in "/?key=", a valid
        // cookie does not help.
        return SameAccessKey(sent, sentLength, key) ? RemoteAccess::allowedSetCookie : RemoteAccess::wrongKey;
    }
    if (cookies && CookieAccessKey(cookies, cookiesLength, &sent, &sentLength)) {
        return SameAccessKey(sent, sentLength, key) ? RemoteAccess::allowed : RemoteAccess::wrongKey;
    }
    return RemoteAccess::noKey;
}

void FormatLanAddress(const char* host, uint16_t port, const char* key, char* out) {
    // The longest result is 7 + 255 + 1 + 5 + 6 + 32 = 306 characters and a terminator, within
    // kLanAddressCapacity. Raising either precision means checking that sum again.
    std::snprintf(out, kLanAddressCapacity, "http://%.255s:%u/?key=%.32s", host, static_cast<unsigned>(port), key);
}

void LanAccessStart(const char* key, bool remoteCallAllowed, const char* pageAddress) {
    // A malformed key is stored as empty text, which SameAccessKey refuses, so it lets no one in.
    // The key must not be null, as strlen reads it.
    std::snprintf(lanKey, sizeof lanKey, "%s", IsAccessKey(key, std::strlen(key)) ? key : "");
    remoteCall = remoteCallAllowed;
    std::snprintf(lanPageAddress, sizeof lanPageAddress, "%s", pageAddress);
}

// Points into the static buffer, so a later LanAccessStart would change the text under a caller
// that kept the pointer.
const char* LanKey() { return lanKey; }
bool RemoteCallAllowed() { return remoteCall; }
const char* LanPageAddress() { return lanPageAddress; }

}  // namespace kelvora
