# Command dispatcher and command table (no display needed).
kestrova_add_test(dispatcher_test SOURCES dispatcher_test.cpp LIBS kestrova_main)

# take_screenshot and get_active_app through the dispatcher in a Wayland session.
pkg_check_modules(KESTROVA_DISPATCHER_WAYLAND_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 libjpeg)
kestrova_add_test(commands_wayland_test SOURCES commands_wayland_test.cpp
  LIBS kestrova_main PkgConfig::KESTROVA_DISPATCHER_WAYLAND_DEPS WAYLAND)
