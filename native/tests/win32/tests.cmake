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

find_path(KESTROVA_JPEGLIB_INCLUDE jpeglib.h REQUIRED)
find_library(KESTROVA_JPEG_LIB NAMES libjpeg.a REQUIRED)
find_library(KESTROVA_TURBOJPEG_TEST_LIB NAMES libturbojpeg.a REQUIRED)
add_library(kestrova_test_jpeg INTERFACE)
target_include_directories(kestrova_test_jpeg INTERFACE ${KESTROVA_JPEGLIB_INCLUDE})
target_link_libraries(kestrova_test_jpeg INTERFACE ${KESTROVA_TURBOJPEG_TEST_LIB} ${KESTROVA_JPEG_LIB})

# Portable tests: the same sources as the Linux build's.
kestrova_add_test(tracker_test SOURCES tracker_test.cpp LIBS kestrova_tracker)
kestrova_add_test(capture_blur_test SOURCES capture_blur_test.cpp LIBS kestrova_capture)
kestrova_add_test(capture_encode_test SOURCES capture_encode_test.cpp
  LIBS kestrova_capture kestrova_test_jpeg SKIP Base64.LongInputsSplitAcrossThreadsMatchCoreutils)
kestrova_add_test(capture_pixels_test SOURCES capture_pixels_test.cpp LIBS kestrova_capture)
kestrova_add_test(activity_tally_test SOURCES activity_tally_test.cpp LIBS kestrova_activity)
kestrova_add_test(probe_text_test SOURCES probe_text_test.cpp LIBS kestrova_probe)
kestrova_add_test(sleep_rules_test SOURCES sleep_rules_test.cpp LIBS kestrova_sleep)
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
