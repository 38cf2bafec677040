// Pure parts of the WebView2 shell (Windows): the page origin, the script
// that marks our documents, the web messages of the bridge, the answers to
// resource requests, the window's size limits per DPI and the runtime check.
// No Win32 or WebView2 types, so they are tested on every platform.
//
// Web messages (the page's port is ui/src/shell/webview2Port.ts):
//   page -> native  {"id":N,"cmd":"<name>","args":"<JSON text>"} |
//   {"id":N,"cmd":"<name>","raw":true} native -> page  {"id":N,"ok":true,"value":...} |
//   {"id":N,"ok":false,"error":"<text>"}
//                   {"event":"<name>","payload":...}
// Native answers go out with PostWebMessageAsJson, so the page receives them
// as parsed objects.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace kestrova::shell {

// The one origin of the embedded page under WebView2, the same on every run
// so that the profile's storage stays the page's. Requests to it are
// answered by WebResourceRequested from the embedded files and never reach a
// network: a ".localhost" name, which also makes the page a secure context.
inline constexpr std::string_view kWebView2Origin = "http://kestrova.localhost";

// The document-created script: in a top-level document whose origin is
// `origin` (exactly), it defines the frozen, non-writable
// window.__KESTROVA_WEBVIEW2__ = {protocol: 1}, the page's sign that it
// runs in the tracker. Elsewhere (another origin, a frame) it does nothing.
// `origin` is placed in a string literal as JSON.
std::string webview2_bridge_script(std::string_view origin);

// One call of the page, read from the message's JSON text.
struct WebMessageCall {
    std::uint64_t id = 0;
    std::string command;                             // byte for byte
    nlohmann::json args = nlohmann::json::object();  // null when raw_bytes
    bool raw_bytes = false;
    // Set when the call is well formed enough to be answered (it has an id)
    // but cannot be dispatched: the answer is this error text.
    std::optional<std::string> error;
};

// Reads a web message. nullopt when it is not a call at all (not JSON, not
// an object, no whole positive id): such a message cannot be answered and
// is dropped. A call with an id but a missing command name, arguments that
// are not JSON, or arguments that are not an object carries `error` with the
// same texts as the WebKit transport.
std::optional<WebMessageCall> parse_web_message(std::string_view json_text);

// The answers and the event message, as JSON texts for PostWebMessageAsJson.
// Invalid UTF-8 in texts is replaced, never thrown about.
std::string web_message_value(std::uint64_t id, const nlohmann::ordered_json& value);
std::string web_message_error(std::uint64_t id, std::string_view message);
std::string web_message_event(std::string_view event, const nlohmann::json& payload);

// The answer to one resource request of the web view.
struct ResourceResponse {
    int status = 404;
    std::string reason = "Not Found";
    // "Name: value" lines separated by CRLF, as CreateWebResourceResponse takes them.
    std::string headers;
    std::string body;
};

// Answers a request for `uri` on `origin` from the embedded files: the
// path's query and fragment are dropped and the path rules of find_asset
// apply (a path without a file serves index.html). Every answer carries the
// Content-Security-Policy of bridge.h and "Cache-Control: no-store". A URI
// on another origin, or a file whose data is broken, is answered 404.
ResourceResponse answer_resource(std::span<const EmbeddedFile> files, std::string_view origin,
                                 std::string_view uri);

// Logical pixels (96 per inch) to physical ones at `dpi`, rounded to nearest.
int scale_for_dpi(int logical, unsigned dpi);

// True when the runtime version `version` ("120.0.2210.91", optionally
// followed by a channel name after a space) is at least `minimum`. Empty or
// unreadable versions are not.
bool runtime_is_recent_enough(std::string_view version, std::string_view minimum);

// The oldest runtime with every interface the shell uses
// (ICoreWebView2Settings4: password and autofill saving).
inline constexpr std::string_view kMinimumRuntime = "92.0.902.49";

// Shown when the runtime is missing or too old; names the runtime and where
// it comes from.
inline constexpr std::string_view kRuntimeMissingText =
    "Kestrova Tracker needs the Microsoft Edge WebView2 Runtime, which is missing or too old "
    "on this computer.\n\nInstall the Evergreen WebView2 Runtime from Microsoft "
    "(https://developer.microsoft.com/microsoft-edge/webview2/) or ask your IT department, "
    "then start Kestrova Tracker again.";

}  // namespace kestrova::shell
