# Window benchmarks' own programs: the bare GTK 3 + WebKitGTK window the
# tracker is measured against, and the first-frame timer (XShm).
pkg_check_modules(KESTROVA_BENCH_WINDOW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 xext)
add_executable(bare_window ${CMAKE_CURRENT_LIST_DIR}/bare_window.cpp)
target_include_directories(bare_window PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(bare_window PRIVATE PkgConfig::KESTROVA_BENCH_WINDOW)
add_executable(first_frame ${CMAKE_CURRENT_LIST_DIR}/first_frame.cpp)
target_link_libraries(first_frame PRIVATE PkgConfig::KESTROVA_BENCH_WINDOW)
