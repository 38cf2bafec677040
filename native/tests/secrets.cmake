# Credential protection: format and cipher alone, with a real Secret
# Service, and without any session bus.
pkg_check_modules(KESTROVA_SECRETS_TEST_DEPS REQUIRED IMPORTED_TARGET libsecret-1)
kestrova_add_test(secrets_format_test SOURCES secrets_format_test.cpp LIBS kestrova_secrets)
kestrova_add_test(secrets_service_test SOURCES secrets_service_test.cpp
  LIBS kestrova_secrets PkgConfig::KESTROVA_SECRETS_TEST_DEPS SECRETS)
kestrova_add_test(secrets_no_service_test SOURCES secrets_no_service_test.cpp LIBS kestrova_secrets)
kestrova_add_test(secrets_locked_test SOURCES secrets_locked_test.cpp
  LIBS kestrova_secrets PkgConfig::KESTROVA_SECRETS_TEST_DEPS SECRETS)
