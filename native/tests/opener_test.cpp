// The opener: the site test over a table of addresses, and the handler start
// with a recording program standing in for the desktop's handler.
#include "opener/opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/command_error.h"
#include "opener/launch.h"
#include "opener/url_check.h"

namespace kestrova::opener {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "kestrova.com";

struct AddressCase {
    const char* why;
    std::string url;
    bool accepted;
};

// Expected values come from the rule itself, read as a person would: the
// scheme https, the host kestrova.com or www.kestrova.com, then the end or
// "/"; surrounding white space trimmed, inner white space refused.
const AddressCase kAddressCases[] = {
    // The site's own pages and roots.
    {"help page", "https://kestrova.com/help/", true},
    {"developers page", "https://kestrova.com/developers/", true},
    {"terms page", "https://kestrova.com/terms/", true},
    {"privacy page", "https://kestrova.com/privacy/", true},
    {"bare root", "https://kestrova.com", true},
    {"bare root slash", "https://kestrova.com/", true},
    {"www root", "https://www.kestrova.com", true},
    {"www root slash", "https://www.kestrova.com/", true},
    {"www page", "https://www.kestrova.com/terms/", true},
    {"capitals", "HTTPS://KESTROVA.COM/TERMS/", true},
    {"mixed case www", "HtTpS://WwW.KeStRoVa.CoM/", true},
    {"query after path", "https://kestrova.com/help/?a=1&b=2|c^d", true},
    {"fragment after slash", "https://kestrova.com/#top", true},
    // Path contents do not move the host: the browser stays on the site.
    {"double slash path", "https://kestrova.com//evil.example/", true},
    {"backslash in path", "https://kestrova.com/\\evil.example", true},
    {"percent-encoded slash in path", "https://kestrova.com/%2F%2Fevil.example", true},
    {"at sign in path", "https://kestrova.com/a@evil.example", true},
    {"zero-width space in path (not White_Space)", "https://kestrova.com/a\u200Bb", true},
    // Surrounding white space is trimmed.
    {"trailing line feed", "https://kestrova.com/help/\n", true},
    {"leading spaces", "   https://kestrova.com/help/", true},
    {"both ends mixed", "\t\u3000https://kestrova.com/\u00A0\r\n", true},

    // Wrong scheme or no scheme.
    {"empty", "", false},
    {"only white space", " \t\n", false},
    {"http", "http://kestrova.com/", false},
    {"http capitals", "HTTP://KESTROVA.COM/", false},
    {"javascript", "javascript:alert(1)//https://kestrova.com/", false},
    {"javascript capitals", "JavaScript:alert(document.domain)", false},
    {"file scheme", "file:///etc/passwd", false},
    {"file on site host", "file://kestrova.com/", false},
    {"scheme-relative", "//kestrova.com/", false},
    {"one slash", "https:/kestrova.com/", false},
    {"no slashes", "https:kestrova.com/", false},
    {"ftp", "ftp://kestrova.com/", false},
    // Directly after the host only the end or "/" may follow.
    {"query after host", "https://kestrova.com?x=1", false},
    {"fragment after host", "https://kestrova.com#x", false},
    {"port", "https://kestrova.com:443/", false},
    {"empty port", "https://kestrova.com:/", false},
    {"backslash after host", "https://kestrova.com\\@evil.example/", false},
    {"percent-encoded slash after host", "https://kestrova.com%2F@evil.example/", false},
    {"percent-encoded slash lower", "https://kestrova.com%2f", false},
    {"trailing dot host", "https://kestrova.com./", false},
    {"semicolon after host", "https://kestrova.com;/", false},
    // Other hosts.
    {"longer host", "https://kestrova.community/", false},
    {"site as sub-domain", "https://kestrova.com.evil.example/", false},
    {"other sub-domain", "https://api.kestrova.com/", false},
    {"double www", "https://www.www.kestrova.com/", false},
    {"www without dot", "https://wwwkestrova.com/", false},
    {"prefix host", "https://evilkestrova.com/", false},
    {"site in path of other host", "https://evil.example/kestrova.com", false},
    // User information.
    {"user info before site", "https://user@kestrova.com/", false},
    {"user info with password", "https://user:pw@kestrova.com/", false},
    {"site as user info", "https://kestrova.com@evil.example/", false},
    {"site www as user info", "https://www.kestrova.com:pw@evil.example/", false},
    // Look-alike and internationalised hosts.
    {"cyrillic ie", "https://k\u0435strova.com/", false},
    {"fullwidth k", "https://\uFF4Bestrova.com/", false},
    {"kelvin sign (not ASCII, not lowered)", "https://\u212AESTROVA.COM/", false},
    {"dotless i style capital", "https://KESTROVA.C\u00D6M/", false},
    {"punycode host", "https://xn--kestrova-9za.com/", false},
    {"ideographic full stop", "https://kestrova\u3002com/", false},
    // Inner white space.
    {"inner space", "https://kestrova.com/a b", false},
    {"inner no-break space", "https://kestrova.com/a\u00A0b", false},
    {"inner tab before path", "https://kestrova.com\t/", false},
    {"space in scheme", "https:// kestrova.com/", false},
    // Characters that are not White_Space are not trimmed.
    {"leading zero-width space", "\u200Bhttps://kestrova.com/", false},
    {"leading byte order mark", "\uFEFFhttps://kestrova.com/", false},
    {"leading NUL", std::string("\0https://kestrova.com/", 22), false},
    {"NUL in path", std::string("https://kestrova.com/a\0b", 24), false},
    {"ill-formed byte before", "\xFFhttps://kestrova.com/", false},
};

TEST(OpenerUrlCheck, AddressTable) {
    for (const auto& c : kAddressCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(is_site_address(c.url, kHost), c.accepted) << c.url;
    }
}

// What reaches the handler: the accepted address without the white space
// around it, its letters as sent.
TEST(OpenerUrlCheck, AcceptedAddressIsTrimmedNotLowered) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://kestrova.com/help/", "https://kestrova.com/help/"},
        {"   https://kestrova.com/help/", "https://kestrova.com/help/"},
        {"HTTPS://KESTROVA.COM/TERMS/\n", "HTTPS://KESTROVA.COM/TERMS/"},
        {"\t\u3000https://www.kestrova.com/\u00A0\r\n", "https://www.kestrova.com/"},
        {"\u2028https://kestrova.com/a\u200Bb\u2029", "https://kestrova.com/a\u200Bb"},
    };
    for (const auto& [url, handed] : cases) {
        SCOPED_TRACE(url);
        const auto got = site_address(url, kHost);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, handed);
    }
    EXPECT_FALSE(site_address(" https://kestrova.com/a b", kHost).has_value());
}

