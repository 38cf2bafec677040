# Activity volume: what one event adds, the motion rate limit and the
# environment check without a display; the X11 counter on its own Xvfb,
# driven by xdotool.
kestrova_add_test(activity_tally_test SOURCES activity_tally_test.cpp LIBS kestrova_activity)
kestrova_add_test(activity_x11_test SOURCES activity_x11_test.cpp LIBS kestrova_activity DISPLAY)
