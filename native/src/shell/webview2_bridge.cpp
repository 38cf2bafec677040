// WebView2 bridge texts and checks, shared by the Windows shell and its tests.
#include "shell/webview2_bridge.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "shell/bridge.h"

namespace kestrova::shell {
namespace {

// ES2017, no modules: it runs before any script of every document, frames
// included, so it looks at its own document first.
constexpr std::string_view kMarkScript = R"JS((function () {
  'use strict';
  if (window.top !== window || location.origin !== @ORIGIN@) return;
  if (Object.prototype.hasOwnProperty.call(window, '__KESTROVA_WEBVIEW2__')) return;
  Object.defineProperty(window, '__KESTROVA_WEBVIEW2__', {
    value: Object.freeze({ protocol: 1 }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
)JS";

template <typename Json>
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string header_lines(std::string_view content_type) {
    std::string out = "Content-Type: ";
    out.append(content_type);
    out.append("\r\nContent-Security-Policy: ");
    out.append(kContentSecurityPolicy);
    out.append("\r\nCache-Control: no-store");
    return out;
}

std::string content_type(std::string_view media_type) {
    std::string type(media_type);
    const bool text = type.rfind("text/", 0) == 0 || type == "application/json" ||
                      type == "application/manifest+json" || type == "image/svg+xml";
    if (text) type += "; charset=utf-8";
    return type;
}

ResourceResponse not_found() {
    ResourceResponse r;
    r.headers = header_lines("text/plain; charset=utf-8");
    r.body = "not found";
    return r;
}

// Reads "92.0.902.49" into its numbers; stops at the first space (a channel
// name may follow). Empty when a part is not a number.
std::vector<unsigned long> version_parts(std::string_view version) {
    const auto space = version.find(' ');
    if (space != std::string_view::npos) version = version.substr(0, space);
    std::vector<unsigned long> parts;
    while (!version.empty()) {
        const auto dot = version.find('.');
        const std::string_view part = version.substr(0, dot);
        unsigned long n = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size()) return {};
        parts.push_back(n);
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
        if (version.empty()) return {};  // a trailing dot
    }
    return parts;
}

}  // namespace

std::string webview2_bridge_script(std::string_view origin) {
    std::string script(kMarkScript);
    const std::string literal = dump(nlohmann::json(std::string(origin)));
    script.replace(script.find("@ORIGIN@"), 8, literal);
    return script;
}

std::optional<WebMessageCall> parse_web_message(std::string_view json_text) {
    const nlohmann::json message = nlohmann::json::parse(json_text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_unsigned()) {
        // 3.0 arrives as a float: a whole, positive, exactly representable number is an id too.
        if (id == message.end() || !id->is_number_float()) return std::nullopt;
        const double d = id->get<double>();
        if (!(d >= 1 && d <= 9007199254740991.0) || std::floor(d) != d) return std::nullopt;
    }
    WebMessageCall call;
    call.id = id->is_number_unsigned() ? id->get<std::uint64_t>()
                                       : static_cast<std::uint64_t>(id->get<double>());
    if (call.id == 0) return std::nullopt;

    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
        call.error = "malformed command call";
        return call;
    }
    call.command = cmd->get<std::string>();
    const auto raw = message.find("raw");
    if (raw != message.end() && raw->is_boolean() && raw->get<bool>()) {
        call.raw_bytes = true;
        call.args = nullptr;
        return call;
    }
    const auto args_text = message.find("args");
    std::string text = "{}";
    if (args_text != message.end() && args_text->is_string()) text = args_text->get<std::string>();
    nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
    if (args.is_discarded()) {
        call.error = "the arguments of " + call.command + " are not valid JSON";
        return call;
    }
    if (args.is_null()) args = nlohmann::json::object();
    if (!args.is_object()) {
        call.error = "the arguments of " + call.command + " must be an object of named arguments";
        return call;
    }
    call.args = std::move(args);
    return call;
}

std::string web_message_value(std::uint64_t id, const nlohmann::ordered_json& value) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["id"] = id;
    reply["ok"] = true;
    reply["value"] = value;
    return dump(reply);
}

std::string web_message_error(std::uint64_t id, std::string_view message) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["id"] = id;
    reply["ok"] = false;
    reply["error"] = std::string(message);
    return dump(reply);
}

std::string web_message_event(std::string_view event, const nlohmann::json& payload) {
    nlohmann::ordered_json message = nlohmann::ordered_json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    return dump(message);
}

ResourceResponse answer_resource(std::span<const EmbeddedFile> files, std::string_view origin,
                                 std::string_view uri) {
    if (!is_on_origin(uri, origin)) return not_found();
    std::string_view path = uri.substr(origin.size());
    const auto end = path.find_first_of("?#");
    if (end != std::string_view::npos) path = path.substr(0, end);
    const EmbeddedFile* file = find_asset(files, path.empty() ? std::string_view("/") : path);
    if (file == nullptr) return not_found();
    std::optional<std::string> body = decompress(*file);
    if (!body) return not_found();
    ResourceResponse r;
    r.status = 200;
    r.reason = "OK";
    r.headers = header_lines(content_type(file->media_type));
    r.body = std::move(*body);
    return r;
}

int scale_for_dpi(int logical, unsigned dpi) {
    const long long scaled = static_cast<long long>(logical) * dpi;
    return static_cast<int>((scaled + (scaled >= 0 ? 48 : -48)) / 96);
}

bool runtime_is_recent_enough(std::string_view version, std::string_view minimum) {
    const std::vector<unsigned long> have = version_parts(version);
    const std::vector<unsigned long> need = version_parts(minimum);
    if (have.empty() || need.empty()) return false;
    for (std::size_t i = 0; i < std::max(have.size(), need.size()); ++i) {
        const unsigned long a = i < have.size() ? have[i] : 0;
        const unsigned long b = i < need.size() ? need[i] : 0;
        if (a != b) return a > b;
    }
    return true;
}

}  // namespace kestrova::shell
