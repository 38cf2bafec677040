// Pure parts of the probe: UTF-8/Latin-1 decoding of titles, the 254-unit
// cut, and the application-name choice with its dot rule.
#include <gtest/gtest.h>

#include <string>

#include "probe/app_name.h"
#include "probe/title_text.h"

namespace kestrova::probe {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct DecodeCase {
    const char* name;
    std::string input;
    std::string expected;  // UTF-8 after decoding and re-encoding
};

// Ill-formed UTF-8: one U+FFFD per maximal ill-formed subpart. Expected
// values follow the Unicode standard's table 3-8 examples (the same
// decoding that browsers' TextDecoder performs).
const DecodeCase kDecodeCases[] = {
    {"ascii", "Terminal", "Terminal"},
    {"two-byte", "Caf\xC3\xA9", "Caf\xC3\xA9"},
    {"four-byte", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
    {"stray continuation",
     "a\x80"
     "b",
     "a" + kFffd + "b"},
    {"truncated at end", "a\xE2\x82", "a" + kFffd},
    {"truncated then ascii", "\xE2\x82z", kFffd + "z"},
    {"overlong slash", "\xC0\xAF", kFffd + kFffd},
    {"overlong three-byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
    {"encoded surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
    {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
    {"byte FF", "\xFF", kFffd},
    {"literal U+FFFD kept", kFffd, kFffd},
};

TEST(ProbeTitleText, DecodesUtf8WithReplacement) {
    for (const auto& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(c.input)), c.expected);
    }
}

TEST(ProbeTitleText, Latin1BytesAreTheirCodePoints) {
    // "Café ½" in Latin-1; the UTF-8 form written by hand from the code chart.
    EXPECT_EQ(utf8_from_utf16(utf16_from_latin1("Caf\xE9 \xBD")), "Caf\xC3\xA9 \xC2\xBD");
}

TEST(ProbeTitleText, LoneSurrogatesBecomeReplacement) {
    const std::u16string units = {u'a', 0xD83D, u'b', 0xDE00, 0xD83D, 0xDE00, 0xDC00};
    EXPECT_EQ(utf8_from_utf16(units), "a" + kFffd + "b" + kFffd + "\xF0\x9F\x98\x80" + kFffd);
}

struct CutCase {
    const char* name;
    std::u16string input;
    std::string expected;
};

std::u16string repeat(char16_t unit, std::size_t n) { return std::u16string(n, unit); }

TEST(ProbeTitleText, CutsToFirst254Units) {
    const std::u16string smile = {0xD83D, 0xDE00};  // U+1F600, two units
    const CutCase cases[] = {
        {"empty", u"", ""},
        {"253 units", repeat(u'a', 253), std::string(253, 'a')},
        {"254 units", repeat(u'a', 254), std::string(254, 'a')},
        {"255 units", repeat(u'a', 255), std::string(254, 'a')},
        {"300 units", repeat(u'a', 300), std::string(254, 'a')},
        {"pair ends at unit 254", repeat(u'a', 252) + smile + u"z",
         std::string(252, 'a') + "\xF0\x9F\x98\x80"},
        // The cut falls between the halves: the high half stays, alone.
        {"pair split by the cut", repeat(u'a', 253) + smile, std::string(253, 'a') + kFffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reported_title(c.input), c.expected);
    }
}

TEST(ProbeAppName, FileStemDotRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"Tool.exe", "Tool"},      {"code", "code"}, {"archive.tar.gz", "archive.tar"},
        {".hidden", ".hidden"},     // only dot is the first character
        {".hidden.sh", ".hidden"},  // the last dot is not the first
        {"trailing.", "trailing"}, {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(file_stem(input), expected);
    }
}

TEST(ProbeAppName, PrefersDesktopEntryName) {
    EXPECT_EQ(choose_app_name(std::string("Visual Studio Code"), "/usr/share/code/code"),
              "Visual Studio Code");
    EXPECT_EQ(choose_app_name(std::nullopt, "/opt/tools/Tool.exe"), "Tool");
    EXPECT_EQ(choose_app_name(std::string(""), "/usr/bin/firefox-esr"), "firefox-esr");
    EXPECT_EQ(choose_app_name(std::nullopt, "/opt/v1.2/run"), "run");  // dots of folders ignored
}

TEST(ProbeAppName, InvalidFileNameGivesEmptyName) {
    EXPECT_EQ(choose_app_name(std::nullopt, "/usr/bin/caf\xE9.bin"), "");
    EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9"));
    EXPECT_FALSE(is_valid_utf8("caf\xE9"));
}

}  // namespace
}  // namespace kestrova::probe

namespace kestrova::probe {
namespace {

// The installed tracker and the demo build are both the tracker; nothing
// that merely begins or ends like their ids is.
TEST(ProbeAppName, TrackerAppIds) {
    struct Case {
        const char* app_id;
        const char* build_id;
        bool tracker;
    };
    const Case cases[] = {
        {"com.corvane.tracker", "com.corvane.tracker", true},
        {"com.corvane.tracker.Devel", "com.corvane.tracker", true},
        {"com.corvane.tracker", "com.corvane.tracker.Devel", true},
        {"com.corvane.tracker.Devel", "com.corvane.tracker.Devel", true},
        {"com.corvane.tracker.Devel.Devel", "com.corvane.tracker", false},
        {"com.corvane.trackerX.Devel", "com.corvane.tracker", false},
        {"com.corvane.tracker.devel", "com.corvane.tracker", false},  // case counts
        {"com.corvane", "com.corvane.tracker", false},
        {"", "com.corvane.tracker", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.app_id) + " / " + c.build_id);
        EXPECT_EQ(is_tracker_app_id(c.app_id, c.build_id), c.tracker);
    }
}

}  // namespace
}  // namespace kestrova::probe
