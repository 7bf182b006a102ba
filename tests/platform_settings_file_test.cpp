// The settings file: what ParseSettings takes and refuses, line by line; the
// file written whole and read back; a broken file said on its line and
// ignored; a write that cannot be made leaving the old file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings_file.h"
#include "settings_folder.h"
#include "test_support.h"

namespace kelvora {
namespace {

struct ParseCase {
    const char* name;
    std::string text;
    int badLine;                   // -1: read; else the line ParseSettings names
    std::vector<std::string> got;  // "key=value" each, when read
};

std::vector<std::string> Entries(const Settings& s) {
    std::vector<std::string> out;
    for (int i = 0; i < s.count; ++i) out.push_back(std::string(s.entries[i].key) + "=" + s.entries[i].value);
    return out;
}

class SettingsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsParse, ReadsOrNamesTheLine) {
    const ParseCase& c = GetParam();
    // In an exact-size heap block, so that a read past the end is caught.
    std::vector<char> text(c.text.begin(), c.text.end());
    Settings s;
    s.count = 7;
    int badLine = -5;
    bool read = ParseSettings(text.data(), text.size(), &s, &badLine);
    if (c.badLine < 0) {
        ASSERT_TRUE(read) << "line " << badLine;
        EXPECT_EQ(Entries(s), c.got);
    } else {
        EXPECT_FALSE(read);
        EXPECT_EQ(badLine, c.badLine);
        EXPECT_EQ(s.count, 0);
    }
}

std::string Lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "k" + std::to_string(i) + "=v\n";
    return text;
}

