// The header fields of a request, read once: each header line cut into a
// view of its name and one of its value (RFC 9112, section 5), and the
// look-up by name that every check of a request uses (the Host rule, Origin,
// the token, Content-Type, the body's framing, keep-alive).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// One header field: two views into the request's own bytes, which stay where
// they are until its response has been sent. Neither view is terminated.
struct HeaderField {
    const char* name = "";   // the field name as sent (a token); its colon follows it
    const char* value = "";  // the field value, without the blanks before and after it
    uint32_t nameLength = 0;
    uint32_t valueLength = 0;
};

// How ParseHeaderField came out.
enum class FieldResult : uint8_t {
    field,    // *field is filled in
    invalid,  // not a field line: the whole request is answered 400
};

// Reads the `length` bytes at `line` (one header line, its CR LF not among
// them) as field-name ":" OWS field-value OWS (RFC 9112, section 5.1): the
// name one or more token characters (RFC 9110, section 5.6.2) up to the
// colon, blanks (SP, HTAB) around the value dropped. Invalid, and so 400:
// no colon, an empty name, or any other byte before the colon; a blank
// there above all (RFC 9112, section 5.1: "X-Kelvora-Token : ..." must not
// pass for the field nor for another), and a line that starts with a blank
// (an obsolete line folding, RFC 9112 section 5.2). The value's bytes are
// not examined: a bare CR or LF in a line is the line splitter's to refuse
// (ParseRequestHead). Reads nothing outside line[0, length).
FieldResult ParseHeaderField(const char* line, size_t length, HeaderField* field);

// Whether the field's name is `name` (zero-terminated), ASCII letters in
// either case (RFC 9110, section 5.1).
bool FieldNamed(const HeaderField& field, const char* name);

// Whether the field's value is the whole of `text`, byte for byte.
bool FieldValueIs(const HeaderField& field, const char* text);

// A request's header fields in the order sent.
struct FieldList {
    const HeaderField* fields = nullptr;  // `count` entries
    int count = 0;
};

// The fields of `list` named `name`: 0 when none, 1 when one (*found set to
// it), 2 when more than one (*found set to the first). `found` may be null.
int FindField(FieldList list, const char* name, const HeaderField** found = nullptr);

}  // namespace kelvora
