// The WebView2 shell's pure parts, on every platform: web messages in and
// out, answers to resource requests at the page origin, DPI scaling and the
// runtime version check. The Windows shell itself runs under Wine against a
// stand-in WebView2 (tests/win32).
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge.h"
#include "shell/webview2_bridge.h"

namespace kestrova::shell {
namespace {

using nlohmann::json;

// Page -> native. Expected values follow the page's port
// (ui/src/shell/webview2Port.ts) and the WebKit transport's texts.
TEST(WebView2Messages, CallsAreReadOrRefused) {
    struct Case {
        const char* name;
        std::string text;
        bool answerable;
        std::uint64_t id = 0;
        std::string command = {};
        json args = {};
        bool raw = false;
        std::optional<std::string> error = std::nullopt;
    };
    const Case cases[] = {
        {"plain call", R"({"id":1,"cmd":"start_timer","args":"{\"intervalSeconds\":180}"})", true,
         1, "start_timer", json{{"intervalSeconds", 180}}, false, std::nullopt},
        {"no args key means no arguments", R"({"id":2,"cmd":"stop_timer"})", true, 2, "stop_timer",
         json::object(), false, std::nullopt},
        {"args null", R"({"id":3,"cmd":"stop_timer","args":"null"})", true, 3, "stop_timer",
         json::object(), false, std::nullopt},
        {"raw bytes", R"({"id":4,"cmd":"take_screenshot","raw":true})", true, 4, "take_screenshot",
         nullptr, true, std::nullopt},
        {"a whole float id", R"({"id":5.0,"cmd":"stop_timer"})", true, 5, "stop_timer",
         json::object(), false, std::nullopt},
        // The name is kept byte for byte: no command has this one.
        {"NUL inside the name", R"({"id":6,"cmd":"stop_timer\u0000junk"})", true, 6,
         std::string("stop_timer\0junk", 15), json::object(), false, std::nullopt},
        {"arguments not JSON", R"({"id":7,"cmd":"start_timer","args":"{oops"})", true, 7,
         "start_timer", json::object(), false, "the arguments of start_timer are not valid JSON"},
        {"arguments an array", R"({"id":8,"cmd":"start_timer","args":"[1]"})", true, 8,
         "start_timer", json::object(), false,
         "the arguments of start_timer must be an object of named arguments"},
        {"no command name", R"({"id":9,"args":"{}"})", true, 9, "", json::object(), false,
         "malformed command call"},
        {"command name not a text", R"({"id":10,"cmd":7})", true, 10, "", json::object(), false,
         "malformed command call"},
        // Without a usable id there is nobody to answer.
        {"not JSON", "start_timer", false},
        {"not an object", R"("start_timer")", false},
        {"no id", R"({"cmd":"stop_timer"})", false},
        {"id zero", R"({"id":0,"cmd":"stop_timer"})", false},
        {"negative id", R"({"id":-1,"cmd":"stop_timer"})", false},
        {"fractional id", R"({"id":1.5,"cmd":"stop_timer"})", false},
        {"id as text", R"({"id":"1","cmd":"stop_timer"})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto call = parse_web_message(c.text);
        ASSERT_EQ(call.has_value(), c.answerable);
        if (!call) continue;
        EXPECT_EQ(call->id, c.id);
        EXPECT_EQ(call->error, c.error);
        if (c.error) continue;
        EXPECT_EQ(call->command, c.command);
        EXPECT_EQ(call->raw_bytes, c.raw);
        EXPECT_EQ(call->args, c.args);
    }
}

// Native -> page: the page reads these as parsed objects.
TEST(WebView2Messages, AnswersAndEvents) {
    nlohmann::ordered_json metrics;
    metrics["is_tracking"] = true;
    metrics["elapsed_seconds"] = 2;
    EXPECT_EQ(web_message_value(7, metrics),
              R"({"id":7,"ok":true,"value":{"is_tracking":true,"elapsed_seconds":2}})");
    EXPECT_EQ(web_message_value(1, nullptr), R"({"id":1,"ok":true,"value":null})");
    EXPECT_EQ(json::parse(web_message_error(3, "command nope not found")),
              (json{{"id", 3}, {"ok", false}, {"error", "command nope not found"}}));
    EXPECT_EQ(web_message_event("screenshot_tick", nullptr),
              R"({"event":"screenshot_tick","payload":null})");
    // Invalid UTF-8 in a text is replaced, never thrown; the result is JSON.
    EXPECT_NO_THROW(json::parse(web_message_error(4, "bad \xFF byte")));
    EXPECT_NO_THROW(json::parse(web_message_value(5, "bad \xFF byte")));
}

// Brotli streams made by the brotli command-line tool.
const std::uint8_t kIndexHtml[] = {  // "<!doctype html><title>Kestrova</title>"
    0x1f, 0x25, 0x00, 0xf8, 0x1d, 0xa9, 0x53, 0x9f, 0x3b, 0x5e, 0xbf, 0x2c,
    0x95, 0xcd, 0x29, 0x1e, 0xbb, 0x0e, 0x7b, 0x93, 0xa3, 0x93, 0x85, 0x08,
    0x43, 0x50, 0x0e, 0x80, 0x81, 0x0a, 0x95, 0xc7, 0x3e, 0x03};
const std::uint8_t kScript[] = {  // "console.log(1)"
    0x8f, 0x06, 0x80, 0x63, 0x6f, 0x6e, 0x73, 0x6f, 0x6c,
    0x65, 0x2e, 0x6c, 0x6f, 0x67, 0x28, 0x31, 0x29, 0x03};
const std::uint8_t kBroken[] = {0x8f, 0x06, 0x80, 0x63};  // cut short

const EmbeddedFile kFiles[] = {
    {"assets/app-1a2b.js", "text/javascript", kScript, sizeof kScript},
    {"assets/broken.js", "text/javascript", kBroken, sizeof kBroken},
    {"index.html", "text/html", kIndexHtml, sizeof kIndexHtml},
};

TEST(WebView2Resources, AnsweredFromTheEmbeddedFilesAtTheOriginOnly) {
    const std::string html = "<!doctype html><title>Kestrova</title>";
    struct Case {
        const char* uri;
        int status;
        std::string body;
        const char* type;
    };
    const Case cases[] = {
        {"http://kestrova.localhost/", 200, html, "text/html; charset=utf-8"},
        {"http://kestrova.localhost", 200, html, "text/html; charset=utf-8"},
        {"http://kestrova.localhost/assets/app-1a2b.js", 200, "console.log(1)",
         "text/javascript; charset=utf-8"},
        // Query and fragment are not part of the path.
        {"http://kestrova.localhost/assets/app-1a2b.js?v=2#x", 200, "console.log(1)",
         "text/javascript; charset=utf-8"},
        {"http://kestrova.localhost/assets/app%2D1a2b.js", 200, "console.log(1)",
         "text/javascript; charset=utf-8"},
        // A path without a file is the page (the page's own routes).
        {"http://kestrova.localhost/auth/callback?code=1", 200, html, "text/html; charset=utf-8"},
        {"http://kestrova.localhost/assets/broken.js", 404, "not found",
         "text/plain; charset=utf-8"},
        // Other origins never get our files.
        {"http://kestrova.localhost.evil.example/", 404, "not found", "text/plain; charset=utf-8"},
        {"http://kestrova.localhost:8080/", 404, "not found", "text/plain; charset=utf-8"},
        {"https://kestrova.localhost/", 404, "not found", "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const ResourceResponse r = answer_resource(kFiles, kWebView2Origin, c.uri);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_NE(r.headers.find(std::string("Content-Type: ") + c.type + "\r\n"),
                  std::string::npos)
            << r.headers;
        EXPECT_NE(r.headers.find("Content-Security-Policy: " + std::string(kContentSecurityPolicy)),
                  std::string::npos);
        EXPECT_NE(r.headers.find("Cache-Control: no-store"), std::string::npos);
    }
}

TEST(WebView2Window, LogicalPixelsPerDpi) {
    // 96 dpi is 100 %, 144 is 150 %, 120 is 125 %, 192 is 200 %.
    const std::tuple<int, unsigned, int> cases[] = {
        {380, 96, 380},  {380, 144, 570}, {620, 120, 775},
        {340, 192, 680}, {481, 120, 601},  // 601.25 rounds down
        {3, 144, 5},                       // 4.5 rounds up
    };
    for (const auto& [logical, dpi, physical] : cases) {
        SCOPED_TRACE(std::to_string(logical) + " at " + std::to_string(dpi));
        EXPECT_EQ(scale_for_dpi(logical, dpi), physical);
    }
}

TEST(WebView2Runtime, VersionCheck) {
    const std::pair<const char*, bool> cases[] = {
        {"92.0.902.49", true},  {"120.0.2210.91", true},    {"92.0.902.50", true},
        {"92.0.1000.0", true},  {"92.0.902.49 beta", true},  // a channel name after the version
        {"92.0.902", false},                                 // missing parts count as 0
        {"92.0.901.99", false}, {"91.9.9999.9999", false},  {"", false},
        {"abc", false},         {"120..2210.91", false},    {"120.0.2210.", false},
    };
    for (const auto& [version, ok] : cases) {
        SCOPED_TRACE(version);
        EXPECT_EQ(runtime_is_recent_enough(version, kMinimumRuntime), ok);
    }
}

}  // namespace
}  // namespace kestrova::shell
