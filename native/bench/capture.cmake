# Screenshot path against OpenCV's blur and TurboJPEG's encoder. OpenCV is
# linked here only, never into the application.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
pkg_check_modules(KESTROVA_BENCH_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
add_executable(capture_bench ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
target_include_directories(capture_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests ${OpenCV_INCLUDE_DIRS})
target_link_libraries(capture_bench PRIVATE kestrova_capture benchmark::benchmark ${OpenCV_LIBS}
  PkgConfig::KESTROVA_BENCH_TURBOJPEG)
