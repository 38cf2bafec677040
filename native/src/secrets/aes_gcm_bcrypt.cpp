// AES-256-GCM through Windows' CNG (bcrypt): the same sealed form as the
// libgcrypt version (nonce | ciphertext | tag), so a value protected on one
// system has the one format of aes_gcm.h.
#include "common/win32.h"  // windows.h before bcrypt.h

#include <bcrypt.h>

#include "secrets/aes_gcm.h"
#include "secrets/envelope.h"

namespace kestrova::secrets {
namespace {

void close_algorithm(BCRYPT_ALG_HANDLE h) { ::BCryptCloseAlgorithmProvider(h, 0); }
void destroy_key(BCRYPT_KEY_HANDLE h) { ::BCryptDestroyKey(h); }
using Algorithm = win32::Owned<BCRYPT_ALG_HANDLE, close_algorithm>;
using Key = win32::Owned<BCRYPT_KEY_HANDLE, destroy_key>;

bool ok(NTSTATUS status) { return status >= 0; }

// A GCM key for `key` (kKeyBytes), or an empty owner.
Key gcm_key(Algorithm& algorithm, std::string_view key) {
    if (key.size() != kKeyBytes) return {};
    if (!ok(::BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_AES_ALGORITHM, nullptr, 0)))
        return {};
    if (!ok(::BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE,
                                reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                                sizeof(BCRYPT_CHAIN_MODE_GCM), 0)))
        return {};
    Key handle;
    if (!ok(::BCryptGenerateSymmetricKey(
            algorithm.get(), handle.put(), nullptr, 0,
            reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())), static_cast<ULONG>(key.size()), 0)))
        return {};
    return handle;
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO mode_info(std::string_view nonce, std::string_view aad,
                                                unsigned char* tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = reinterpret_cast<PUCHAR>(const_cast<char*>(nonce.data()));
    info.cbNonce = static_cast<ULONG>(nonce.size());
    info.pbAuthData = reinterpret_cast<PUCHAR>(const_cast<char*>(aad.data()));
    info.cbAuthData = static_cast<ULONG>(aad.size());
    info.pbTag = tag;
    info.cbTag = kTagBytes;
    return info;
}

PUCHAR bytes_of(std::string_view text) {
    return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

}  // namespace

std::optional<std::string> gcm_seal(std::string_view key, std::string_view nonce,
                                    std::string_view aad, std::string_view plain) {
    if (nonce.size() != kNonceBytes) return std::nullopt;
    Algorithm algorithm;
    Key handle = gcm_key(algorithm, key);
    if (!handle) return std::nullopt;
    std::string sealed(kNonceBytes + plain.size() + kTagBytes, '\0');
    sealed.replace(0, kNonceBytes, nonce);
    auto* tag = reinterpret_cast<unsigned char*>(sealed.data() + kNonceBytes + plain.size());
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = mode_info(nonce, aad, tag);
    ULONG written = 0;
    if (!ok(::BCryptEncrypt(handle.get(), bytes_of(plain), static_cast<ULONG>(plain.size()), &info,
                            nullptr, 0, reinterpret_cast<PUCHAR>(sealed.data() + kNonceBytes),
                            static_cast<ULONG>(plain.size()), &written, 0)) ||
        written != plain.size()) {
        return std::nullopt;
    }
    return sealed;
}

std::optional<std::string> gcm_seal_random(std::string_view key, std::string_view aad,
                                           std::string_view plain) {
    auto nonce = random_bytes(kNonceBytes);
    if (!nonce) return std::nullopt;
    return gcm_seal(key, *nonce, aad, plain);
}

std::optional<std::string> gcm_open(std::string_view key, std::string_view aad,
                                    std::string_view sealed) {
    if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
    const std::string_view nonce = sealed.substr(0, kNonceBytes);
    const std::string_view cipher = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
    std::string tag(sealed.substr(sealed.size() - kTagBytes));
    Algorithm algorithm;
    Key handle = gcm_key(algorithm, key);
    if (!handle) return std::nullopt;
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info =
        mode_info(nonce, aad, reinterpret_cast<unsigned char*>(tag.data()));
    std::string plain(cipher.size(), '\0');
    ULONG written = 0;
    // A tag that does not match fails here (STATUS_AUTH_TAG_MISMATCH).
    if (!ok(::BCryptDecrypt(handle.get(), bytes_of(cipher), static_cast<ULONG>(cipher.size()), &info,
                            nullptr, 0, reinterpret_cast<PUCHAR>(plain.data()),
                            static_cast<ULONG>(plain.size()), &written, 0)) ||
        written != cipher.size()) {
        wipe(plain);
        return std::nullopt;
    }
    return plain;
}

std::optional<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (!ok(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                              BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::nullopt;
    return out;
}

void wipe(std::string& text) {
    ::SecureZeroMemory(text.data(), text.size());
    text.clear();
}

}  // namespace kestrova::secrets
