# Screenshot scheduler: delay rule and task life with moved time (no display).
kestrova_add_test(scheduler_test SOURCES scheduler_test.cpp LIBS kestrova_main)
