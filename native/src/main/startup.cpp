// Start-up pieces shared by every platform: the lock path text, the names
// derived from it, and the activation request line.
#include <cstdint>
#include <cstdio>

#include "main/startup.h"

namespace kestrova::app {

std::string name_hash(std::string_view bytes) {
    // FNV-1a, 64 bits: stable across builds and machines, no library needed.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string instance_lock_path() { return path_text(instance_dir() / kInstanceLockName); }

std::string instance_mutex_name(std::string_view lock_path) {
    return "Local\\" + std::string(kInstanceDirName) + ".lock." + name_hash(lock_path);
}

std::string to_valid_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 < 0x80) {
            length = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        }
        if (length == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Take the longest well-formed prefix; a broken sequence becomes one
        // U+FFFD and decoding resumes at the byte that broke it.
        std::size_t good = 1;
        while (good < length && i + good < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i + good]);
            const unsigned char low = good == 1 ? lo : 0x80;
            const unsigned char high = good == 1 ? hi : 0xBF;
            if (b < low || b > high) break;
            ++good;
        }
        if (good == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += kReplacement;
        }
        i += good;
    }
    return out;
}

bool is_valid_activation_token(std::string_view token) {
    if (token.empty() || token.size() > 255) return false;
    for (const char c : token) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

std::string encode_activation_request(const ActivationRequest& request) {
    std::string line = "activate " + request.name;
    if (is_valid_activation_token(request.activation_token)) line += "\t" + request.activation_token;
    return line;
}

std::optional<ActivationRequest> parse_activation_request(std::string_view line) {
    constexpr std::string_view kVerb = "activate ";
    if (!line.starts_with(kVerb)) return std::nullopt;
    line.remove_prefix(kVerb.size());
    ActivationRequest request;
    // Names have no tab; what follows one is the token.
    const auto tab = line.find('\t');
    request.name = std::string(line.substr(0, tab));
    if (tab != std::string_view::npos && is_valid_activation_token(line.substr(tab + 1))) {
        request.activation_token = std::string(line.substr(tab + 1));
    }
    return request;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close_descriptor(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) close_descriptor(fd_);
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace kestrova::app