// Every White_Space code point, in UTF-8: trimmed at either end, refused
// inside. The list is the Unicode property list's White_Space entries.
const std::pair<char32_t, const char*> kWhiteSpace[] = {
    {0x0009, "\t"},     {0x000A, "\n"},     {0x000B, "\v"},     {0x000C, "\f"},
    {0x000D, "\r"},     {0x0020, " "},      {0x0085, "\u0085"}, {0x00A0, "\u00A0"},
    {0x1680, "\u1680"}, {0x2000, "\u2000"}, {0x2001, "\u2001"}, {0x2002, "\u2002"},
    {0x2003, "\u2003"}, {0x2004, "\u2004"}, {0x2005, "\u2005"}, {0x2006, "\u2006"},
    {0x2007, "\u2007"}, {0x2008, "\u2008"}, {0x2009, "\u2009"}, {0x200A, "\u200A"},
    {0x2028, "\u2028"}, {0x2029, "\u2029"}, {0x202F, "\u202F"}, {0x205F, "\u205F"},
    {0x3000, "\u3000"},
};

TEST(OpenerUrlCheck, EachWhiteSpaceCharacter) {
    for (const auto& [cp, text] : kWhiteSpace) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << unsigned(cp));
        const std::string ws = text;
        EXPECT_TRUE(is_unicode_white_space(cp));
        EXPECT_TRUE(is_site_address(ws + "https://kestrova.com/help/", kHost));
        EXPECT_TRUE(is_site_address("https://kestrova.com/help/" + ws, kHost));
        EXPECT_TRUE(is_site_address(ws + ws + "https://kestrova.com" + ws, kHost));
        EXPECT_FALSE(is_site_address("https://kestrova.com/he" + ws + "lp/", kHost));
        EXPECT_FALSE(is_site_address("https://kestrova.com" + ws + "/", kHost));
    }
    // Neighbours of the property that are not white space.
    for (char32_t cp : {0x0008u, 0x000Eu, 0x001Fu, 0x0084u, 0x0086u, 0x00A1u, 0x180Eu, 0x200Bu,
                        0x200Cu, 0x2027u, 0x202Au, 0x2060u, 0x3001u, 0xFEFFu}) {
        EXPECT_FALSE(is_unicode_white_space(cp)) << std::hex << unsigned(cp);
    }
}

