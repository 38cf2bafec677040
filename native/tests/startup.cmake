# Start-up pieces in-process (no display), and the entry routine as a real
# process under a virtual display.
kestrova_add_test(startup_test SOURCES startup_test.cpp LIBS kestrova_main)

kestrova_add_test(startup_process_test SOURCES startup_process_test.cpp LIBS kestrova_main DISPLAY)
# The guard's names it computes must be the demo program's.
kestrova_program_app_id(startup_process_test "${KESTROVA_DEVEL_APP_ID}")
add_dependencies(startup_process_test corvane-desktop-tracker)
target_compile_definitions(startup_process_test PRIVATE
  KESTROVA_TRACKER_EXE="$<TARGET_FILE:corvane-desktop-tracker>"
  KESTROVA_TRACKER_APP_ID="${KESTROVA_DEVEL_APP_ID}")

# The real tracker in a headless Wayland session: native window, and a second
# start that presents it.
kestrova_add_test(app_wayland_test SOURCES app_wayland_test.cpp
  LIBS nlohmann_json::nlohmann_json PkgConfig::KESTROVA_PROBE_TEST_GTK WAYLAND)
add_dependencies(app_wayland_test corvane-desktop-tracker kestrova_wayland_window)
target_compile_definitions(app_wayland_test PRIVATE
  KESTROVA_TRACKER_EXE="$<TARGET_FILE:corvane-desktop-tracker>"
  KESTROVA_TRACKER_APP_ID="${KESTROVA_DEVEL_APP_ID}"
  KESTROVA_WAYLAND_WINDOW="$<TARGET_FILE:kestrova_wayland_window>")
