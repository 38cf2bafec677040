# Capture module: blur, encoders and pipeline without a display; the X11
# source on its own Xvfb.
pkg_check_modules(KESTROVA_CAPTURE_TEST_DEPS REQUIRED IMPORTED_TARGET libjpeg x11 xrandr)
kestrova_add_test(capture_blur_test SOURCES capture_blur_test.cpp LIBS kestrova_capture)
pkg_check_modules(KESTROVA_CAPTURE_TEST_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
kestrova_add_test(capture_encode_test SOURCES capture_encode_test.cpp
  LIBS kestrova_capture PkgConfig::KESTROVA_CAPTURE_TEST_DEPS PkgConfig::KESTROVA_CAPTURE_TEST_TURBOJPEG)
kestrova_add_test(capture_x11_test SOURCES capture_x11_test.cpp
  LIBS kestrova_capture PkgConfig::KESTROVA_CAPTURE_TEST_DEPS DISPLAY)

# Pixel layouts without a display; deep and shallow visuals and a kill during
# capture on X servers of the test's own (it starts Xvfb itself).
kestrova_add_test(capture_pixels_test SOURCES capture_pixels_test.cpp LIBS kestrova_capture)
add_executable(kestrova_capture_loop capture_loop.cpp)
target_link_libraries(kestrova_capture_loop PRIVATE kestrova_capture)
kestrova_add_test(capture_depth_test SOURCES capture_depth_test.cpp
  LIBS kestrova_capture PkgConfig::KESTROVA_CAPTURE_TEST_DEPS)
add_dependencies(capture_depth_test kestrova_capture_loop)
target_compile_definitions(capture_depth_test PRIVATE
  KESTROVA_CAPTURE_LOOP="$<TARGET_FILE:kestrova_capture_loop>")

# The portal source's pure parts (refusal rule, PNG, crop, backend choice),
# and the portal source in a real Wayland session.
pkg_check_modules(KESTROVA_CAPTURE_PORTAL_TEST_DEPS REQUIRED IMPORTED_TARGET libpng)
kestrova_add_test(capture_portal_test SOURCES capture_portal_test.cpp
  LIBS kestrova_capture PkgConfig::KESTROVA_CAPTURE_PORTAL_TEST_DEPS)
pkg_check_modules(KESTROVA_WAYLAND_TEST_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 libjpeg)
kestrova_add_test(capture_wayland_test SOURCES capture_wayland_test.cpp
  LIBS kestrova_capture PkgConfig::KESTROVA_WAYLAND_TEST_DEPS WAYLAND)
# The portal conversation (image, link, dismissal, refusals and the focus)
# against a portal played by the test on a private bus, in a Wayland session.
kestrova_add_test(capture_portal_rules_test SOURCES capture_portal_rules_test.cpp
  LIBS kestrova_capture PkgConfig::KESTROVA_WAYLAND_TEST_DEPS PkgConfig::KESTROVA_CAPTURE_PORTAL_TEST_DEPS WAYLAND)
add_dependencies(capture_portal_rules_test kestrova_wayland_window)
target_compile_definitions(capture_portal_rules_test PRIVATE
  KESTROVA_WAYLAND_WINDOW="$<TARGET_FILE:kestrova_wayland_window>")
# The window's main loop goes on while the portal is slow, and a FIFO at the
# portal's path is refused without blocking: the same played portal.
kestrova_add_test(capture_portal_wait_test SOURCES capture_portal_wait_test.cpp
  LIBS kestrova_capture PkgConfig::KESTROVA_WAYLAND_TEST_DEPS PkgConfig::KESTROVA_CAPTURE_PORTAL_TEST_DEPS WAYLAND)
add_dependencies(capture_portal_wait_test kestrova_wayland_window)
target_compile_definitions(capture_portal_wait_test PRIVATE
  KESTROVA_WAYLAND_WINDOW="$<TARGET_FILE:kestrova_wayland_window>")
