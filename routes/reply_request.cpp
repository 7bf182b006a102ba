// The body and the checks of POST /reply.
#include "reply_request.h"

#include <cstring>

#include "text_format.h"
#include "utf8.h"

namespace kelvora {

namespace {

// `length` bytes at `a` equal the whole of `b`, ASCII letters in either case.
bool SameText(const char* a, size_t length, const char* b) {
    for (size_t i = 0; i < length; ++i) {
        if (b[i] == 0 || AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return b[length] == 0;
}

bool Same(const char* a, size_t length, const char* b) {
    return std::strlen(b) == length && std::memcmp(a, b, length) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ---- The JSON body ------------------------------------------------------------

struct Reader {
    const unsigned char* at;
    const unsigned char* end;

    bool AtEnd() const { return at == end; }
    // JSON's blanks (RFC 8259, section 2).
    void SkipBlanks() {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
    }
    bool Take(char c) {
        if (at == end || *at != static_cast<unsigned char>(c)) return false;
        ++at;
        return true;
    }
    bool Hex4(uint32_t* value) {
        if (end - at < 4) return false;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned char c = at[i];
            uint32_t digit = c >= '0' && c <= '9'   ? c - '0'
                             : c >= 'a' && c <= 'f' ? c - 'a' + 10
                             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                    : 16;
            if (digit == 16) return false;
            v = v << 4 | digit;
        }
        at += 4;
        *value = v;
        return true;
    }
    // The length of the UTF-8 sequence at `at` (utf8.h), 0 when it is none
    // or runs past the end.
    size_t Utf8Length() const { return ::kelvora::Utf8Length(at, static_cast<size_t>(end - at)); }
};

// Appends the code point `cp` in UTF-8 to `out` (`*length` used of
// `capacity`, a terminator kept room for); false when it does not fit.
bool PutCodePoint(uint32_t cp, char* out, size_t* length, size_t capacity) {
    char bytes[4];
    size_t n;
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | cp >> 6);
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | cp >> 12);
        bytes[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | cp >> 18);
        bytes[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    if (*length + n >= capacity) return false;
    std::memcpy(out + *length, bytes, n);
    *length += n;
    return true;
}

// A JSON string at the reader (its opening quote next), decoded into `out`
// (`capacity` bytes, terminated); false for anything that is no string, or
// one that does not fit.
bool ReadString(Reader* r, char* out, size_t capacity, size_t* length) {
    if (!r->Take('"')) return false;
    *length = 0;
    for (;;) {
        if (r->AtEnd()) return false;
        unsigned char c = *r->at;
        if (c == '"') {
            ++r->at;
            out[*length] = '\0';
            return true;
        }
        if (c < 0x20 || c == 0x7F) return false;  // a control byte, raw (JSON asks for an escape) or not
        if (c != '\\') {
            size_t n = r->Utf8Length();
            if (n == 0 || *length + n >= capacity) return false;
            if (c == 0xC2 && r->at[1] <= 0x9F) return false;  // U+0080 to U+009F, C1 controls
            std::memcpy(out + *length, r->at, n);
            *length += n;
            r->at += n;
            continue;
        }
        ++r->at;
        if (r->AtEnd()) return false;
        char e = static_cast<char>(*r->at++);
        const char* simple = std::strchr("\"\\/bfnrt", e);
        if (e != 0 && simple) {
            static const char kDecoded[] = "\"\\/\b\f\n\r\t";
            const unsigned char decoded = static_cast<unsigned char>(kDecoded[simple - "\"\\/bfnrt"]);
            if (decoded < 0x20 || !PutCodePoint(decoded, out, length, capacity)) return false;
            continue;
        }
        if (e != 'u') return false;
        uint32_t cp;
        if (!r->Hex4(&cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate first
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low;
            if (!r->Take('\\') || !r->Take('u') || !r->Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        // A control character could end the text early (\u0000), split a
        // diagnostic line or start an escape (C1); no call or Id holds one.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
        if (!PutCodePoint(cp, out, length, capacity)) return false;
    }
}

}  // namespace

bool ParseReplyBody(const char* body, size_t length, ReplyBody* out) {
    if (length > kReplyBodyLimit) return false;
    Reader r{reinterpret_cast<const unsigned char*>(body), reinterpret_cast<const unsigned char*>(body) + length};
    bool haveCall = false;
    bool haveId = false;
    r.SkipBlanks();
    if (!r.Take('{')) return false;
    r.SkipBlanks();
    if (!r.Take('}')) {
        for (;;) {
            // Member names are at most "call" and "id"; anything longer is no member of ours.
            char name[8];
            size_t nameLength = 0;
            if (!ReadString(&r, name, sizeof name, &nameLength)) return false;
            r.SkipBlanks();
            if (!r.Take(':')) return false;
            r.SkipBlanks();
            if (Same(name, nameLength, "call") && !haveCall) {
                if (!ReadString(&r, out->call, sizeof out->call, &out->callLength)) return false;
                haveCall = true;
            } else if (Same(name, nameLength, "id") && !haveId) {
                if (!ReadString(&r, out->id, sizeof out->id, &out->idLength)) return false;
                haveId = true;
            } else {
                return false;
            }
            r.SkipBlanks();
            if (r.Take('}')) break;
            if (!r.Take(',')) return false;
            r.SkipBlanks();
        }
    }
    r.SkipBlanks();
    if (!r.AtEnd() || !haveCall) return false;
    out->hasId = haveId;
    if (!haveId) {
        out->id[0] = '\0';
        out->idLength = 0;
    }
    return true;
}

bool FromLoopback(uint32_t clientAddress) { return clientAddress >> 24 == 127; }

bool ReplyHostAllowed(FieldList headers, HostRule rule) {
    const HeaderField* host = nullptr;
    return FindField(headers, "Host", &host) == 1 && NamesListener(rule, host->value, host->valueLength, true);
}

bool ReplyOriginAllowed(FieldList headers, HostRule rule) {
    const HeaderField* origin = nullptr;
    return FindField(headers, "Origin", &origin) == 1 && IsListenerOrigin(rule, origin->value, origin->valueLength);
}

bool TokenMatches(const char* sent, size_t sentLength, const char* token) {
    if (std::strlen(token) != kReplyTokenLength || sentLength != kReplyTokenLength) return false;
    // Every byte is looked at whatever the first difference, so the time of
    // the answer tells nothing of how much of a guess was right.
    volatile unsigned char difference = 0;
    for (size_t i = 0; i < kReplyTokenLength; ++i) {
        difference = static_cast<unsigned char>(difference | (sent[i] ^ token[i]));
    }
    return difference == 0;
}

bool ReplyTokenAllowed(FieldList headers, const char* token) {
    const HeaderField* sent = nullptr;
    return FindField(headers, "X-Kelvora-Token", &sent) == 1 && TokenMatches(sent->value, sent->valueLength, token);
}

bool ReplyContentTypeAllowed(FieldList headers) {
    const HeaderField* type = nullptr;
    if (FindField(headers, "Content-Type", &type) != 1) return false;
    // The media type, then optional parameters after ";" (RFC 9110,
    // section 8.3.1), blanks allowed before it.
    const char* value = type->value;
    size_t typeLength = 0;
    while (typeLength < type->valueLength && value[typeLength] != ';') ++typeLength;
    size_t end = typeLength;
    while (end > 0 && IsBlank(value[end - 1])) --end;
    return SameText(value, end, "application/json");
}

ReplyRefusal CheckReplyRequest(uint32_t clientAddress, FieldList headers, HostRule rule, const char* token,
                               bool remoteAllowed) {
    if (!remoteAllowed && !FromLoopback(clientAddress)) return ReplyRefusal::peer;
    if (!ReplyHostAllowed(headers, rule)) return ReplyRefusal::host;
    if (!ReplyOriginAllowed(headers, rule)) return ReplyRefusal::origin;
    if (!ReplyTokenAllowed(headers, token)) return ReplyRefusal::token;
    if (!ReplyContentTypeAllowed(headers)) return ReplyRefusal::contentType;
    return ReplyRefusal::none;
}

const char* RefusalText(ReplyRefusal refusal) {
    switch (refusal) {
    case ReplyRefusal::peer:
        return "not from the loopback";
    case ReplyRefusal::host:
        return "Host";
    case ReplyRefusal::origin:
        return "Origin";
    case ReplyRefusal::token:
        return "token";
    case ReplyRefusal::contentType:
        return "Content-Type";
    case ReplyRefusal::none:
        break;
    }
    return "none";
}

void FormatToken(const uint8_t* random, char* out) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < kReplyTokenLength / 2; ++i) {
        out[2 * i] = kHex[random[i] >> 4];
        out[2 * i + 1] = kHex[random[i] & 0x0F];
    }
    out[kReplyTokenLength] = '\0';
}

}  // namespace kelvora
