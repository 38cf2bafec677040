// Protection of the stored credential at rest.
#pragma once

#include <string>

namespace kestrova::secrets {

// Bodies of the protect_secret / unprotect_secret commands. protect_secret
// returns an opaque printable text; unprotect_secret returns the original.
// Both throw kestrova::CommandError when no protection facility is available
// or the text cannot be opened. Neither message ever contains the secret.
std::string protect_secret(const std::string& plain);
std::string unprotect_secret(const std::string& protected_text);

}  // namespace kestrova::secrets
