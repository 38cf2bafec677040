#include "secrets/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "secrets/envelope.h"

namespace kestrova::secrets {
namespace {

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::optional<std::string> gcm_seal(std::string_view key, std::string_view nonce,
                                    std::string_view aad, std::string_view plain) {
    if (key.size() != kKeyBytes || nonce.size() != kNonceBytes) return std::nullopt;
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    std::string out(nonce);
    out.resize(kNonceBytes + plain.size() + kTagBytes);
    int len = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) !=
            1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(out) + kNonceBytes, &len, bytes(plain),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kNonceBytes + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                            bytes(out) + kNonceBytes + plain.size()) != 1) {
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
    std::string tag(sealed.substr(kNonceBytes + text_len));
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    std::string plain(text_len, '\0');
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) !=
            1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(cipher_text),
                          static_cast<int>(cipher_text.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &len) != 1) {
        wipe(plain);
        return std::nullopt;
    }
    return plain;
}

std::optional<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(bytes(out), static_cast<int>(n)) != 1) return std::nullopt;
    return out;
}

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

}  // namespace kestrova::secrets
