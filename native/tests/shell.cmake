# Shell tests: asset lookup, media types, decompression of the embedded table
# and the bridge (event names, origins, the injected page script run in a bare
# JavaScriptCore context); no display. Plus the test driver that the
# end-to-end transport tests run under WebKitWebDriver.
pkg_check_modules(KESTROVA_SHELL_TEST_JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1 libbrotlienc)
kestrova_add_test(shell_test SOURCES shell_assets_test.cpp shell_bridge_test.cpp
  LIBS kestrova_shell PkgConfig::KESTROVA_SHELL_TEST_JSC)
target_compile_definitions(shell_test PRIVATE KESTROVA_DIST_DIR="${KESTROVA_DIST_DIR}")
if(KESTROVA_SANITIZE)
  # JavaScriptCore is built without RTTI; when it destroys a VM it calls the
  # std::shared_ptr helpers of this executable, whose vptr checks then fail on
  # its objects. The check is meaningless across that boundary.
  target_compile_options(shell_test PRIVATE -fno-sanitize=vptr)
endif()

add_executable(kestrova_shell_driver shell_driver.cpp)
target_link_libraries(kestrova_shell_driver PRIVATE kestrova_shell)

# The WebView2 shell's pure parts (also built into the Windows test suite).
kestrova_add_test(shell_webview2_test SOURCES shell_webview2_test.cpp LIBS kestrova_shell_core)
