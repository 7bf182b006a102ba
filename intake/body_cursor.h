// A read position in a WSJT-X message body (QDataStream, big-endian), for
// the readers of its messages: every offset 64-bit and checked against the
// body's end before anything there is read, so that no length as sent can
// wrap it or lead outside the body. The first field that does not fit stops
// the walk and is named in `shortField`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instance_table.h"
#include "receiver.h"

namespace kelvora {

struct BodyCursor {
    const uint8_t* body;
    uint64_t end;
    uint64_t at;
    const char* shortField;

    bool Has(uint64_t bytes, const char* field) {
        if (end - at >= bytes) return true;  // at <= end always holds
        shortField = field;
        return false;
    }
    uint32_t Take32() {
        const uint8_t* p = body + static_cast<size_t>(at);
        at += 4;
        return ReadBigEndian32(&p);
    }
    bool Skip(uint64_t bytes, const char* field) {
        if (!Has(bytes, field)) return false;
        at += bytes;
        return true;
    }
    bool Number32(const char* field, uint32_t* value) {
        if (!Has(4, field)) return false;
        *value = Take32();
        return true;
    }
    bool Number64(const char* field, uint64_t* value) {
        if (!Has(8, field)) return false;
        uint64_t high = Take32();
        *value = high << 32 | Take32();
        return true;
    }
    bool Byte(const char* field, uint8_t* value) {
        if (!Has(1, field)) return false;
        *value = body[static_cast<size_t>(at)];
        at += 1;
        return true;
    }
    // A string as QDataStream writes a QByteArray of UTF-8: the length, then
    // the bytes. 0 and every length with the top bit set are no bytes.
    bool Text(const char* field, TextSpan* text) {
        if (!Has(4, field)) return false;
        uint32_t raw = Take32();
        uint64_t length = (raw & 0x80000000u) ? 0 : raw;
        if (!Has(length, field)) return false;
        text->bytes = reinterpret_cast<const char*>(body + static_cast<size_t>(at));
        text->length = static_cast<size_t>(length);
        at += length;
        return true;
    }
};

}  // namespace kelvora
