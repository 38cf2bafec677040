# Screenshot path against OpenCV's blur and TurboJPEG's encoder. OpenCV is
# linked here only, never into the application.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
pkg_check_modules(KESTROVA_BENCH_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
target_include_directories(capture_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${OpenCV_INCLUDE_DIRS})
target_link_libraries(capture_bench PRIVATE kestrova_capture benchmark::benchmark ${OpenCV_LIBS}
  PkgConfig::KESTROVA_BENCH_TURBOJPEG)

# The X11 and portal sources side by side (run under Xvfb and in a headless
# Wayland session by scripts/bench).
pkg_check_modules(KESTROVA_BENCH_GDK REQUIRED IMPORTED_TARGET gdk-3.0)
add_executable(sources_bench ${CMAKE_CURRENT_LIST_DIR}/sources_bench.cpp)
target_link_libraries(sources_bench PRIVATE kestrova_capture PkgConfig::KESTROVA_BENCH_GDK)

# The yardstick of the capture benchmark from the page (e2e/bench): XShm with
# a kept segment + TurboJPEG + base64 on the real screen; also runs our
# take_screenshot natively (--ours).
pkg_check_modules(KESTROVA_BENCH_X11 REQUIRED IMPORTED_TARGET x11 xext)
add_executable(capture_reference ${CMAKE_CURRENT_LIST_DIR}/capture_reference.cpp)
target_include_directories(capture_reference PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(capture_reference PRIVATE kestrova_capture ${OpenCV_LIBS} PkgConfig::KESTROVA_BENCH_X11
  PkgConfig::KESTROVA_BENCH_TURBOJPEG)
