// Embedded interface files: the table the build generates from dist/, the
// path lookup the custom scheme uses, media types and Brotli decompression.
// Pure logic: no GTK or WebKit, so it is tested without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::shell {

// One embedded file. `path` is relative to the page origin's root without a
// leading "/" ("index.html", "assets/index-1a2b.js"); `data` holds the
// Brotli-compressed bytes. The generated table is sorted by path.
struct EmbeddedFile {
    std::string_view path;
    std::string_view media_type;
    const std::uint8_t* data;
    std::size_t size;
};

// The files compiled into the executable (generated at build time).
std::span<const EmbeddedFile> embedded_files();

// Percent-decodes `text` ("%2F" -> "/"). A "%" not followed by two hex
// digits is kept as it is. Decoded bytes are not checked for UTF-8: a path
// that is not valid UTF-8 simply matches no embedded file.
std::string percent_decode(std::string_view text);

// Finds the file served for a request path (the URI's path component, e.g.
// "/", "/assets/a.js", "/settings/"):
//   1. remove one trailing "/", percent-decode; empty means "index.html",
//      otherwise drop the leading "/";
//   2. try the path, then path + ".html", then path + "/index.html", then
//      "index.html" itself.
// Returns nullptr when none of them exists (the request fails as not found).
const EmbeddedFile* find_asset(std::span<const EmbeddedFile> files, std::string_view request_path);

// Media type for a file name, chosen by its extension (case-insensitive);
// "application/octet-stream" for unknown extensions.
std::string_view media_type_for(std::string_view path);

// Decompresses one embedded file anew. Returns nullopt if the data is not a
// complete Brotli stream.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace kestrova::shell
