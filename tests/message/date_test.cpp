// date_test.cpp - tests to come.
