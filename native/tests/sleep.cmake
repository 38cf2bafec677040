# Sleep watch: its rules and the clock-gap detector without a bus; the watch
# itself against a stand-in logind (scripts/fake-logind) on a private bus.
kestrova_add_test(sleep_rules_test SOURCES sleep_rules_test.cpp LIBS kestrova_sleep)
kestrova_add_test(sleep_logind_test SOURCES sleep_logind_test.cpp LIBS kestrova_sleep)
target_compile_definitions(sleep_logind_test PRIVATE
  KESTROVA_FAKE_LOGIND="${CMAKE_SOURCE_DIR}/../scripts/fake-logind")
