# Command dispatcher and command table (no display needed).
kestrova_add_test(dispatcher_test SOURCES dispatcher_test.cpp LIBS kestrova_main)
