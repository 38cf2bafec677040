// Decoding of a command's sent arguments from the invocation's JSON object.
// Pure: no shell, no platform. The dispatcher is its only user; bodies get
// the decoded values and never see JSON.
//
// Rules: each parameter is read by its key; keys the command does not name
// are ignored. A missing or null optional parameter is "not given". Values
// are strict: an unsigned 64-bit integer is a JSON integer from 0 to 2^64-1
// (no fraction, no text, no negative), a boolean is a JSON boolean, a text is
// a JSON string. Arguments that arrived as raw bytes fail for every command
// that names at least one parameter.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::app {

enum class ArgType { unsigned64, boolean, text };

struct ParamSpec {
    std::string_view key;  // as the interface sends it (camel case)
    ArgType type;
    bool required;
};

// The decoded values, in the order of the command's parameters. A getter is
// only called for the type its parameter was declared with.
class DecodedArgs {
  public:
    using Value = std::variant<std::monostate, std::uint64_t, bool, std::string>;

    explicit DecodedArgs(std::vector<Value> values = {}) : values_(std::move(values)) {}

    std::optional<std::uint64_t> optional_u64(std::size_t index) const;
    bool boolean(std::size_t index) const;
    const std::string& text(std::size_t index) const;

  private:
    std::vector<Value> values_;
};

struct ArgumentError {
    std::string message;
};

// Decodes `args` for `command` by `params`. On failure the message names the
// command and the key and, for a value of the wrong kind, says what was
// expected and what was found.
std::variant<DecodedArgs, ArgumentError> decode_arguments(std::string_view command,
                                                          std::span<const ParamSpec> params,
                                                          const nlohmann::json& args,
                                                          bool raw_bytes);

}  // namespace kestrova::app
