# Capture module: blur, encoders and pipeline without a display; the X11
# source on its own Xvfb.
pkg_check_modules(KESTROVA_CAPTURE_TEST_DEPS REQUIRED IMPORTED_TARGET libjpeg x11 xrandr)
kestrova_add_test(capture_blur_test SOURCES capture_blur_test.cpp LIBS kestrova_capture)
kestrova_add_test(capture_encode_test SOURCES capture_encode_test.cpp
  LIBS kestrova_capture PkgConfig::KESTROVA_CAPTURE_TEST_DEPS)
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
