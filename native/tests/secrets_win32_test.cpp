// Credential protection on Windows under Wine: AES-256-GCM (CNG) under a
// key that DPAPI protects for the current user in the instance directory.
// Round trip, the key file's form, and refusals: a changed value, a changed
// or missing key file. (Wine keys DPAPI by the user name only, so refusing
// another Windows user's key cannot be shown here.)
#include <gtest/gtest.h>
#include <windows.h>
#include <dpapi.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "child_process.h"
#include "common/command_error.h"
#include "secrets/aes_gcm.h"
#include "secrets/envelope.h"
#include "secrets/secrets.h"

namespace kestrova::secrets {
namespace {

namespace fs = std::filesystem;

class SecretsWin32 : public ::testing::Test {
  protected:
    test::TempDir appdata;
    test::ScopedEnv env{L"APPDATA", appdata.path()};
    fs::path key_file() const { return fs::path(appdata.path()) / "com.corvane.tracker" / "credential.key"; }

    std::string read_key_file() const {
        std::ifstream in(key_file(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void write_key_file(const std::string& bytes) const {
        std::ofstream out(key_file(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
};

void expect_refused(const std::string& text) {
    try {
        unprotect_secret(text);
        ADD_FAILURE() << "opened";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "The protected credential cannot be opened.");
    }
}

TEST_F(SecretsWin32, RoundTripAndTheKeyIsKeptOnlyAsADpapiBlob) {
    const std::string token = "eyJhbGciOi.secret-token.\xC3\xA9";
    const std::string sealed = protect_secret(token);
    EXPECT_EQ(sealed.rfind("kv1:", 0), 0u);
    EXPECT_EQ(sealed.find("secret-token"), std::string::npos);
    EXPECT_EQ(unprotect_secret(sealed), token);
    EXPECT_NE(protect_secret(token), sealed) << "a fresh nonce every time";

    // The key file is DPAPI's blob: CryptUnprotectData opens it (with our
    // entropy) to the 32 key bytes, and the key opens the value.
    std::string blob = read_key_file();
    ASSERT_FALSE(blob.empty());
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    std::string entropy = "com.corvane.tracker credential key";
    DATA_BLOB extra{static_cast<DWORD>(entropy.size()), reinterpret_cast<BYTE*>(entropy.data())};
    DATA_BLOB out{};
    ASSERT_TRUE(::CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, 0, &out));
    const std::string key(reinterpret_cast<char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    ASSERT_EQ(key.size(), kKeyBytes);
    EXPECT_EQ(blob.find(key), std::string::npos) << "the key is not in the file in the clear";
    const auto bytes = envelope_bytes(sealed);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(gcm_open(key, "kv1", *bytes), token);

    // Without our entropy DPAPI does not open it: another program's call
    // cannot take the key for its own.
    DATA_BLOB none{};
    EXPECT_FALSE(::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &none));
}

TEST_F(SecretsWin32, ChangedValueKeyOrMissingKeyIsRefused) {
    const std::string sealed = protect_secret("token-1");
    // Every byte of nonce, cipher text and tag is covered: flip one in each.
    const auto bytes = *envelope_bytes(sealed);
    for (const std::size_t at : {std::size_t{0}, kNonceBytes + 2, bytes.size() - 1}) {
        SCOPED_TRACE(at);
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        expect_refused(envelope_text(changed));
    }
    {
        SCOPED_TRACE("not an envelope");
        expect_refused("kv1:not base64!");
        expect_refused("plain token");
    }

    // A damaged key file opens nothing: cut short, or its last byte (in
    // DPAPI's signature, which covers the whole blob) changed.
    const std::string blob = read_key_file();
    {
        SCOPED_TRACE("key file cut short");
        write_key_file(blob.substr(0, blob.size() / 2));
        expect_refused(sealed);
    }
    {
        SCOPED_TRACE("key file signature changed");
        std::string damaged = blob;
        damaged.back() = static_cast<char>(damaged.back() ^ 0x40);
        write_key_file(damaged);
        expect_refused(sealed);
    }
    write_key_file(blob);
    EXPECT_EQ(unprotect_secret(sealed), "token-1");

    fs::remove(key_file());
    {
        SCOPED_TRACE("no key file");
        expect_refused(sealed);
    }
    const std::string again = protect_secret("token-2");
    EXPECT_EQ(unprotect_secret(again), "token-2") << "a new key is made";
    {
        SCOPED_TRACE("under the new key");
        expect_refused(sealed);
    }
}

// The CNG cipher is the same AES-256-GCM as libgcrypt's: the test vector of
// the GCM specification (McGrew and Viega, test case 16: 256-bit key, 96-bit
// IV, 60 bytes of plain text, 20 bytes of additional data).
TEST(AesGcmBcrypt, MatchesTheSpecificationsTestVector) {
    auto hex = [](std::string_view h) {
        std::string out;
        for (std::size_t i = 0; i + 1 < h.size(); i += 2)
            out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        return out;
    };
    const std::string key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const std::string iv = hex("cafebabefacedbaddecaf888");
    const std::string plain = hex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
        "b16aedf5aa0de657ba637b39");
    const std::string aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const std::string cipher = hex(
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
        "c5f61e6393ba7a0abcc9f662");
    const std::string tag = hex("76fc6ece0f4e1768cddf8853bb2d551b");
    const auto sealed = gcm_seal(key, iv, aad, plain);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(*sealed, iv + cipher + tag);
    EXPECT_EQ(gcm_open(key, aad, *sealed), plain);
    EXPECT_EQ(gcm_open(key, "other", *sealed), std::nullopt);
}

}  // namespace
}  // namespace kestrova::secrets
