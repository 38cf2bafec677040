// Bridge transport without a display: event-name and origin rules, the reply
// texts, and the injected page script itself, run in a bare JavaScriptCore
// context whose window.webkit.messageHandlers.kestrova records every message
// and answers with the reply text the native side would send.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "shell/bridge.h"
#include "shell/webview2_bridge.h"

namespace kestrova::shell {
namespace {

TEST(ShellBridge, EventNames) {
    const std::pair<const char*, bool> cases[] = {
        {"screenshot_tick", true},
        {"a-b/c:d_e", true},
        {"UPPER9", true},
        {"", false},
        {"with space", false},
        {"dot.name", false},
        {"quote\"", false},      // would end the
                                 // string literal of
                                 // the delivery
                                 // script
        {"back\\slash", false},  // ditto
        {"new\nline", false},
        {"caf\xC3\xA9", false},  // letters are ASCII only
        {"paren()", false},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(is_valid_event_name(name), valid);
    }
}

TEST(ShellBridge, Origins) {
    const std::pair<const char*, bool> cases[] = {
        {"kestrova://localhost", true},
        {"kestrova://localhost/", true},
        {"kestrova://localhost/index.html?x=1", true},
        {"kestrova://localhost#top", true},
        {"kestrova://localhost.evil/", false},  // another host with our host as prefix
        {"kestrova://localhost:8080/", false},  // another port is another origin
        {"kestrova://localhostx", false},
        {"http://localhost/", false},
        {"https://kestrova.com/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [uri, ok] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(is_on_origin(uri, kAppOrigin), ok);
    }
    EXPECT_TRUE(is_on_origin("http://127.0.0.1:1420/", kDevOrigin));
    EXPECT_FALSE(is_on_origin("http://127.0.0.1:14200/", kDevOrigin));
    EXPECT_FALSE(is_on_origin("kestrova://localhost/", ""));
}

TEST(ShellBridge, ReplyTextsKeepKeyOrder) {
    nlohmann::ordered_json metrics;
    metrics["is_tracking"] = true;
    metrics["elapsed_seconds"] = 2;
    metrics["activity_score"] = 15;
    EXPECT_EQ(
        reply_value(metrics),
        R"({"ok":true,"value":{"is_tracking":true,"elapsed_seconds":2,"activity_score":15}})");
    EXPECT_EQ(reply_value(nullptr), R"({"ok":true,"value":null})");
    EXPECT_EQ(nlohmann::json::parse(reply_error("No screen found")),
              (nlohmann::json{{"ok", false}, {"error", "No screen found"}}));
    // Invalid UTF-8 in an error text is replaced, never thrown.
    EXPECT_NO_THROW(reply_error("bad \xFF byte"));
}

// A JavaScriptCore context with a recording message channel, then the
// injected script.
// The reply is the library's own compact text, ASCII only, whatever the
// values; plain strings take a faster path that must not change a byte.
TEST(ShellBridge, ReplyTextIsTheLibrarysCompactAsciiText) {
    struct Case {
        const char* name;
        nlohmann::ordered_json value;
    };
    nlohmann::ordered_json shot;
    shot["base64_image"] = "data:image/jpeg;base64," + std::string(100000, 'A') + "+/9k=";
    shot["width"] = 1920u;
    shot["height"] = 1080u;
    shot["is_blurred"] = false;
    const Case cases[] = {
        {"a screenshot record", shot},
        {"quote and backslash", "say \"hi\" \\ there"},
        {"control characters", std::string("tab\tnew\nline\x01\x1f\x7f")},
        {"non-ASCII and the line separators", "caf\xC3\xA9 \xE2\x80\xA8 \xE2\x80\xA9 \xF0\x9F\x98\x80"},
        {"invalid UTF-8", std::string("bad \xFF byte")},
        {"keys that need escaping", nlohmann::ordered_json{{"k\"ey", 1}, {"\xC3\xA9", 2}}},
        {"nested arrays and objects", nlohmann::ordered_json::parse(R"({"a":[1,2.5,-3,[],{}],"b":{"c":null,"d":[true,"x"]}})")},
        {"numbers", nlohmann::ordered_json::array({0, -1, 4294967295u, 1e300, 0.1, -0.0})},
        {"empty string", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::ordered_json reply;
        reply["ok"] = true;
        reply["value"] = c.value;
        EXPECT_EQ(reply_value(c.value), reply.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace));
    }
}

class PageScript : public ::testing::Test {
  protected:
    void SetUp() override {
        js_ = jsc_context_new();
        eval(R"JS(
            var window = globalThis;
            var sent = [];
            var replies = [];   // reply texts, used in order; a string starting
                                // with "!" makes postMessage reject instead
            var settled = [];
            window.webkit = { messageHandlers: { kestrova: { postMessage: function (m) {
                sent.push(m);
                var r = replies.shift();
                if (typeof r === 'string' && r[0] === '!') return Promise.reject(new Error(r.slice(1)));
                return Promise.resolve(r);
            } } } };
            function record(p) {
                p.then(function (v) { settled.push({ value: v }); },
                       function (e) { settled.push({ error: e }); });
            }
        )JS");
        eval(bridge_script("k3y"));
    }
    void TearDown() override { g_object_unref(js_); }

    // Evaluates code and returns its result as JSON text ("undefined" for none).
    std::string eval(const std::string& code) {
        JSCValue* value = jsc_context_evaluate(js_, code.c_str(), -1);
        JSCException* exception = jsc_context_get_exception(js_);
        if (exception != nullptr) {
            ADD_FAILURE() << "script threw: " << jsc_exception_get_message(exception) << "\n"
                          << code;
            jsc_context_clear_exception(js_);
        }
        std::string out = "undefined";
        if (value != nullptr && !jsc_value_is_undefined(value)) {
            char* text = jsc_value_to_json(value, 0);
            if (text != nullptr) out = text;
            g_free(text);
        }
        if (value != nullptr) g_object_unref(value);
        return out;
    }

    JSCContext* js_ = nullptr;
};

TEST_F(PageScript, InvokeSendsNameAndArgumentsAsJsonText) {
    eval(R"JS(
        replies.push('{"ok":true,"value":null}', '{"ok":true,"value":null}', '{"ok":true,"value":null}');
        record(window.__KESTROVA_SHELL__.invoke('get_tracker_metrics'));
        record(window.__KESTROVA_SHELL__.invoke('start_timer', { intervalSeconds: 5, extra: [1, 'a'] }));
        record(window.__KESTROVA_SHELL__.invoke('stop_timer', null));
    )JS");
    EXPECT_EQ(
        eval("sent"),
        R"([{"key":"k3y","cmd":"get_tracker_metrics","args":"{}"},)"
        R"({"key":"k3y","cmd":"start_timer","args":"{\"intervalSeconds\":5,\"extra\":[1,\"a\"]}"},)"
        R"({"key":"k3y","cmd":"stop_timer","args":"{}"}])");
}

TEST_F(PageScript, RawBytesAreMarkedNotSent) {
    eval(R"JS(
        replies.push('{"ok":true,"value":1}', '{"ok":true,"value":2}');
        record(window.__KESTROVA_SHELL__.invoke('take_screenshot', new Uint8Array([1, 2, 3])));
        record(window.__KESTROVA_SHELL__.invoke('take_screenshot', new ArrayBuffer(4)));
    )JS");
    EXPECT_EQ(eval("sent"), R"([{"key":"k3y","cmd":"take_screenshot","raw":true},)"
                            R"({"key":"k3y","cmd":"take_screenshot","raw":true}])");
}

TEST_F(PageScript, RepliesSettleThePromise) {
    nlohmann::ordered_json value;
    value["zeta"] = 1;
    value["alpha"] = nlohmann::ordered_json::array({1, 2});
    const std::string ok = nlohmann::json(reply_value(value)).dump();
    const std::string err = nlohmann::json(reply_error("command nope not found")).dump();
    eval("replies.push(" + ok + ", " + err + ", '!transport gone');");
    eval(R"JS(
        record(window.__KESTROVA_SHELL__.invoke('a'));
        record(window.__KESTROVA_SHELL__.invoke('nope'));
        record(window.__KESTROVA_SHELL__.invoke('c'));
    )JS");
    // Key order survives; errors arrive as the plain text.
    EXPECT_EQ(eval("settled"),
              R"([{"value":{"zeta":1,"alpha":[1,2]}},{"error":"command nope not found"},)"
              R"({"error":"transport gone"}])");
}

TEST_F(PageScript, EveryListenerOfTheNameGetsThePayload) {
    eval(R"JS(
        var got = [];
        var unlistenB;
        window.__KESTROVA_SHELL__.listen('screenshot_tick', function (p) { got.push(['a', p]); });
        window.__KESTROVA_SHELL__.listen('screenshot_tick', function (p) { got.push(['b', p]); })
            .then(function (u) { unlistenB = u; });
        window.__KESTROVA_SHELL__.listen('other', function (p) { got.push(['other', p]); });
    )JS");
    eval(event_delivery_script("screenshot_tick", nullptr));
    eval("unlistenB(); unlistenB();");  // a second call changes nothing
    // Quotes, a closing script tag and U+2028 must reach the page unchanged.
    const nlohmann::json tricky = {{"text", "\"'</script>\\\xE2\x80\xA8"}, {"n", 1}};
    eval(event_delivery_script("screenshot_tick", tricky));
    eval(event_delivery_script("nobody_listens", 1));
    EXPECT_EQ(nlohmann::json::parse(eval("got")),
              nlohmann::json::parse(R"([["a",null],["b",null],["a",)" + tricky.dump() + "]]"));
}

TEST_F(PageScript, RefusesBadListenCalls) {
    eval(R"JS(
        record(window.__KESTROVA_SHELL__.listen('bad name', function () {}));
        record(window.__KESTROVA_SHELL__.listen('ok', 'not a function'));
        record(window.__KESTROVA_SHELL__.invoke(42));
    )JS");
    EXPECT_EQ(eval("settled.map(function (s) { return 'error' in s; })"), "[true,true,true]");
}

TEST(ShellBridge, MessageKeysAreFreshHexTexts) {
    const std::string a = make_message_key();
    const std::string b = make_message_key();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST_F(PageScript, TheKeyIsNotReachableFromThePage) {
    EXPECT_EQ(eval("JSON.stringify(window.__KESTROVA_SHELL__).indexOf('k3y')"), "-1");
    EXPECT_EQ(eval("Object.getOwnPropertyNames(window.__KESTROVA_SHELL__).sort()"),
              R"(["__deliver","invoke","listen"])");
}

TEST_F(PageScript, ThePageCannotReplaceTheShellObject) {
    eval(R"JS(
        var before = window.__KESTROVA_SHELL__;
        try { window.__KESTROVA_SHELL__ = { invoke: function () {} }; } catch (e) {}
    )JS");
    EXPECT_EQ(eval("window.__KESTROVA_SHELL__ === before"), "true");
    EXPECT_EQ(eval("Object.isFrozen(window.__KESTROVA_SHELL__)"), "true");
}

TEST(ShellBridgeScript, AbsentWithoutTheMessageChannel) {
    JSCContext* js = jsc_context_new();
    g_object_unref(jsc_context_evaluate(js, "var window = globalThis;", -1));
    const std::string script = bridge_script("k3y");
    g_object_unref(jsc_context_evaluate(js, script.c_str(), -1));
    JSCValue* present = jsc_context_evaluate(js, "typeof window.__KESTROVA_SHELL__", -1);
    char* type = jsc_value_to_string(present);
    EXPECT_STREQ(type, "undefined");
    g_free(type);
    g_object_unref(present);
    g_object_unref(js);
}


// The WebView2 shell's document-created script runs in every document and
// frame; only a top-level document of our exact origin is marked.
TEST(WebView2MarkScript, MarksOnlyTopLevelDocumentsOfOurOrigin) {
    struct Case {
        const char* name;
        const char* setup;
        const char* expected;
    };
    const Case cases[] = {
        {"our page", "location = { origin: 'http://kestrova.localhost' };", "object 1 true"},
        {"another origin", "location = { origin: 'https://evil.example' };", "undefined"},
        {"our host on another port", "location = { origin: 'http://kestrova.localhost:81' };", "undefined"},
        {"a frame of our origin", "location = { origin: 'http://kestrova.localhost' }; top = {};", "undefined"},
    };
    const std::string script = webview2_bridge_script(kWebView2Origin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSCContext* js = jsc_context_new();
        const std::string setup = std::string("var window = globalThis; var top = window; var location;") + c.setup;
        g_object_unref(jsc_context_evaluate(js, setup.c_str(), -1));
        g_object_unref(jsc_context_evaluate(js, script.c_str(), -1));
        // The page cannot replace the mark either.
        g_object_unref(jsc_context_evaluate(js, "var first = window.__KESTROVA_WEBVIEW2__; try { window.__KESTROVA_WEBVIEW2__ = { protocol: 9 }; } catch (e) {}", -1));
        JSCValue* seen = jsc_context_evaluate(js,
            "var m = first === undefined ? undefined : window.__KESTROVA_WEBVIEW2__; m === undefined ? 'undefined' : typeof m + ' ' + m.protocol + ' ' + Object.isFrozen(m)", -1);
        char* text = jsc_value_to_string(seen);
        EXPECT_STREQ(text, c.expected);
        g_free(text);
        g_object_unref(seen);
        g_object_unref(js);
    }
}

}  // namespace
}  // namespace kestrova::shell
