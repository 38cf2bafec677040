# Start-up pieces in-process (no display), and the entry routine as a real
# process under a virtual display.
kestrova_add_test(startup_test SOURCES startup_test.cpp LIBS kestrova_main)

kestrova_add_test(startup_process_test SOURCES startup_process_test.cpp LIBS kestrova_main DISPLAY)
add_dependencies(startup_process_test corvane-desktop-tracker)
target_compile_definitions(startup_process_test PRIVATE
  KESTROVA_TRACKER_EXE="$<TARGET_FILE:corvane-desktop-tracker>")
