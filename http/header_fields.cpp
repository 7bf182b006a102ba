// Header lines read into name and value views.
#include "header_fields.h"

#include <cstring>

#include "text_format.h"

namespace kelvora {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// tchar (RFC 9110, section 5.6.2): the bytes a field name is made of, as a
// table, since every byte of every name is looked up.
struct TokenBytes {
    bool is[256] = {};
    constexpr TokenBytes() {
        for (int c = '0'; c <= '9'; ++c) is[c] = true;
        for (int c = 'a'; c <= 'z'; ++c) is[c] = is[c - 'a' + 'A'] = true;
        // The loop ends at the terminator, so NUL stays no token byte.
        for (const char* c = "!#$%&'*+-.^_`|~"; *c != '\0'; ++c) is[static_cast<unsigned char>(*c)] = true;
    }
};
constexpr TokenBytes kTokenBytes;

// Where char is signed, a byte from 0x80 up would index below the table without the cast.
bool IsTokenByte(char c) { return kTokenBytes.is[static_cast<unsigned char>(c)]; }

}  // namespace

FieldResult ParseHeaderField(const char* line, size_t length, HeaderField* field) {
    size_t colon = 0;
    while (colon < length && IsTokenByte(line[colon])) ++colon;
    // The length test comes before line[colon] is read. "Host : x" stops at the blank at index 4
    // and is refused.
    if (colon == 0 || colon == length || line[colon] != ':') return FieldResult::invalid;
    size_t start = colon + 1;
    while (start < length && IsBlank(line[start])) ++start;
    // For "Host:  a " (9 bytes) the colon is at 4, start is 7 and end drops to 8, one byte of
    // value. A value of blanks alone gives length 0.
    size_t end = length;
    while (end > start && IsBlank(line[end - 1])) --end;
    field->name = line;
    field->nameLength = static_cast<uint32_t>(colon);
    field->value = line + start;
    field->valueLength = static_cast<uint32_t>(end - start);
    return FieldResult::field;
}

bool FieldNamed(const HeaderField& field, const char* name) {
    for (uint32_t i = 0; i < field.nameLength; ++i) {
        // Testing for the terminator first keeps the loop from reading past a shorter `name`.
        if (name[i] == '\0' || AsciiLower(field.name[i]) != AsciiLower(name[i])) return false;
    }
    // Refuses a field that is only the beginning of `name`, as "Hos" is of "Host".
    return name[field.nameLength] == '\0';
}

bool FieldValueIs(const HeaderField& field, const char* text) {
    return std::strlen(text) == field.valueLength && std::memcmp(field.value, text, field.valueLength) == 0;
}

int FindField(FieldList list, const char* name, const HeaderField** found) {
    int matches = 0;
    for (int i = 0; i < list.count; ++i) {
        if (!FieldNamed(list.fields[i], name)) continue;
        if (matches == 0 && found) *found = &list.fields[i];
        // Stops at the second match, so 2 stands for two or more.
        if (++matches > 1) return 2;
    }
    return matches;
}

}  // namespace kelvora
