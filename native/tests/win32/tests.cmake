# Tests of the Windows cross build. ctest runs each executable through
# CMAKE_CROSSCOMPILING_EMULATOR (Wine, set by scripts/test windows), in the
# layer's own Wine prefix; the X display of that prefix is the layer's
# Xvfb with openbox. Paths handed to a test are Wine paths (Z: + the Unix
# path), since the test sees only Windows paths.
#
# kestrova_add_windows_test(NAME SOURCES a.cpp ... LIBS lib... [GUI] [SKIP pattern])
#   GUI:  uses the shared display (windows, foreground, input, pixels): such
#         tests run one at a time.
#   SKIP: GoogleTest pattern of cases that cannot run under Windows (their
#         oracle is a Linux tool); they run in the Linux build.

# The reports' folder exists before the first test writes to it.
file(MAKE_DIRECTORY ${KESTROVA_TEST_RESULTS})

function(kestrova_wine_path out unix_path)
  set(${out} "Z:${unix_path}" PARENT_SCOPE)
endfunction()

function(kestrova_add_windows_test name)
  cmake_parse_arguments(T "GUI;DISPLAY;SECRETS;WAYLAND" "SKIP" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/tests/win32)
  kestrova_wine_path(report "${KESTROVA_TEST_RESULTS}/windows-${name}.xml")
  set(filter)
  if(T_SKIP)
    set(filter --gtest_filter=-${T_SKIP})
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:${report} ${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
  if(T_GUI OR T_DISPLAY)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine-display)
  endif()
endfunction()

# The tests' JPEG decoder: libjpeg's API, which libturbojpeg holds as well.
find_path(KESTROVA_JPEGLIB_INCLUDE jpeglib.h REQUIRED)
find_library(KESTROVA_TURBOJPEG_TEST_LIB NAMES libturbojpeg.a REQUIRED)
add_library(kestrova_test_jpeg INTERFACE)
target_include_directories(kestrova_test_jpeg INTERFACE ${KESTROVA_JPEGLIB_INCLUDE})
target_link_libraries(kestrova_test_jpeg INTERFACE ${KESTROVA_TURBOJPEG_TEST_LIB})

# Portable tests: the same sources as the Linux build's.
kestrova_add_test(tracker_test SOURCES tracker_test.cpp LIBS kestrova_tracker)
kestrova_add_test(capture_blur_test SOURCES capture_blur_test.cpp LIBS kestrova_capture)
kestrova_add_test(capture_encode_test SOURCES capture_encode_test.cpp
  LIBS kestrova_capture kestrova_test_jpeg SKIP Base64.LongInputsSplitAcrossThreadsMatchCoreutils)
kestrova_add_test(capture_pixels_test SOURCES capture_pixels_test.cpp LIBS kestrova_capture)
kestrova_add_test(activity_tally_test SOURCES activity_tally_test.cpp LIBS kestrova_activity)
kestrova_add_test(probe_text_test SOURCES probe_text_test.cpp LIBS kestrova_probe)
kestrova_add_test(sleep_rules_test SOURCES sleep_rules_test.cpp LIBS kestrova_sleep)
kestrova_add_test(opener_shell_text_test SOURCES opener_shell_text_test.cpp LIBS kestrova_opener)
kestrova_add_test(secrets_format_test SOURCES secrets_format_test.cpp LIBS kestrova_secrets)
kestrova_add_test(scheduler_test SOURCES scheduler_test.cpp LIBS kestrova_main)
kestrova_add_test(dispatcher_test SOURCES dispatcher_test.cpp LIBS kestrova_main)

# ---- Win32 platform tests: the real calls under Wine ----

# kestrova_test_program(NAME SOURCES...): a helper program a test starts;
# the test gets its Wine path as KESTROVA_<NAME>_EXE.
function(kestrova_windows_program target)
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/win32)
endfunction()

kestrova_windows_program(kestrova_guard win32/guard_main.cpp)
target_link_libraries(kestrova_guard PRIVATE kestrova_main)
kestrova_add_test(startup_win32_test SOURCES startup_win32_test.cpp LIBS kestrova_main shell32 GUI)
add_dependencies(startup_win32_test kestrova_guard)
target_compile_definitions(startup_win32_test PRIVATE KESTROVA_GUARD_EXE="Z:$<TARGET_FILE:kestrova_guard>")

kestrova_add_test(opener_win32_test SOURCES opener_win32_test.cpp LIBS kestrova_opener shell32)
set(browser_log ${CMAKE_CURRENT_BINARY_DIR}/opener-browser.log)
target_compile_definitions(opener_win32_test PRIVATE
  KESTROVA_RECORD_BROWSER="${CMAKE_SOURCE_DIR}/tests/win32/record-browser"
  KESTROVA_BROWSER_LOG_PATH="Z:${browser_log}")
# winebrowser starts the recording browser with the Unix environment of Wine.
set_tests_properties(opener_win32_test PROPERTIES ENVIRONMENT KESTROVA_BROWSER_LOG=${browser_log})

kestrova_add_test(autostart_win32_test SOURCES autostart_win32_test.cpp LIBS kestrova_autostart shell32)
kestrova_add_test(secrets_win32_test SOURCES secrets_win32_test.cpp LIBS kestrova_secrets crypt32 shell32)

