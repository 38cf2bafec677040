// protect_secret / unprotect_secret: AES-256-GCM under a random key that
// is created on first use and kept in the user's key store. The plain text
// never appears in an error text or a log line.
#include "secrets/secrets.h"

#include <mutex>

#include "common/command_error.h"
#include "secrets/aes_gcm.h"
#include "secrets/envelope.h"
#include "secrets/key_store.h"

namespace kestrova::secrets {
namespace {

// Authenticated with every value, so a text of another format version can
// never be opened as this one.
constexpr std::string_view kAad = "kv1";

constexpr const char* kCannotOpen = "The protected credential cannot be opened.";

// Serialises the first-use creation of the key within the process.
std::mutex key_mutex;

[[noreturn]] void no_key_store(const KeyStoreUnavailable& e) {
    throw CommandError(std::string("Credential protection is unavailable (") + kKeyStoreName +
                       ": " + e.what() + ")");
}

// The stored key, created and stored when there is none. After storing, the
// key is read back, so that two first uses racing each other both end up
// with the one that the store kept.
std::string key_for_protection() {
    std::lock_guard lock(key_mutex);
    try {
        std::string key = load_key();
        if (!key.empty()) return key;
        auto fresh = random_bytes(kKeyBytes);
        if (!fresh) throw CommandError("Credential protection failed: no random key.");
        store_key(*fresh);
        wipe(*fresh);
        key = load_key();
        if (key.empty()) throw CommandError("Credential protection failed: the key was not kept.");
        return key;
    } catch (const KeyStoreUnavailable& e) {
        no_key_store(e);
    }
}

}  // namespace

std::string protect_secret(const std::string& plain) {
    std::string key = key_for_protection();
    auto sealed = gcm_seal_random(key, kAad, plain);
    wipe(key);
    if (!sealed) throw CommandError("Credential protection failed.");
    return envelope_text(*sealed);
}

std::string unprotect_secret(const std::string& protected_text) {
    const auto sealed = envelope_bytes(protected_text);
    if (!sealed) throw CommandError(kCannotOpen);
    std::string key;
    try {
        std::lock_guard lock(key_mutex);
        key = load_key();
    } catch (const KeyStoreUnavailable& e) {
        no_key_store(e);
    }
    if (key.empty()) throw CommandError(kCannotOpen);  // no key: nothing was protected here
    auto plain = gcm_open(key, kAad, *sealed);
    wipe(key);
    if (!plain) throw CommandError(kCannotOpen);
    return std::move(*plain);
}

}  // namespace kestrova::secrets
