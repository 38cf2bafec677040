# Tracker state and timer operations (no display needed).
kestrova_add_test(tracker_test SOURCES tracker_test.cpp LIBS kestrova_tracker)