# The probe's window programs: one source, several names and version
# resources (windres).
enable_language(RC)
function(kestrova_probe_window target output_name description)
  cmake_parse_arguments(W "" "LANGUAGE;BLOCK" "" ${ARGN})
  if(description)
    if(NOT W_LANGUAGE)
      set(W_LANGUAGE 0x0409)
      set(W_BLOCK 040904b0)
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${CMAKE_SOURCE_DIR}/tests/win32/probe_window.rc.in ${rc} @ONLY)
    kestrova_windows_program(${target} win32/probe_window.cpp ${rc})
  else()
    kestrova_windows_program(${target} win32/probe_window.cpp)
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target})
endfunction()
kestrova_probe_window(kestrova_probe_window kestrova-probe-window "Kestrova Probe Window")
kestrova_probe_window(kestrova_probe_window_de kestrova-probe-fenster "Kestrova Probefenster"
  LANGUAGE 0x0407 BLOCK 040704b0)
kestrova_probe_window(kestrova_tool Tool "")
kestrova_probe_window(kestrova_frame_host ApplicationFrameHost "Application Frame Host")
kestrova_probe_window(kestrova_frame_host_lower applicationframehost "Application Frame Host")

kestrova_add_test(probe_win32_test SOURCES probe_win32_test.cpp LIBS kestrova_probe shell32 GUI)
add_dependencies(probe_win32_test kestrova_probe_window kestrova_probe_window_de kestrova_tool
  kestrova_frame_host kestrova_frame_host_lower)
target_compile_definitions(probe_win32_test PRIVATE
  KESTROVA_PROBE_WINDOW_EXE="Z:$<TARGET_FILE:kestrova_probe_window>"
  KESTROVA_PROBE_WINDOW_DE_EXE="Z:$<TARGET_FILE:kestrova_probe_window_de>"
  KESTROVA_TOOL_EXE="Z:$<TARGET_FILE:kestrova_tool>"
  KESTROVA_FRAME_HOST_EXE="Z:$<TARGET_FILE:kestrova_frame_host>"
  KESTROVA_FRAME_HOST_LOWER_EXE="Z:$<TARGET_FILE:kestrova_frame_host_lower>")

kestrova_windows_program(kestrova_color_window win32/color_window.cpp)
kestrova_add_test(capture_win32_test SOURCES capture_win32_test.cpp
  LIBS kestrova_capture kestrova_test_jpeg shell32 GUI)
add_dependencies(capture_win32_test kestrova_color_window)
target_compile_definitions(capture_win32_test PRIVATE
  KESTROVA_COLOR_WINDOW_EXE="Z:$<TARGET_FILE:kestrova_color_window>")

kestrova_add_test(sleep_win32_test SOURCES sleep_win32_test.cpp LIBS kestrova_sleep shell32 GUI)
kestrova_add_test(activity_win32_test SOURCES activity_win32_test.cpp LIBS kestrova_activity shell32 GUI)
target_compile_definitions(activity_win32_test PRIVATE KESTROVA_TEST_DIR="${CMAKE_CURRENT_BINARY_DIR}")

# The tracker itself on the WebView2 shell, with the stand-in runtime
# (win32/webview2_standin.cpp, built as a WebView2Loader.dll of its own).
add_library(webview2_standin SHARED win32/webview2_standin.cpp)
target_link_libraries(webview2_standin PRIVATE kestrova_webview2_sdk nlohmann_json::nlohmann_json)
set_target_properties(webview2_standin PROPERTIES PREFIX "" OUTPUT_NAME WebView2Loader
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/standin LINK_FLAGS "-static")
set(KESTROVA_SHELL_TEST_SCRATCH ${CMAKE_CURRENT_BINARY_DIR}/shell-scratch)
file(MAKE_DIRECTORY ${KESTROVA_SHELL_TEST_SCRATCH})
kestrova_add_test(shell_win32_test SOURCES shell_win32_test.cpp LIBS kestrova_shell_core shell32 ole32 GUI)
add_dependencies(shell_win32_test webview2_standin corvane-desktop-tracker)
target_compile_definitions(shell_win32_test PRIVATE
  KESTROVA_TRACKER_EXE="Z:$<TARGET_FILE:corvane-desktop-tracker>"
  KESTROVA_STANDIN_DLL="Z:$<TARGET_FILE:webview2_standin>"
  KESTROVA_RECORD_BROWSER="${CMAKE_CURRENT_SOURCE_DIR}/win32/record-browser"
  KESTROVA_BROWSER_LOG="${KESTROVA_SHELL_TEST_SCRATCH}/browser.log")
set_tests_properties(shell_win32_test PROPERTIES TIMEOUT 240
  ENVIRONMENT "KESTROVA_BROWSER_LOG=${KESTROVA_SHELL_TEST_SCRATCH}/browser.log")
kestrova_add_test(shell_webview2_test SOURCES shell_webview2_test.cpp LIBS kestrova_shell_core)

# The installers under Wine's msiexec. The launch-at-login value is shared
# with the autostart tests: one at a time.
kestrova_add_test(msi_win32_test SOURCES msi_win32_test.cpp LIBS msi ole32 shell32 uuid)
add_dependencies(msi_win32_test kestrova_test_msis)
target_compile_definitions(msi_win32_test PRIVATE
  KESTROVA_TEST_MSI="Z:${KESTROVA_TEST_MSI}" KESTROVA_TEST_MSI_NEXT="Z:${KESTROVA_TEST_MSI_NEXT}"
  KESTROVA_TEST_MSI_NEXT_VERSION_W=L"${KESTROVA_TEST_MSI_NEXT_VERSION}")
set_tests_properties(msi_win32_test PROPERTIES TIMEOUT 240 RESOURCE_LOCK wine-run-value)
# The autostart tests write the same value.
set_tests_properties(autostart_win32_test PROPERTIES RESOURCE_LOCK wine-run-value)
