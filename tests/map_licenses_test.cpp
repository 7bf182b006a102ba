// The notices built into the program (served at /licenses like every built-in
// file): plain UTF-8 text that names Kelvora and each package whose files are
// built in, each with its licence id and its own licence text in its section,
// Natural Earth, whose data the basemap is made from, as public domain, and
// the Country Files, whose prefix list places each call, under MIT.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "embedded_files.h"

namespace kelvora {
namespace {

const char kRule[] = "\n------------------------------------------------------------------------\n";

std::string Notices() {
    const EmbeddedFile* file = FindEmbeddedFile("/licenses");
    if (file == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(file->data), file->length);
}

// The section that starts with the line `heading` (up to the next rule), or
// "" when no section starts so.
std::string Section(const std::string& notices, const std::string& heading) {
    size_t start = notices.find(kRule + heading);
    if (start == std::string::npos) return std::string();
    start += sizeof kRule - 1;
    size_t end = notices.find(kRule, start);
    return notices.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(MapLicenses, PlainTextBuiltIn) {
    const EmbeddedFile* file = FindEmbeddedFile("/licenses");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(Notices().compare(0, 8, "Kelvora "), 0);
}

struct Notice {
    const char* heading;  // the section's first words: the name as its package spells it
    const char* licence;  // its "Licence:" line
    const char* text;     // a sentence of its licence's own text
};

void PrintTo(const Notice& n, std::ostream* os) { *os << n.heading; }

class MapLicenseSection : public ::testing::TestWithParam<Notice> {};

TEST_P(MapLicenseSection, NamesItsLicenceAndCarriesItsText) {
    const Notice& n = GetParam();
    std::string section = Section(Notices(), n.heading);
    ASSERT_FALSE(section.empty()) << "no section for " << n.heading;
    EXPECT_NE(section.find(std::string("\nLicence: ") + n.licence + "\n"), std::string::npos) << section;
    EXPECT_NE(section.find(n.text), std::string::npos) << section;
}

INSTANTIATE_TEST_SUITE_P(
    Sections, MapLicenseSection,
    ::testing::Values(
        Notice{"Kelvora ", "MIT",
               "Copyright (c) 2026 The Kelvora developers\n\nPermission is hereby "
               "granted, free of charge, to any person obtaining a copy"},
        Notice{"leaflet ", "BSD-2-Clause",
               "Redistribution and use in source and binary forms, with or without\nmodification"},
        Notice{"topojson-client ", "ISC", "Permission to use, copy, modify, and/or distribute this software"},
        Notice{"world-atlas ", "ISC", "Permission to use, copy, modify, and/or distribute this software"},
        Notice{"Natural Earth ", "public domain", "redistribution of [Natural Earth]"},
        Notice{"The Country Files ", "MIT", "Jim Reisert AD1C\n\nPermission is hereby granted, free of charge"}));

}  // namespace
}  // namespace kelvora
