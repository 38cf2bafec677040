# The closing gate's rules and the command line, without a display.
kestrova_add_test(closing_test SOURCES closing_test.cpp LIBS kestrova_main)
