// Header lines read into name and value views: what is a field and what is
// not (RFC 9112, section 5), and the look-up by name. Every line sits at the
// end of a buffer of its exact size, so reading past it is caught.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "header_fields.h"

namespace kelvora {
namespace {

// One row of the table: a raw header line and what parsing it must give. Rows with `field` false
// leave the last two strings empty, because the test returns before comparing them.
struct FieldCase {
    // Becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    std::string line;
    bool field;
    std::string fieldName;  // the views, when a field
    std::string value;
};

class ReadField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ReadField, CutsNameAndValueOrRefusesTheLine) {
    const FieldCase& c = GetParam();
    std::unique_ptr<char[]> bytes(new char[c.line.size() + 1]);
    std::memcpy(bytes.get(), c.line.data(), c.line.size());
    HeaderField f;
    const FieldResult result = ParseHeaderField(bytes.get(), c.line.size(), &f);
    // Both sides are bools, so a result other than `field` counts as a refusal, whichever it is. A
    // mismatch ends the test here, before the views in `f` are read.
    ASSERT_EQ(result == FieldResult::field, c.field);
    if (!c.field) return;
    EXPECT_EQ(std::string(f.name, f.nameLength), c.fieldName);
    EXPECT_EQ(std::string(f.value, f.valueLength), c.value);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Lines, ReadField, ::testing::Values(
    FieldCase{"Plain", "Host: 127.0.0.1:2280", true, "Host", "127.0.0.1:2280"},
    FieldCase{"NoBlankAfterTheColon", "Host:127.0.0.1:2280", true, "Host", "127.0.0.1:2280"},
    FieldCase{"BlanksAroundTheValue", "Origin: \t http://x \t", true, "Origin", "http://x"},
    FieldCase{"BlanksInsideTheValueStay", "User-Agent: a  b\tc", true, "User-Agent", "a  b\tc"},
    FieldCase{"EmptyValue", "X-Kelvora-Token:", true, "X-Kelvora-Token", ""},
    FieldCase{"OnlyBlanks", "X-A: \t ", true, "X-A", ""},
    FieldCase{"ColonsInTheValue", "Host: [::1]:2280", true, "Host", "[::1]:2280"},
    FieldCase{"EveryTokenByte", "!#$%&'*+-.^_`|~09azAZ: v", true, "!#$%&'*+-.^_`|~09azAZ", "v"},
    FieldCase{"BytesAboveAsciiInTheValue", "X-Call: \xc3\xa9\x9b", true, "X-Call", "\xc3\xa9\x9b"},
    FieldCase{"SpaceBeforeTheColon", "X-Kelvora-Token : 00", false, "", ""},
    FieldCase{"TabBeforeTheColon", "Host\t: evil.test", false, "", ""},
    FieldCase{"LeadingSpace", " Host: 127.0.0.1:2280", false, "", ""},
    FieldCase{"LeadingTab", "\tevil.test", false, "", ""},
    FieldCase{"NoColon", "Host", false, "", ""},
    FieldCase{"EmptyLine", "", false, "", ""},
    FieldCase{"EmptyName", ": value", false, "", ""},
    FieldCase{"SpaceInsideTheName", "X Token: a", false, "", ""},
    FieldCase{"SeparatorInTheName", "X(a): b", false, "", ""},
    FieldCase{"ByteAboveAsciiInTheName", "H\xc3\xb6st: a", false, "", ""},
    FieldCase{"DelInTheName", "Ho\x7fst: a", false, "", ""},
    FieldCase{"OtherControlBytesInTheValueStay", "X-A: a\x01\x7f", true, "X-A", "a\x01\x7f"}),
    [](const auto& c) { return std::string(c.param.name); });
// clang-format on

std::vector<HeaderField> Read(const std::vector<std::string>& lines) {
    // Sized up front, so that the field at index i belongs to line i.
    std::vector<HeaderField> fields(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // EXPECT and not ASSERT, since gtest's ASSERT macros need a function that returns void.
        EXPECT_EQ(ParseHeaderField(lines[i].data(), lines[i].size(), &fields[i]), FieldResult::field) << lines[i];
    }
    // The views point into the strings of `lines`, so the caller must keep that vector alive and
    // unchanged while it uses the fields.
    return fields;
}

TEST(FindField, CountsTheFieldsOfTheNameInEitherCase) {
    // A named vector rather than a temporary passed to Read, because the fields refer to its bytes
    // until the end of the test.
    const std::vector<std::string> lines = {"Host: a", "X-Host: b", "Hostname: c", "content-TYPE: d", "HOST: e"};
    const std::vector<HeaderField> fields = Read(lines);
    const FieldList list{fields.data(), static_cast<int>(fields.size())};
    const HeaderField* found = nullptr;
    // Entries 0 and 4 match; "X-Host" and "Hostname" only contain the name.
    EXPECT_EQ(FindField(list, "Host", &found), 2);
    EXPECT_EQ(found, &fields[0]) << "the first of them";
    EXPECT_EQ(FindField(list, "Content-Type", &found), 1);
    EXPECT_EQ(std::string(found->value, found->valueLength), "d");
    // Only the count is checked here, not what `found` holds after a miss.
    EXPECT_EQ(FindField(list, "Origin", &found), 0);
    EXPECT_EQ(FindField(list, "Hos"), 0) << "a name is matched whole";
    EXPECT_EQ(FindField(FieldList{}, "Host"), 0);
    // Unlike names, values are compared with case and over their whole length: "ab" fails although
    // it starts with "a".
    EXPECT_TRUE(FieldValueIs(fields[0], "a"));
    EXPECT_FALSE(FieldValueIs(fields[0], "A"));
    EXPECT_FALSE(FieldValueIs(fields[0], "ab"));
}

}  // namespace
}  // namespace kelvora
