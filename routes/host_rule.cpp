// The Host rule.
#include "host_rule.h"

#include <cstddef>
#include <cstring>

#include "text_format.h"

namespace kelvora {

namespace {

constexpr uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal of 1 to `maxDigits` digits, without a leading zero unless it is
// "0", in [at, end), read into *number; false for anything else.
bool ReadDecimal(const char* at, const char* end, int maxDigits, uint32_t* number) {
    const std::ptrdiff_t digits = end - at;
    if (digits < 1 || digits > maxDigits || (digits > 1 && at[0] == '0')) return false;
    uint32_t n = 0;
    for (; at < end; ++at) {
        if (!IsDigit(*at)) return false;
        n = n * 10 + static_cast<uint32_t>(*at - '0');
    }
    *number = n;
    return true;
}

// Whether [at, end) is `address` written in dotted decimal.
bool IsDottedAddress(const char* at, const char* end, uint32_t address) {
    uint32_t parsed = 0;
    for (int part = 0; part < 4; ++part) {
        const char* stop = at;
        while (stop < end && *stop != '.') ++stop;
        if ((part < 3) == (stop == end)) return false;  // three dots, no more, no fewer
        uint32_t number = 0;
        if (!ReadDecimal(at, stop, 3, &number) || number > 255) return false;
        parsed = parsed << 8 | number;
        if (part < 3) at = stop + 1;
    }
    return parsed == address;
}

bool IsLocalhost(const char* at, const char* end, bool anyCase) {
    static const char kName[] = "localhost";
    if (end - at != static_cast<std::ptrdiff_t>(sizeof kName - 1)) return false;
    for (size_t i = 0; i < sizeof kName - 1; ++i) {
        if ((anyCase ? AsciiLower(at[i]) : at[i]) != kName[i]) return false;
    }
    return true;
}

// Whether [at, end) is `name`, or `name` and ".local", as a Host
// (`anyCase`) or an Origin (small letters) writes it. A name with any other
// byte than a host name's names nothing.
bool IsMachineName(const char* at, const char* end, const char* name, bool anyCase) {
    static const char kLocal[] = ".local";
    size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        const char c = name[length];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !IsDigit(c) && c != '-' && c != '.') return false;
    }
    const size_t given = static_cast<size_t>(end - at);
    if (length == 0 || (given != length && given != length + sizeof kLocal - 1)) return false;
    for (size_t i = 0; i < given; ++i) {
        const char want = i < length ? AsciiLower(name[i]) : kLocal[i - length];
        if ((anyCase ? AsciiLower(at[i]) : at[i]) != want) return false;
    }
    return true;
}

}  // namespace

bool NamesListener(HostRule rule, const char* value, size_t length, bool anyCase) {
    if (rule.port == 0) return false;
    const char* end = value + length;
    const char* colon = static_cast<const char*>(std::memchr(value, ':', length));
    if (!colon) return false;
    uint32_t port = 0;
    if (!ReadDecimal(colon + 1, end, 5, &port) || port != rule.port) return false;
    const uint32_t address = rule.address == 0 ? kLoopbackAddress : rule.address;
    return IsDottedAddress(value, colon, address) ||
           (address == kLoopbackAddress && IsLocalhost(value, colon, anyCase)) ||
           (rule.name && IsMachineName(value, colon, rule.name, anyCase));
}

bool IsListenerOrigin(HostRule rule, const char* value, size_t length) {
    static const char kScheme[] = "http://";
    const size_t schemeLength = sizeof kScheme - 1;
    return length > schemeLength && std::memcmp(value, kScheme, schemeLength) == 0 &&
           NamesListener(rule, value + schemeLength, length - schemeLength, false);
}

bool NamesThisServer(const HttpRequest& request) {
    if (request.fieldsUnseen) return false;
    const HeaderField* host = nullptr;
    const int hosts = FindField(request.fields, "host", &host);
    if (hosts == 0) return true;
    return hosts == 1 && NamesListener(RuleOf(request), host->value, host->valueLength, true);
}

}  // namespace kelvora
