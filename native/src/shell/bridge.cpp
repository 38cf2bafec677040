// Bridge transport texts and checks shared by the GTK shell and its tests.
#include "shell/bridge.h"

#include <cstdint>
#include <random>
#include <string_view>

namespace kestrova::shell {
namespace {

// Kept in ES2017 without modules: it runs before any page script, in the
// top-level documents of the application's own origin. It captures postMessage at once so that a
// page script replacing window.webkit later cannot redirect calls.
constexpr std::string_view kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__KESTROVA_SHELL__) return;
  var channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.kestrova;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var KEY = '@KEY@';
  var listeners = new Map();
  var EVENT_NAME = /^[A-Za-z0-9\-\/:_]+$/;

  function settle(reply) {
    var answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw answer.error;
  }
  function transportError(error) {
    throw (error && error.message) ? error.message : String(error);
  }

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('the command name must be a text');
    var message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message = { key: KEY, cmd: cmd, raw: true };
    } else {
      var text;
      try {
        text = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (error) {
        return Promise.reject('the arguments of ' + cmd + ' cannot be sent: ' + String(error));
      }
      message = { key: KEY, cmd: cmd, args: text === undefined ? '{}' : text };
    }
    var reply;
    try {
      reply = post(message);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return Promise.resolve(reply).then(settle, transportError);
  }

  function listen(event, handler) {
    if (typeof event !== 'string' || !EVENT_NAME.test(event)) {
      return Promise.reject('invalid event name: ' + String(event));
    }
    if (typeof handler !== 'function') return Promise.reject('the handler must be a function');
    var entry = { handler: handler };
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    set.add(entry);
    return Promise.resolve(function unlisten() {
      var current = listeners.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) listeners.delete(event);
    });
  }

  function deliver(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try {
        entry.handler(payload);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  Object.defineProperty(window, '__KESTROVA_SHELL__', {
    value: Object.freeze({ invoke: invoke, listen: listen, __deliver: deliver }),
    writable: false,
    enumerable: false,
    configurable: false
  });
})();
)JS";

// True when the text can stand between JSON quotes as it is: printable
// ASCII other than '"' and '\\'. No early exit, so the loop vectorises: a
// screenshot's data URL is a megabyte or so of such text.
bool plain_json_text(std::string_view text) {
    unsigned bad = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        bad |= static_cast<unsigned>(c < 0x20) | static_cast<unsigned>(c > 0x7e) |
               static_cast<unsigned>(c == '"') | static_cast<unsigned>(c == '\\');
    }
    return bad == 0;
}

// Replace invalid UTF-8 instead of throwing: a payload must never take the
// process down. ensure_ascii keeps U+2028/U+2029 out of the script text.
template <typename Json>
void append_scalar(std::string& out, const Json& value) {
    out.append(value.dump(-1, ' ', true, Json::error_handler_t::replace));
}

template <typename Json>
void append_string(std::string& out, const typename Json::string_t& text) {
    if (plain_json_text(text)) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
    } else {
        append_scalar(out, Json(text));
    }
}

// The same text as value.dump() with the settings above: strings that need
// no escaping are copied whole instead of character by character, which
// for a screenshot is most of the reply's cost.
template <typename Json>
void append_json(std::string& out, const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                append_string<Json>(out, it.key());
                out.push_back(':');
                append_json(out, it.value());
            }
            out.push_back('}');
            return;
        }
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                append_json(out, item);
            }
            out.push_back(']');
            return;
        }
        case nlohmann::json::value_t::string:
            append_string<Json>(out, value.template get_ref<const typename Json::string_t&>());
            return;
        default:
            append_scalar(out, value);
            return;
    }
}

template <typename Json>
std::string dump_json(const Json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

}  // namespace

std::string bridge_script(std::string_view key) {
    std::string script(kBridgeScript);
    const auto at = script.find("@KEY@");
    script.replace(at, 5, key);
    return script;
}

std::string make_message_key() {
    std::random_device random;  // the system's random source on Linux
    std::string key;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = random();
        for (int k = 0; k < 8; ++k, word >>= 4) key.push_back(kHex[word & 0xF]);
    }
    return key;
}

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string event_delivery_script(std::string_view event, const nlohmann::json& payload) {
    std::string script = "window.__KESTROVA_SHELL__&&window.__KESTROVA_SHELL__.__deliver(\"";
    script.append(event);
    script.append("\",");
    script.append(dump_json(payload));
    script.append(");");
    return script;
}

std::string reply_value(const nlohmann::ordered_json& value) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["ok"] = true;
    reply["value"] = value;
    return dump_json(reply);
}

std::string reply_error(std::string_view message) {
    return dump_json(nlohmann::json{{"ok", false}, {"error", std::string(message)}});
}

std::string injection_pattern(std::string_view origin) {
    const auto scheme_end = origin.find("://");
    std::string_view host =
        scheme_end == std::string_view::npos ? origin : origin.substr(scheme_end + 3);
    const auto colon = host.rfind(':');
    if (colon != std::string_view::npos) host = host.substr(0, colon);
    const std::string_view scheme =
        scheme_end == std::string_view::npos ? std::string_view() : origin.substr(0, scheme_end);
    return std::string(scheme) + "://" + std::string(host) + "/*";
}

bool is_on_origin(std::string_view uri, std::string_view origin) {
    if (origin.empty() || uri.substr(0, origin.size()) != origin) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace kestrova::shell
