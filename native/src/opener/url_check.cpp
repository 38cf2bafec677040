#include "opener/url_check.h"

#include <string>

namespace kestrova::opener {
namespace {

// Marks a byte that does not start a well-formed UTF-8 sequence; it is not
// white space and stays in the text.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point starting at bytes[i]; sets len to its byte length.
char32_t decode_at(std::string_view bytes, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    len = 1;
    if (b0 < 0x80) return b0;
    std::size_t n;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return kInvalid;
    }
    if (i + n > bytes.size()) return kInvalid;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(bytes[i + k]);
        if ((b & 0xC0) != 0x80) return kInvalid;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF are not text.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return kInvalid;
    }
    len = n;
    return cp;
}

bool starts_with_root(std::string_view text, std::string_view root) {
    if (text.substr(0, root.size()) != root) return false;
    return text.size() == root.size() || text[root.size()] == '/';
}

}  // namespace

bool is_unicode_white_space(char32_t cp) {
    switch (cp) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool is_site_address(std::string_view url, std::string_view site_host) {
    return site_address(url, site_host).has_value();
}

std::optional<std::string_view> site_address(std::string_view url, std::string_view site_host) {
    if (url.find('\0') != std::string_view::npos) return std::nullopt;

    // Trim: first and one-past-last byte of the text between the outer
    // white space.
    std::size_t begin = url.size(), end = 0;
    bool inner_space = false;
    bool seen_text = false;
    std::size_t pending_space = std::string_view::npos;  // white space after the last text
    for (std::size_t i = 0, len = 0; i < url.size(); i += len) {
        const char32_t cp = decode_at(url, i, len);
        if (is_unicode_white_space(cp)) {
            if (seen_text && pending_space == std::string_view::npos) pending_space = i;
            continue;
        }
        if (!seen_text) {
            begin = i;
            seen_text = true;
        } else if (pending_space != std::string_view::npos) {
            inner_space = true;  // white space between two pieces of text
        }
        pending_space = std::string_view::npos;
        end = i + len;
    }
    if (!seen_text || inner_space) return std::nullopt;

    const std::string_view trimmed = url.substr(begin, end - begin);
    std::string test(trimmed);
    for (char& c : test) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const std::string bare = "https://" + std::string(site_host);
    const std::string www = "https://www." + std::string(site_host);
    if (!starts_with_root(test, bare) && !starts_with_root(test, www)) return std::nullopt;
    return trimmed;
}

}  // namespace kestrova::opener
