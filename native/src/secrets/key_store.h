// Where the protection key lives: the user's Secret Service on Linux; on
// Windows a file in the instance directory, protected by DPAPI for the
// current user.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrova::secrets {

// The store cannot be reached or refused the request. what() is the
// store's own explanation; it never contains a key or a protected value.
class KeyStoreUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The store's name in error texts: "Secret Service", "DPAPI".
extern const char* const kKeyStoreName;

// The stored protection key (kKeyBytes raw bytes), or the empty text when
// none is stored (or the stored one is damaged). Throws KeyStoreUnavailable.
std::string load_key();

// Stores key as the protection key, replacing any earlier one. Throws
// KeyStoreUnavailable.
void store_key(const std::string& key);

}  // namespace kestrova::secrets
