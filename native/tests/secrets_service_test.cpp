// protect_secret / unprotect_secret with a real Secret Service: a private
// D-Bus session with an unlocked gnome-keyring (scripts/with-display
// --secrets).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>
#include <thread>
#include <vector>

#include "common/command_error.h"
#include "secrets/secrets.h"

namespace kestrova::secrets {
namespace {

const SecretSchema kSchema = {
    "com.corvane.tracker.CredentialKey",
    SECRET_SCHEMA_NONE,
    {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// The key item as the keyring holds it, read independently of our code.
std::string stored_key_text() {
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(&kSchema, nullptr, &error, "purpose",
                                              "auth-token-key-v1", nullptr);
    if (error) {
        std::string message = error->message;
        g_error_free(error);
        ADD_FAILURE() << message;
        return {};
    }
    std::string out = text ? text : "";
    secret_password_free(text);
    return out;
}

void clear_stored_key() {
    secret_password_clear_sync(&kSchema, nullptr, nullptr, "purpose", "auth-token-key-v1", nullptr);
}

std::string error_of(const std::string& text) {
    try {
        unprotect_secret(text);
    } catch (const CommandError& e) {
        return e.what();
    }
    return "(opened)";
}

TEST(SecretsService, RoundTrip) {
    const std::string values[] = {
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl",
        "",
        "Gr\xC3\xBC\xC3\x9F"
        "e \xF0\x9F\x98\x80",
        std::string(5000, 't'),
        std::string("nul\0inside", 10),
    };
    for (const auto& plain : values) {
        SCOPED_TRACE(plain.size());
        const std::string text = protect_secret(plain);
        EXPECT_EQ(text.substr(0, 4), "kv1:");
        EXPECT_EQ(text.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=:kv"),
                  std::string::npos)
            << "printable";
        if (!plain.empty()) {
            EXPECT_EQ(text.find(plain), std::string::npos);
        }
        EXPECT_EQ(unprotect_secret(text), plain);
    }
}

TEST(SecretsService, KeyIsCreatedOnceAndKept) {
    protect_secret("first");
    const std::string key = stored_key_text();
    EXPECT_EQ(key.size(), 44u) << "32 bytes in base64";
    const std::string a = protect_secret("token");
    const std::string b = protect_secret("token");
    EXPECT_NE(a, b) << "fresh nonce per protection";
    EXPECT_EQ(stored_key_text(), key);
    EXPECT_EQ(unprotect_secret(a), "token");
    EXPECT_EQ(unprotect_secret(b), "token");
}

TEST(SecretsService, DamagedOrForeignTextFails) {
    const std::string text = protect_secret("secret-token-value");
    std::string flipped = text;
    flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        flipped,
        text.substr(0, text.size() - 4),
        "secret-token-value",  // readable form
        "kv1:!!!!",
        "",
    };
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged);
        const std::string message = error_of(damaged);
        EXPECT_EQ(message, "The protected credential cannot be opened.");
    }
}

TEST(SecretsService, TextFromAnotherKeyFails) {
    const std::string text = protect_secret("old-token");
    clear_stored_key();
    EXPECT_EQ(error_of(text), "The protected credential cannot be opened.") << "no key at all";
    const std::string again = protect_secret("new-token");  // makes a new key
    EXPECT_EQ(error_of(text), "The protected credential cannot be opened.") << "other key";
    EXPECT_EQ(unprotect_secret(again), "new-token");
}

TEST(SecretsService, FirstUsesAtOnceShareOneKey) {
    clear_stored_key();
    std::vector<std::string> texts(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        threads.emplace_back(
            [&texts, i] { texts[i] = protect_secret("token-" + std::to_string(i)); });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(unprotect_secret(texts[i]), "token-" + std::to_string(i));
    }
}

}  // namespace
}  // namespace kestrova::secrets
