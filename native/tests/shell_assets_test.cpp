// Embedded interface files: which file a request path is served, media types
// by extension, per-request Brotli decoding, and the generated table against
// the built interface directory it was made from.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace kestrova::shell {
namespace {

namespace fs = std::filesystem;

const std::uint8_t kNoData[1] = {0};

// A small site, sorted by path as the generator writes it.
const EmbeddedFile kSite[] = {
    {"about.html", "text/html", kNoData, 1},
    {"assets/app-1a2b.js", "text/javascript", kNoData, 1},
    {"docs/index.html", "text/html", kNoData, 1},
    {"index.html", "text/html", kNoData, 1},
    {"with space.txt", "text/plain", kNoData, 1},
};
const EmbeddedFile kNoIndex[] = {
    {"about.html", "text/html", kNoData, 1},
};

struct LookupCase {
    const char* request;
    const char* served;  // nullptr: not found
};

const LookupCase kLookupCases[] = {
    // Root and the page itself.
    {"/", "index.html"},
    {"", "index.html"},
    {"/index.html", "index.html"},
    {"/assets/app-1a2b.js", "assets/app-1a2b.js"},
    // ".html" is tried after the exact path, "/index.html" after that.
    {"/about", "about.html"},
    {"/about/", "about.html"},
    {"/about.html", "about.html"},
    {"/docs", "docs/index.html"},
    {"/docs/", "docs/index.html"},
    // Percent-decoding happens before the lookup, also of "/".
    {"/with%20space.txt", "with space.txt"},
    {"/assets%2Fapp-1a2b.js", "assets/app-1a2b.js"},
    {"/%61bout", "about.html"},
    // Only one trailing "/" is removed: "about/" is not "about".
    {"/about//", "index.html"},
    {"//", "index.html"},
    // Broken escapes stay as they are and match nothing.
    {"/%", "index.html"},
    {"/%zzabout", "index.html"},
    // Names are case-sensitive; anything unknown falls back to the page,
    // with or without an extension.
    {"/ABOUT", "index.html"},
    {"/settings", "index.html"},
    {"/missing.png", "index.html"},
    {"/assets/", "index.html"},
};

TEST(ShellAssets, ServesTheFileOfEachRequestPath) {
    for (const auto& c : kLookupCases) {
        SCOPED_TRACE(c.request);
        const EmbeddedFile* file = find_asset(kSite, c.request);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->path, c.served);
    }
}

TEST(ShellAssets, WithoutIndexHtmlAMissIsNotFound) {
    EXPECT_EQ(find_asset(kNoIndex, "/missing"), nullptr);
    EXPECT_EQ(find_asset(kNoIndex, "/"), nullptr);
    ASSERT_NE(find_asset(kNoIndex, "/about"), nullptr);
    EXPECT_EQ(find_asset(kNoIndex, "/about")->path, "about.html");
}

TEST(ShellAssets, PercentDecoding) {
    EXPECT_EQ(percent_decode("a%20b%2fc%2F"), "a b/c/");
    EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
    EXPECT_EQ(percent_decode("100%"), "100%");      // "%" at the end
    EXPECT_EQ(percent_decode("%4"), "%4");          // one digit only
    EXPECT_EQ(percent_decode("%g1%1g"), "%g1%1g");  // not hex
    EXPECT_EQ(percent_decode("%2541"), "%41");      // decoded once, not twice
}

TEST(ShellAssets, MediaTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html"},
        {"assets/index-Bcq0ffAY.js", "text/javascript"},
        {"assets/index-BY4GB5XI.css", "text/css"},
        {"logo.png", "image/png"},
        {"LOGO.PNG", "image/png"},  // extension case does not matter
        {"fonts/a.woff2", "font/woff2"},
        {"icon.svg", "image/svg+xml"},
        {"README", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"},  // a dot in the folder is no extension
        {"archive.unknownext", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(media_type_for(path), type);
    }
}

std::string brotli(const std::string& input) {
    std::string out(BrotliEncoderMaxCompressedSize(input.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                      reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

EmbeddedFile as_file(const std::string& data) {
    return {"x", "text/plain", reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

TEST(ShellAssets, DecompressesEachRequestAnew) {
    // Larger than the decoder's 64 KiB output buffer, so several rounds run.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string packed = brotli(text);
    const EmbeddedFile file = as_file(packed);
    EXPECT_EQ(decompress(file), text);
    EXPECT_EQ(decompress(file), text);
    EXPECT_EQ(decompress(as_file(brotli(""))), "");
}

TEST(ShellAssets, RejectsDamagedStreams) {
    const std::string packed = brotli(std::string(5000, 'k') + "tail");
    EXPECT_EQ(decompress(as_file(packed.substr(0, packed.size() / 2))), std::nullopt)
        << "truncated stream";
    EXPECT_EQ(decompress(as_file(packed + "junk")), std::nullopt) << "bytes after the stream";
    EXPECT_EQ(decompress(as_file("\xff\xff\xff\xff")), std::nullopt) << "not Brotli";
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The generated table holds every file of the interface build it was made
// from, byte for byte after decoding, under its path on the page's origin.
TEST(ShellAssets, GeneratedTableMatchesTheBuiltInterface) {
    const fs::path dist = KESTROVA_DIST_DIR;
    std::vector<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const std::string rel = fs::relative(entry.path(), dist).generic_string();
        on_disk.push_back(rel);
        SCOPED_TRACE(rel);
        const EmbeddedFile* file = find_asset(embedded_files(), "/" + rel);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->path, rel);
        EXPECT_EQ(file->media_type, media_type_for(rel));
        EXPECT_EQ(decompress(*file), read_bytes(entry.path()));
    }
    EXPECT_EQ(embedded_files().size(), on_disk.size());
    EXPECT_TRUE(std::is_sorted(embedded_files().begin(), embedded_files().end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace kestrova::shell
