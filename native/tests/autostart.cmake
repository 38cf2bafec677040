# Launch-at-login tests: entry place, text (read back through GIO) and files.
pkg_check_modules(KESTROVA_AUTOSTART_TEST_GIO REQUIRED IMPORTED_TARGET gio-unix-2.0)
kestrova_add_test(autostart_test SOURCES autostart_test.cpp
  LIBS kestrova_autostart PkgConfig::KESTROVA_AUTOSTART_TEST_GIO)
