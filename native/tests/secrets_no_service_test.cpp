// Without a session bus there is no Secret Service: both commands fail
// with a text that names the cause and never contains the value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/command_error.h"
#include "secrets/secrets.h"

namespace kestrova::secrets {
namespace {

TEST(SecretsNoService, ProtectionFailsWithoutTheSecret) {
    // Leave the bus nothing to find: no address, no runtime-dir socket, no X
    // display to autolaunch one from. Done before the first bus use.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("DISPLAY");
    const std::string secret = "tok_3f9a2c7e1b8d";
    std::string message;
    try {
        protect_secret(secret);
        FAIL() << "protected without a Secret Service";
    } catch (const CommandError& e) {
        message = e.what();
    }
    EXPECT_EQ(message.rfind("Credential protection is unavailable (Secret Service: ", 0), 0u)
        << message;
    EXPECT_EQ(message.find(secret), std::string::npos);

    const std::string text = "kv1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    try {
        unprotect_secret(text);
        FAIL() << "opened without a Secret Service";
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Credential protection is unavailable", 0), 0u);
        EXPECT_EQ(std::string(e.what()).find(text), std::string::npos);
    }
}

}  // namespace
}  // namespace kestrova::secrets
