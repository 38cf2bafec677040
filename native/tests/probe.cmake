# Probe tests: pure text and name rules, and the real X11 probe.
kestrova_add_test(probe_text_test SOURCES probe_text_test.cpp LIBS kestrova_probe)

pkg_check_modules(KESTROVA_PROBE_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(kestrova_probe_window probe_window.cpp)
target_link_libraries(kestrova_probe_window PRIVATE PkgConfig::KESTROVA_PROBE_TEST_XCB)

kestrova_add_test(probe_x11_test SOURCES probe_x11_test.cpp
  LIBS kestrova_probe PkgConfig::KESTROVA_PROBE_TEST_XCB DISPLAY)
add_dependencies(probe_x11_test kestrova_probe_window)
target_compile_definitions(probe_x11_test PRIVATE
  KESTROVA_PROBE_WINDOW="$<TARGET_FILE:kestrova_probe_window>")

# The Wayland probe against headless sway, with GTK test windows.
pkg_check_modules(KESTROVA_PROBE_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(kestrova_wayland_window wayland_window.cpp)
target_link_libraries(kestrova_wayland_window PRIVATE PkgConfig::KESTROVA_PROBE_TEST_GTK)
kestrova_add_test(probe_wayland_test SOURCES probe_wayland_test.cpp
  LIBS kestrova_probe PkgConfig::KESTROVA_PROBE_TEST_GTK WAYLAND)
add_dependencies(probe_wayland_test kestrova_wayland_window corvane-desktop-tracker)
target_compile_definitions(probe_wayland_test PRIVATE
  KESTROVA_WAYLAND_WINDOW="$<TARGET_FILE:kestrova_wayland_window>"
  KESTROVA_TRACKER_EXE="$<TARGET_FILE:corvane-desktop-tracker>")

# The id of the program these tests start: the demo build's where the build
# gives it an id of its own.
if(DEFINED KESTROVA_DEVEL_APP_ID)
  set(KESTROVA_TEST_TRACKER_ID ${KESTROVA_DEVEL_APP_ID})
else()
  set(KESTROVA_TEST_TRACKER_ID ${KESTROVA_APP_ID})
endif()

# The probe in headless GNOME Shell sessions: our extension as the shell
# loads it, the tracker's own window, and the notices when it cannot.
kestrova_add_test(probe_gnome_test SOURCES probe_gnome_test.cpp
  LIBS kestrova_probe PkgConfig::KESTROVA_PROBE_TEST_GTK GNOME
  SESSION_ARGS --focus-extension present
  "--gtest_filter=ProbeGnome.*NamesTheFocused*:ProbeGnome.*Follows*:ProbeGnome.*OwnWindow*:ProbeGnome.*OnlyTheOwner*")
add_dependencies(probe_gnome_test kestrova_wayland_window corvane-desktop-tracker)
target_compile_definitions(probe_gnome_test PRIVATE
  KESTROVA_TRACKER_APP_ID="${KESTROVA_TEST_TRACKER_ID}"
  KESTROVA_WAYLAND_WINDOW="$<TARGET_FILE:kestrova_wayland_window>"
  KESTROVA_TRACKER_EXE="$<TARGET_FILE:corvane-desktop-tracker>")
kestrova_add_session_run(probe_gnome_tracker_test probe_gnome_test gnome --focus-extension present
  "--gtest_filter=TrackerOnGnome.EnablesTheExtension*")
kestrova_add_session_run(probe_gnome_demo_test probe_gnome_test gnome --focus-extension enabled
  "--gtest_filter=TrackerOnGnome.TheDemoBuilds*")
kestrova_add_session_run(probe_gnome_late_test probe_gnome_test gnome --focus-extension late
  "--gtest_filter=*InstalledDuringTheLogin*")
kestrova_add_session_run(probe_gnome_off_test probe_gnome_test gnome --focus-extension enabled
  --extensions-off "--gtest_filter=*ExtensionsTurnedOff*")

# The probe in headless KWin sessions: KDE's window list where KWin grants
# it (a desktop entry names the program), else the KWin script.
kestrova_add_test(probe_kde_test SOURCES probe_kde_test.cpp
  LIBS kestrova_probe PkgConfig::KESTROVA_PROBE_TEST_GTK KDE
  SESSION_ARGS --grant "--gtest_filter=ProbeKde.*")
add_dependencies(probe_kde_test kestrova_wayland_window corvane-desktop-tracker)
target_compile_definitions(probe_kde_test PRIVATE
  KESTROVA_WAYLAND_WINDOW="$<TARGET_FILE:kestrova_wayland_window>"
  KESTROVA_TRACKER_EXE="$<TARGET_FILE:corvane-desktop-tracker>")
kestrova_add_session_run(probe_kde_script_test probe_kde_test kde "--gtest_filter=ProbeKdeScript.*")
