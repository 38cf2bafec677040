# Opener tests: the site test's address table and the handler start.
kestrova_add_test(opener_test SOURCES opener_test.cpp LIBS kestrova_opener)
kestrova_add_test(opener_shell_text_test SOURCES opener_shell_text_test.cpp LIBS kestrova_opener)
