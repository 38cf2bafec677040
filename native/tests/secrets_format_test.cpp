// The parts of credential protection that need no key store: base64, the
// envelope, and AES-256-GCM with a given key.
#include <gtest/gtest.h>

#include <string>

#include "secrets/aes_gcm.h"
#include "secrets/envelope.h"

namespace kestrova::secrets {
namespace {

std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(d[b >> 4]);
        out.push_back(d[b & 15]);
    }
    return out;
}

// RFC 4648 section 10 test vectors: every padding remainder.
TEST(SecretsBase64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), std::string(plain));
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(SecretsBase64, RejectsMalformedText) {
    const std::pair<const char*, const char*> cases[] = {
        {"Zg=", "length not a multiple of 4"},
        {"Zg", "padding missing"},
        {"Z===", "three padding characters"},
        {"Zh==", "unused bits set"},
        {"Zm9=", "unused bits set before one pad"},
        {"Zg==Zg==", "padding before the end"},
        {"Zm-v", "URL-safe alphabet"},
        {"Zm9 ", "white space"},
        {"Zm\n9v", "line break"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(why);
        EXPECT_FALSE(base64_decode(text).has_value()) << text;
    }
}

// Known answers computed with the Python "cryptography" package's AESGCM
// (key 00..1f, nonce 64..6f, aad "kv1"), plus test cases 13 and 14 of the
// GCM specification (McGrew and Viega): zero key, zero nonce, no aad.
TEST(SecretsGcm, KnownAnswers) {
    const std::string key =
        unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const std::string nonce = unhex("6465666768696a6b6c6d6e6f");
    const std::pair<std::string, const char*> cases[] = {
        {"", "f99e8bc1b69c27bb605e07fb63a68980"},
        {"bearer-token-123", "2a7ebf141c9b7bea51093a86f75458cea3fd74dc4f01669854a6127185f5aa25"},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xF0\x9F\x98\x80",
         "0f691ddaba7633becefdc76892d9c4fd079bcde71af3317dd96287ad"},
    };
    for (const auto& [plain, expected] : cases) {
        SCOPED_TRACE(plain);
        const auto sealed = gcm_seal(key, nonce, "kv1", plain);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(hex(sealed->substr(0, kNonceBytes)), hex(nonce));
        EXPECT_EQ(hex(sealed->substr(kNonceBytes)), expected);
        EXPECT_EQ(gcm_open(key, "kv1", *sealed), plain);
    }
    const std::string zero_key(32, '\0'), zero_nonce(12, '\0');
    EXPECT_EQ(hex(gcm_seal(zero_key, zero_nonce, "", "")->substr(12)),
              "530f8afbc74536b9a963b4f1c4cb738b");
    EXPECT_EQ(hex(gcm_seal(zero_key, zero_nonce, "", std::string(16, '\0'))->substr(12)),
              "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(SecretsGcm, AnyChangeIsDetected) {
    const std::string key(32, 'k');
    const auto sealed = gcm_seal_random(key, "kv1", "token-value");
    ASSERT_TRUE(sealed);
    for (std::size_t i = 0; i < sealed->size(); ++i) {
        SCOPED_TRACE(i);
        std::string damaged = *sealed;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
        EXPECT_FALSE(gcm_open(key, "kv1", damaged).has_value());
    }
    EXPECT_FALSE(gcm_open(std::string(32, 'K'), "kv1", *sealed).has_value()) << "other key";
    EXPECT_FALSE(gcm_open(key, "kv2", *sealed).has_value()) << "other aad";
    EXPECT_FALSE(gcm_open(key, "kv1", sealed->substr(0, sealed->size() - 1)).has_value())
        << "truncated";
    EXPECT_FALSE(gcm_open(key, "kv1", sealed->substr(0, 27)).has_value())
        << "shorter than nonce+tag";
}

TEST(SecretsGcm, RandomNoncesDiffer) {
    const std::string key(32, 'k');
    EXPECT_NE(gcm_seal_random(key, "kv1", "same")->substr(0, kNonceBytes),
              gcm_seal_random(key, "kv1", "same")->substr(0, kNonceBytes));
}

TEST(SecretsEnvelope, ParsesOnlyItsOwnForm) {
    const std::string sealed(kNonceBytes + kTagBytes + 3, 'x');
    const std::string text = envelope_text(sealed);
    EXPECT_EQ(text.substr(0, 4), "kv1:");
    EXPECT_EQ(envelope_bytes(text), sealed);
    const std::pair<std::string, const char*> foreign[] = {
        {"", "empty"},
        {"bearer-token-in-clear", "readable token"},
        {"kv2:" + text.substr(4), "other version"},
        {"KV1:" + text.substr(4), "prefix case"},
        {"kv1:", "no body"},
        {"kv1:" + std::string(36, 'A'), "shorter than nonce and tag (27 bytes)"},
        {text + "=", "bad base64"},
        {" " + text, "leading space"},
    };
    for (const auto& [t, why] : foreign) {
        SCOPED_TRACE(why);
        EXPECT_FALSE(envelope_bytes(t).has_value());
    }
}

}  // namespace
}  // namespace kestrova::secrets
