// Pure parts of the bridge transport: the script injected into the page, the
// reply envelope, event-name rules, the event delivery call and the origin
// test. No GTK or WebKit types, so they are tested without a display.
//
// Wire format (page -> native), one postMessage per call on the channel
// "kestrova", answered through the message's reply promise:
//   {key, cmd: "<name>", args: "<JSON text of the arguments object>"}
//   {key, cmd: "<name>", raw: true}       the page sent an ArrayBuffer / typed array
// `key` is a random text fixed per run and known only to the injected script,
// which runs in the top-level document alone. The message channel itself is
// reachable from every frame, so the key is what keeps a frame of another
// origin inside the page from calling commands; the main frame's origin is
// checked as well.
// Reply (native -> page): a JSON text {"ok":true,"value":...} or
// {"ok":false,"error":"<text>"}; the injected script resolves or rejects the
// caller's promise with value / error.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kestrova::shell {

// Name of the script message channel.
inline constexpr std::string_view kChannel = "kestrova";

// Origin of the embedded page and of the development server.
inline constexpr std::string_view kAppOrigin = "kestrova://localhost";
inline constexpr std::string_view kDevOrigin = "http://127.0.0.1:1420";

// Content-Security-Policy of every embedded file: scripts and styles come only
// from the application's own origin (no inline or injected script, no eval),
// no plug-ins, no <base>, no framing by another page. Connections stay open:
// the service's address is a user setting.
inline constexpr std::string_view kContentSecurityPolicy =
    "script-src 'self'; style-src 'self'; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

// The user-content URL pattern of the documents into which the bridge
// script is injected: every path on `origin` ("kestrova://localhost" ->
// "kestrova://localhost/*"). A port is dropped, since the pattern matches
// hosts only; the message handler still checks the exact origin.
std::string injection_pattern(std::string_view origin);

// Source of the document-start script that defines window.__KESTROVA_SHELL__
// with invoke(cmd, args) -> Promise and listen(event, handler) ->
// Promise<unlisten>. `key` must consist of letters and digits only (it is
// placed in a string literal); see make_message_key().
std::string bridge_script(std::string_view key);

// A fresh random key: 32 hexadecimal digits from the system's random source.
std::string make_message_key();

// True when `name` is non-empty and holds only ASCII letters, digits and
// "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

// The script that hands `payload` to every listener of `event` in the page.
// `event` must be a valid event name (it is placed in a string literal).
std::string event_delivery_script(std::string_view event, const nlohmann::json& payload);

// The reply texts the injected script understands. Object keys keep their
// order (records cross the bridge with their documented key order).
std::string reply_value(const nlohmann::ordered_json& value);
std::string reply_error(std::string_view message);

// True when `uri` (the main frame's address) lies on `origin`: equal to it or
// followed by "/", "?" or "#". "kestrova://localhost.evil/" and
// "kestrova://localhost:8080/" are other origins.
bool is_on_origin(std::string_view uri, std::string_view origin);

}  // namespace kestrova::shell
