// append_test.cpp - tests to come.
