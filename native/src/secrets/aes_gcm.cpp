#include "secrets/aes_gcm.h"

#include <gcrypt.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>

#include "secrets/envelope.h"

namespace kestrova::secrets {
namespace {

// libgcrypt is initialised once per process, by whoever uses it first: here
// or libsecret (which talks to the Secret Service through it). The other
// then finds it initialised and leaves it so.
bool gcrypt_ready() {
    static const bool ready = [] {
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return true;
        if (gcry_check_version(nullptr) == nullptr) return false;
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

struct CipherDeleter {
    void operator()(gcry_cipher_hd_t c) const { gcry_cipher_close(c); }
};
using Cipher = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherDeleter>;

// An AES-256-GCM handle with the key and the nonce set and the additional
// data authenticated; null on any failure.
Cipher gcm_cipher(std::string_view key, std::string_view nonce, std::string_view aad) {
    if (!gcrypt_ready()) return nullptr;
    gcry_cipher_hd_t handle = nullptr;
    if (gcry_cipher_open(&handle, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0) return nullptr;
    Cipher cipher(handle);
    if (gcry_cipher_setkey(handle, key.data(), key.size()) != 0 ||
        gcry_cipher_setiv(handle, nonce.data(), nonce.size()) != 0 ||
        gcry_cipher_authenticate(handle, aad.data(), aad.size()) != 0) {
        return nullptr;
    }
    return cipher;
}

}  // namespace

std::optional<std::string> gcm_seal(std::string_view key, std::string_view nonce,
                                    std::string_view aad, std::string_view plain) {
    if (key.size() != kKeyBytes || nonce.size() != kNonceBytes) return std::nullopt;
    const Cipher cipher = gcm_cipher(key, nonce, aad);
    if (!cipher) return std::nullopt;
    std::string out(nonce);
    out.resize(kNonceBytes + plain.size() + kTagBytes);
    // The whole text in one call: GCM needs no padding, and the final call
    // is what lets the tag be read.
    if (gcry_cipher_final(cipher.get()) != 0 ||
        gcry_cipher_encrypt(cipher.get(), out.data() + kNonceBytes, plain.size(), plain.data(),
                            plain.size()) != 0 ||
        gcry_cipher_gettag(cipher.get(), out.data() + kNonceBytes + plain.size(), kTagBytes) != 0) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> gcm_seal_random(std::string_view key, std::string_view aad,
                                           std::string_view plain) {
    const auto nonce = random_bytes(kNonceBytes);
    if (!nonce) return std::nullopt;
    return gcm_seal(key, *nonce, aad, plain);
}

std::optional<std::string> gcm_open(std::string_view key, std::string_view aad,
                                    std::string_view sealed) {
    if (key.size() != kKeyBytes || sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
    const std::string_view nonce = sealed.substr(0, kNonceBytes);
    const std::size_t text_len = sealed.size() - kNonceBytes - kTagBytes;
    const std::string_view cipher_text = sealed.substr(kNonceBytes, text_len);
    const std::string_view tag = sealed.substr(kNonceBytes + text_len);
    const Cipher cipher = gcm_cipher(key, nonce, aad);
    if (!cipher) return std::nullopt;
    std::string plain(text_len, '\0');
    if (gcry_cipher_final(cipher.get()) != 0 ||
        gcry_cipher_decrypt(cipher.get(), plain.data(), plain.size(), cipher_text.data(),
                            cipher_text.size()) != 0 ||
        gcry_cipher_checktag(cipher.get(), tag.data(), tag.size()) != 0) {
        wipe(plain);
        return std::nullopt;
    }
    return plain;
}

std::optional<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    std::size_t filled = 0;
    while (filled < n) {
        const ssize_t got = ::getrandom(out.data() + filled, n - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    return out;
}

void wipe(std::string& text) {
    if (!text.empty()) explicit_bzero(text.data(), text.size());
    text.clear();
}

}  // namespace kestrova::secrets
