// A locked keyring counts as no Secret Service: protection fails at once
// instead of asking for the keyring password (a prompt on the display would
// hold the calling thread until someone answers it).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/command_error.h"
#include "secrets/secrets.h"

namespace kestrova::secrets {
namespace {

void lock_default_keyring() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "");
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_TRUE(secret_collection_get_locked(collection));
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
}

std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const CommandError& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(SecretsLocked, LockedKeyringFailsWithoutPrompt) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "a prompt could be shown here";
    const std::string text = protect_secret("token-before-lock");
    lock_default_keyring();
    const std::string secret = "token-after-lock";
    const std::string protect_error = failure_of([&] { protect_secret(secret); });
    EXPECT_EQ(protect_error,
              "Credential protection is unavailable (Secret Service: the keyring is locked)");
    EXPECT_EQ(protect_error.find(secret), std::string::npos);
    EXPECT_EQ(failure_of([&] { unprotect_secret(text); }),
              "Credential protection is unavailable (Secret Service: the keyring is locked)");
}

}  // namespace
}  // namespace kestrova::secrets