std::vector<std::string> LineEntries(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("k" + std::to_string(i) + "=v");
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsParse,
    ::testing::Values(
        ParseCase{"Empty", "", -1, {}},
        ParseCase{"Two", "highlight=on\nlisten=127.0.0.1:2280\n", -1, {"highlight=on", "listen=127.0.0.1:2280"}},
        ParseCase{"NoLastLineEnd", "a=1\nb=2", -1, {"a=1", "b=2"}},
        ParseCase{"CrLf", "a=1\r\nb=2\r\n", -1, {"a=1", "b=2"}},
        ParseCase{"BlanksAndComments", "# made by hand\n\n  \t\n  # indented\n a = x y \t\n", -1, {"a=x y"}},
        ParseCase{"EmptyValue", "key=\n", -1, {"key="}}, ParseCase{"EqualsInValue", "key=a=b\n", -1, {"key=a=b"}},
        ParseCase{"Utf8Value", "name=S\xc3\xb8ren\n", -1, {"name=S\xc3\xb8ren"}},
        ParseCase{"MostEntries", Lines(kMaxSettings), -1, LineEntries(kMaxSettings)},
        ParseCase{"NoEquals", "a=1\nhighlight on\n", 2, {}}, ParseCase{"EmptyKey", "=on\n", 1, {}},
        ParseCase{"KeyWithSpace", "high light=on\n", 1, {}}, ParseCase{"KeyTwice", "a=1\nb=2\na=3\n", 3, {}},
        ParseCase{"ControlInValue", "a=x\x01y\n", 1, {}},
        ParseCase{"LongestKey",
                  std::string(kSettingKeyCapacity - 1, 'k') + "=1\n",
                  -1,
                  {std::string(kSettingKeyCapacity - 1, 'k') + "=1"}},
        ParseCase{"KeyTooLong", "a=1\n" + std::string(kSettingKeyCapacity, 'k') + "=1\n", 2, {}},
        ParseCase{"ValueTooLong", "a=" + std::string(kSettingValueCapacity, 'v') + "\n", 1, {}},
        ParseCase{"TooManyEntries", Lines(kMaxSettings + 1), kMaxSettings + 1, {}},
        ParseCase{"ZeroByte", std::string("a=1\n\0b=2\n", 9), 0, {}},
        ParseCase{"FileTooLong", "a=1\n" + std::string(kSettingsFileLimit, '#'), 0, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& param) { return std::string(param.param.name); });

TEST(SettingsFormat, ReadsBackToTheSameEntries) {
    Settings s{};
    ASSERT_TRUE(PutSetting(&s, "highlight", "on"));
    ASSERT_TRUE(PutSetting(&s, "key", " spaced value"));
    ASSERT_TRUE(PutSetting(&s, "highlight", "off"));  // keeps its place
    EXPECT_FALSE(PutSetting(&s, "bad key", "x"));
    EXPECT_FALSE(PutSetting(&s, "k", "line\nbreak"));
    char text[kSettingsFileLimit];
    size_t length = FormatSettings(s, text, sizeof text);
    ASSERT_GT(length, 0u);
    Settings back;
    int badLine = 0;
    ASSERT_TRUE(ParseSettings(text, length, &back, &badLine));
    // Blanks around a value are not kept by the reader.
    EXPECT_EQ(Entries(back), (std::vector<std::string>{"highlight=off", "key=spaced value"}));
    EXPECT_EQ(FormatSettings(s, text, 20), 0u);
}

// A fresh folder under the test's temporary directory.
std::string FreshFolder() {
    std::string pattern = ::testing::TempDir() + "kelvora_settings_XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    EXPECT_NE(mkdtemp(text.data()), nullptr);
    return text.data();
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(SettingsFiles, WrittenWholeIntoFoldersMadeOnTheWay) {
    const std::string top = FreshFolder();
    const std::string folder = top + "/config/kelvora";
    const std::string path = folder + "/" + kSettingsFileName;
    Settings s{};
    ASSERT_TRUE(PutSetting(&s, "highlight", "on"));
    FileError error = 0;
    ASSERT_TRUE(SaveSettingsFile(folder.c_str(), path.c_str(), s, &error)) << error;
    ASSERT_TRUE(PutSetting(&s, "listen", "127.0.0.1:2280"));
    ASSERT_TRUE(SaveSettingsFile(folder.c_str(), path.c_str(), s, &error)) << error;
    Settings back;
    int badLine = 0;
    ASSERT_EQ(LoadSettingsFile(path.c_str(), &back, &badLine, &error), SettingsLoad::loaded);
    EXPECT_EQ(Entries(back), (std::vector<std::string>{"highlight=on", "listen=127.0.0.1:2280"}));
    struct stat st;
    EXPECT_NE(stat((path + ".new").c_str(), &st), 0) << "the temporary file is left";
}

// The file holds the key of the map for other devices: readable by its
// owner alone, whatever the umask, also over an old temporary file left
// readable by all.
TEST(SettingsFiles, ReadableByTheOwnerAlone) {
    const std::string folder = FreshFolder();
    const std::string path = folder + "/" + kSettingsFileName;
    WriteText(path + ".new", "");
    ASSERT_EQ(chmod((path + ".new").c_str(), 0666), 0);
    const mode_t mask = umask(0);
    Settings s{};
    ASSERT_TRUE(PutSetting(&s, "key", "0123456789abcdef0123456789abcdef"));
    FileError error = 0;
    const bool saved = SaveSettingsFile(folder.c_str(), path.c_str(), s, &error);
    umask(mask);
    ASSERT_TRUE(saved) << error;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsFiles, LoadTellsMissingBrokenAndUnreadable) {
    const std::string folder = FreshFolder();
    const std::string path = folder + "/" + kSettingsFileName;
    Settings s;
    int badLine = 0;
    FileError error = 0;
    EXPECT_EQ(LoadSettingsFile(path.c_str(), &s, &badLine, &error), SettingsLoad::missing);
    WriteText(path, "highlight=on\n<html>\n");
    EXPECT_EQ(LoadSettingsFile(path.c_str(), &s, &badLine, &error), SettingsLoad::broken);
    EXPECT_EQ(badLine, 2);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(LoadSettingsFile(folder.c_str(), &s, &badLine, &error), SettingsLoad::unreadable);
}

TEST(SettingsFiles, AFailedWriteLeavesTheOldFile) {
    const std::string folder = FreshFolder();
    const std::string path = folder + "/" + kSettingsFileName;
    WriteText(path, "highlight=on\n");
    // The temporary file's name is taken by a folder, so it cannot be made.
    ASSERT_EQ(mkdir((path + ".new").c_str(), 0700), 0);
    Settings s{};
    ASSERT_TRUE(PutSetting(&s, "highlight", "off"));
    FileError error = 0;
    EXPECT_FALSE(SaveSettingsFile(folder.c_str(), path.c_str(), s, &error));
    EXPECT_NE(error, 0);
    EXPECT_EQ(ReadText(path), "highlight=on\n");
    // A folder that is a file cannot be made.
    const std::string blocked = folder + "/file/kelvora";
    WriteText(folder + "/file", "");
    EXPECT_FALSE(MakeFolders(blocked.c_str(), &error));
}

// The program's settings: a broken file is one line and the defaults; the
// next change writes a good file over it, which the next start reads.
TEST(ProgramSettings, BrokenFileIgnoredThenReplacedByAChange) {
    const std::string folder = FreshFolder();
    const std::string path = folder + "/" + kSettingsFileName;
    WriteText(path, "highlight=on\nthis is not a setting\n");
    std::string said = test::CaptureStdout([&] { SettingsStart(folder.c_str()); });
    EXPECT_EQ(said, "settings: " + path + " line 2 is not key=value, ignored\n");
    char value[16];
    EXPECT_FALSE(SettingText("highlight", value, sizeof value));
    EXPECT_TRUE(ChangeSetting("highlight", "off"));
    EXPECT_FALSE(ChangeSetting("bad key", "x"));
    SettingsStop();

    said = test::CaptureStdout([&] { SettingsStart(folder.c_str()); });
    EXPECT_EQ(said, "");
    ASSERT_TRUE(SettingText("highlight", value, sizeof value));
    EXPECT_STREQ(value, "off");
    EXPECT_FALSE(SettingText("highlight", value, 3));  // does not fit
    SettingsStop();
}

// The folder by the XDG rules, as the POSIX layer gives it.
TEST(SettingsFolderPosix, FollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = saved ? saved : "";
    char out[4096];
    setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
    ASSERT_TRUE(SettingsFolder(out, sizeof out));
    EXPECT_STREQ(out, "/tmp/xdg/kelvora");
    unsetenv("XDG_CONFIG_HOME");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty()) {
        ASSERT_TRUE(SettingsFolder(out, sizeof out));
        EXPECT_EQ(std::string(out), home + "/.config/kelvora");
    }
    EXPECT_FALSE(SettingsFolder(out, 4));
    if (saved) setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

}  // namespace
}  // namespace kelvora
