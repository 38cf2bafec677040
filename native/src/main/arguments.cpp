#include "main/arguments.h"

namespace kestrova::app {
namespace {

const char* expected_text(ArgType type) {
    switch (type) {
        case ArgType::unsigned64:
            return "an unsigned 64-bit integer";
        case ArgType::boolean:
            return "a boolean";
        case ArgType::text:
            return "a string";
    }
    return "a value";
}

std::string found_text(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            return "string " + value.dump();
        case nlohmann::json::value_t::array:
            return "an array";
        case nlohmann::json::value_t::object:
            return "an object";
        default:
            return "an unsupported value";
    }
}

// nullopt when the value is not of the declared kind.
std::optional<DecodedArgs::Value> convert(ArgType type, const nlohmann::json& value) {
    switch (type) {
        case ArgType::unsigned64:
            if (value.is_number_unsigned()) return value.get<std::uint64_t>();
            // Integers built in code (not parsed) may be signed but non-negative.
            if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
                return static_cast<std::uint64_t>(value.get<std::int64_t>());
            // Floats are refused even when whole: 2^64 and beyond only parse
            // as floats, and a fractional count has no meaning.
            return std::nullopt;
        case ArgType::boolean:
            if (value.is_boolean()) return value.get<bool>();
            return std::nullopt;
        case ArgType::text:
            if (value.is_string()) return value.get<std::string>();
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> DecodedArgs::optional_u64(std::size_t index) const {
    if (const auto* v = std::get_if<std::uint64_t>(&values_.at(index))) return *v;
    return std::nullopt;
}

bool DecodedArgs::boolean(std::size_t index) const { return std::get<bool>(values_.at(index)); }

const std::string& DecodedArgs::text(std::size_t index) const {
    return std::get<std::string>(values_.at(index));
}

std::variant<DecodedArgs, ArgumentError> decode_arguments(std::string_view command,
                                                          std::span<const ParamSpec> params,
                                                          const nlohmann::json& args,
                                                          bool raw_bytes) {
    std::vector<DecodedArgs::Value> values;
    values.reserve(params.size());
    for (const ParamSpec& param : params) {
        const std::string key(param.key);
        if (raw_bytes || !args.is_object()) {
            return ArgumentError{"command " + std::string(command) + " expected the key " + key +
                                 " in a JSON object of arguments, but the arguments were " +
                                 (raw_bytes ? "raw bytes" : found_text(args))};
        }
        auto it = args.find(key);
        if (it == args.end() || (it->is_null() && !param.required)) {
            if (param.required) {
                return ArgumentError{"command " + std::string(command) + " missing required key " +
                                     key};
            }
            values.emplace_back(std::monostate{});
            continue;
        }
        auto converted = convert(param.type, *it);
        if (!converted) {
            return ArgumentError{"invalid args `" + key + "` for command `" + std::string(command) +
                                 "`: invalid type: " + found_text(*it) + ", expected " +
                                 expected_text(param.type)};
        }
        values.push_back(std::move(*converted));
    }
    return DecodedArgs(std::move(values));
}

}  // namespace kestrova::app
