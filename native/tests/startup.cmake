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

# A launcher's activation token reaches the compositor through a second start:
# a window of the test's own that asks sway for tokens and uses them.
pkg_check_modules(KESTROVA_LAUNCHER_TEST_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 wayland-client)
pkg_get_variable(KESTROVA_TEST_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
pkg_get_variable(KESTROVA_TEST_SCANNER wayland-scanner wayland_scanner)
set(KESTROVA_TEST_PROTOCOLS ${CMAKE_CURRENT_BINARY_DIR}/protocols)
set(KESTROVA_TEST_ACTIVATION_XML
  ${KESTROVA_TEST_WAYLAND_PROTOCOLS}/staging/xdg-activation/xdg-activation-v1.xml)
add_custom_command(
  OUTPUT ${KESTROVA_TEST_PROTOCOLS}/xdg-activation-v1-client-protocol.h
         ${KESTROVA_TEST_PROTOCOLS}/xdg-activation-v1-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTROVA_TEST_PROTOCOLS}
  COMMAND ${KESTROVA_TEST_SCANNER} client-header ${KESTROVA_TEST_ACTIVATION_XML}
          ${KESTROVA_TEST_PROTOCOLS}/xdg-activation-v1-client-protocol.h
  COMMAND ${KESTROVA_TEST_SCANNER} private-code ${KESTROVA_TEST_ACTIVATION_XML}
          ${KESTROVA_TEST_PROTOCOLS}/xdg-activation-v1-protocol.c
  DEPENDS ${KESTROVA_TEST_ACTIVATION_XML}
  VERBATIM)
add_executable(kestrova_wayland_launcher wayland_launcher.cpp
  ${KESTROVA_TEST_PROTOCOLS}/xdg-activation-v1-protocol.c)
target_include_directories(kestrova_wayland_launcher PRIVATE ${KESTROVA_TEST_PROTOCOLS})
target_link_libraries(kestrova_wayland_launcher PRIVATE PkgConfig::KESTROVA_LAUNCHER_TEST_DEPS)
add_dependencies(app_wayland_test kestrova_wayland_launcher)
target_compile_definitions(app_wayland_test PRIVATE
  KESTROVA_WAYLAND_LAUNCHER="$<TARGET_FILE:kestrova_wayland_launcher>")
