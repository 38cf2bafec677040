// The protection key on Windows: kept in the instance directory
// (%APPDATA%\com.corvane.tracker\credential.key) as a DPAPI blob of the
// current user (CryptProtectData), so only this Windows user can open it and
// the profile never holds it in the clear.
#include "common/win32.h"  // windows.h before the other system headers

#include <dpapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "secrets/aes_gcm.h"
#include "secrets/key_store.h"

namespace kestrova::secrets {

const char* const kKeyStoreName = "DPAPI";

namespace {

namespace fs = std::filesystem;

// Not a secret: it keeps a blob of another program of this user from being
// opened as our key.
constexpr char kEntropy[] = "com.corvane.tracker credential key";
constexpr wchar_t kDescription[] = L"Kestrova credential key";

fs::path key_file() {
    const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    fs::path base;
    if (n != 0) {
        std::wstring value(n, L'\0');
        value.resize(::GetEnvironmentVariableW(L"APPDATA", value.data(), n));
        base = value;
    } else {
        wchar_t temp[MAX_PATH + 1];
        const DWORD t = ::GetTempPathW(MAX_PATH + 1, temp);
        if (t == 0 || t > MAX_PATH) throw KeyStoreUnavailable(win32::last_error("GetTempPathW"));
        base = std::wstring(temp, t);
    }
    return base / "com.corvane.tracker" / "credential.key";
}

DATA_BLOB blob_of(std::string& bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

std::string entropy() { return std::string(kEntropy, sizeof kEntropy - 1); }

}  // namespace

std::string load_key() {
    std::ifstream in(key_file(), std::ios::binary);
    if (!in) return {};  // none stored
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string salt = entropy();
    DATA_BLOB input = blob_of(stored);
    DATA_BLOB extra = blob_of(salt);
    DATA_BLOB output{};
    if (!::CryptUnprotectData(&input, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &output)) {
        // Damaged, or protected for another user: no usable key.
        return {};
    }
    win32::UniqueLocal owner(output.pbData);
    std::string key(reinterpret_cast<const char*>(output.pbData), output.cbData);
    ::SecureZeroMemory(output.pbData, output.cbData);
    if (key.size() != kKeyBytes) {
        wipe(key);
        return {};
    }
    return key;
}

void store_key(const std::string& key) {
    std::string plain = key;
    std::string salt = entropy();
    DATA_BLOB input = blob_of(plain);
    DATA_BLOB extra = blob_of(salt);
    DATA_BLOB output{};
    const BOOL sealed = ::CryptProtectData(&input, kDescription, &extra, nullptr, nullptr,
                                           CRYPTPROTECT_UI_FORBIDDEN, &output);
    wipe(plain);
    if (!sealed) throw KeyStoreUnavailable(win32::last_error("CryptProtectData"));
    win32::UniqueLocal owner(output.pbData);

    const fs::path path = key_file();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Written beside and renamed over, so a key is never half written.
    fs::path temporary = path;
    temporary += L".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(output.pbData), output.cbData);
        if (!out.flush()) throw KeyStoreUnavailable("the key file cannot be written");
    }
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const std::string error = win32::last_error("MoveFileExW");
        fs::remove(temporary, ec);
        throw KeyStoreUnavailable(error);
    }
}

}  // namespace kestrova::secrets