// A handler that records its arguments (count, then the first one) into the
// folder it lives in.
class OpenerHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kestrova-opener-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write_handler(dir_ / "record-handler");
    }
    void TearDown() override {
        if (!saved_path_.empty()) setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    static void write_handler(const fs::path& path) {
        std::ofstream(path) << "#!/bin/sh\n"
                               "d=$(dirname \"$0\")\n"
                               "pwd > \"$d/cwd\"\n"
                               "printf '%s' \"$#\" > \"$d/argc\"\n"
                               "printf '%s' \"$1\" > \"$d/arg1.tmp\"\n"
                               "mv \"$d/arg1.tmp\" \"$d/arg1\"\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    // Waits for the handler's record (it runs detached), up to 10 s.
    std::string recorded() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(dir_ / "arg1") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read(dir_ / "arg1");
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void use_path(const std::string& path) {
        saved_path_ = std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
    }
    fs::path dir_;
    std::string saved_path_;
};

TEST_F(OpenerHandler, AddressReachesHandlerByteForByte) {
    const std::string canary = (dir_ / "canary").string();
    // Shell syntax that would create the canary if a shell took part.
    const std::string urls[] = {
        "https://kestrova.com/help/?a=1&b=2|c^d;e<f>g\"h'i",
        "https://kestrova.com/x?$(touch${IFS}" + canary + ")&`touch${IFS}" + canary + "`",
        "  HTTPS://WWW.KESTROVA.COM/Terms/%20%7C\n",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        fs::remove(dir_ / "arg1");
        launch_handler((dir_ / "record-handler").string(), url);
        EXPECT_EQ(recorded(), url);
        EXPECT_EQ(read(dir_ / "argc"), "1");
    }
    EXPECT_FALSE(fs::exists(canary));
}

TEST_F(OpenerHandler, HandlerInheritsNoOtherDescriptor) {
    // A descriptor without close-on-exec, as a careless library might leave.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    const fs::path handler = dir_ / "fd-handler";
    std::ofstream(handler) << "#!/bin/sh\n"
                              "d=$(dirname \"$0\")\n"
                              "if [ -e /proc/$$/fd/"
                           << leaky
                           << " ]; then r=leaked; else r=closed; fi\n"
                              "for n in 0 1 2; do [ -e /proc/$$/fd/$n ] || r=\"$r-no$n\"; done\n"
                              "printf '%s' \"$r\" > \"$d/arg1.tmp\"\n"
                              "mv \"$d/arg1.tmp\" \"$d/arg1\"\n";
    fs::permissions(handler, fs::perms::owner_all);
    launch_handler(handler.string(), "https://kestrova.com/");
    EXPECT_EQ(recorded(), "closed");
    ::close(leaky);
}

TEST_F(OpenerHandler, HandlerThatCannotStartGivesSystemText) {
    try {
        launch_handler((dir_ / "missing-handler").string(), "https://kestrova.com/");
        FAIL() << "no error";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
    const fs::path not_executable = dir_ / "plain-file";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
    // No execute bit at all: refused even to root.
    try {
        launch_handler(not_executable.string(), "https://kestrova.com/");
        FAIL() << "no error";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "Permission denied");
    }
}

const std::string kSite = KESTROVA_SITE_HOST;

TEST_F(OpenerHandler, CommandUsesXdgOpenOnPath) {
    fs::create_directories(dir_ / "bin");
    write_handler(dir_ / "bin/xdg-open");
    // Ours first; the system's folders stay for the tools the handler uses.
    use_path((dir_ / "bin").string() + ":" + std::getenv("PATH"));
    const std::string url = "HTTPS://" + kSite + "/Privacy/?q=a&b|c^d";
    // The handler lives in bin/, so it records there.
    open_external_url(url);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(dir_ / "bin/arg1") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read(dir_ / "bin/arg1"), url);
}

TEST_F(OpenerHandler, CommandHandsTheTrimmedAddressAndNoWorkingDirectory) {
    fs::create_directories(dir_ / "bin");
    write_handler(dir_ / "bin/xdg-open");
    use_path((dir_ / "bin").string() + ":" + std::getenv("PATH"));
    // The tracker's working directory holds a file named like the address
    // with its leading spaces: xdg-open must never see a text it could take
    // for that file.
    const fs::path work = dir_ / "work";
    fs::create_directories(work / "  https:" / "kestrova.com" / "help");
    const fs::path start = fs::current_path();
    fs::current_path(work);
    open_external_url("  https://" + kSite + "/Help/\n");
    fs::current_path(start);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(dir_ / "bin/arg1") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read(dir_ / "bin/arg1"), "https://" + kSite + "/Help/");
    EXPECT_EQ(read(dir_ / "bin/cwd"), "/\n") << "the handler does not start in our directory";
}

TEST_F(OpenerHandler, CommandRefusesForeignAddressAndStartsNothing) {
    fs::create_directories(dir_ / "bin");
    write_handler(dir_ / "bin/xdg-open");
    use_path((dir_ / "bin").string() + ":" + std::getenv("PATH"));
    const std::string refused[] = {"https://evil.example/", "http://" + kSite + "/",
                                   "https://" + kSite + ":8443/", ""};
    for (const auto& url : refused) {
        SCOPED_TRACE(url);
        try {
            open_external_url(url);
            FAIL() << "accepted";
        } catch (const CommandError& e) {
            EXPECT_STREQ(e.what(), "That link cannot be opened from the tracker.");
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "bin/argc"));
}

TEST_F(OpenerHandler, CommandWithoutHandlerGivesSystemText) {
    fs::create_directories(dir_ / "empty");
    use_path((dir_ / "empty").string());
    try {
        open_external_url("https://" + kSite + "/help/");
        FAIL() << "no error";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "No such file or directory");
    }
}

}  // namespace
}  // namespace kestrova::opener
