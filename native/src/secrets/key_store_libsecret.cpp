// Protection key in the Secret Service through libsecret: one item of the
// schema "com.corvane.tracker.CredentialKey" in the default collection,
// holding the 32-byte key as base64 text.
//
// Nothing here ever asks for a prompt. A locked or missing default keyring
// counts as no Secret Service: a keyring prompt would block the calling
// thread (the window's) for as long as it stays open, and with a display but
// no session bus the bus that D-Bus autolaunches shows one nobody answers.
// Every call is also bounded in time by cancelling it after kCallTimeout.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "secrets/aes_gcm.h"
#include "secrets/envelope.h"
#include "secrets/key_store.h"

namespace kestrova::secrets {

const char* const kKeyStoreName = "Secret Service";

namespace {

constexpr auto kCallTimeout = std::chrono::seconds(5);
constexpr const char* kPurpose = "auth-token-key-v1";

const SecretSchema* key_schema() {
    static const SecretSchema schema = {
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
    return &schema;
}

struct ObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectDeleter>;

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

struct TableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ItemListDeleter {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// Cancels the store calls of one operation once kCallTimeout has passed.
class Deadline {
  public:
    Deadline() : cancellable_(g_cancellable_new()), watcher_([this] { watch(); }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        watcher_.join();
    }
    GCancellable* cancellable() const { return cancellable_.get(); }

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, kCallTimeout, [this] { return done_; })) {
            g_cancellable_cancel(cancellable_.get());
        }
    }
    Object<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watcher_;
};

[[noreturn]] void unavailable(GError* raw, const char* fallback) {
    Error error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        throw KeyStoreUnavailable("the Secret Service did not answer in time");
    }
    throw KeyStoreUnavailable(error && error->message ? error->message : fallback);
}

Object<SecretService> service(GCancellable* cancellable) {
    GError* error = nullptr;
    Object<SecretService> s(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error));
    if (!s) unavailable(error, "cannot reach the Secret Service");
    return s;
}

std::unique_ptr<GHashTable, TableDeleter> key_attributes() {
    return std::unique_ptr<GHashTable, TableDeleter>(
        secret_attributes_build(key_schema(), "purpose", kPurpose, nullptr));
}

}  // namespace

std::string load_key() {
    Deadline deadline;
    auto s = service(deadline.cancellable());
    auto attributes = key_attributes();
    GError* error = nullptr;
    // Without SECRET_SEARCH_UNLOCK: locked items are listed but not opened.
    std::unique_ptr<GList, ItemListDeleter> items(secret_service_search_sync(
        s.get(), key_schema(), attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        deadline.cancellable(), &error));
    if (error != nullptr) unavailable(error, "the key search failed");
    bool any_locked = false;
    for (GList* it = items.get(); it != nullptr; it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        if (secret_item_get_locked(item)) {
            any_locked = true;
            continue;
        }
        std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(item));
        if (!value) continue;
        gsize length = 0;
        const gchar* text = secret_value_get(value.get(), &length);
        auto key = base64_decode(std::string_view(text, length));
        if (key && key->size() == kKeyBytes) return std::move(*key);
        if (key) wipe(*key);
    }
    if (any_locked) throw KeyStoreUnavailable("the keyring is locked");
    return {};
}

void store_key(const std::string& key) {
    Deadline deadline;
    auto s = service(deadline.cancellable());
    GError* error = nullptr;
    Object<SecretCollection> collection(
        secret_collection_for_alias_sync(s.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                         deadline.cancellable(), &error));
    if (error != nullptr) unavailable(error, "the default keyring cannot be read");
    // Creating a keyring or unlocking one would need a prompt.
    if (!collection) throw KeyStoreUnavailable("there is no default keyring");
    if (secret_collection_get_locked(collection.get())) {
        throw KeyStoreUnavailable("the keyring is locked");
    }
    std::string text = base64_encode(key);
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain"));
    wipe(text);
    auto attributes = key_attributes();
    const gboolean ok = secret_service_store_sync(
        s.get(), key_schema(), attributes.get(),
        g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())),
        "Kestrova Tracker credential key", value.get(), deadline.cancellable(), &error);
    if (!ok || error != nullptr) unavailable(error, "the key could not be stored");
}

}  // namespace kestrova::secrets
