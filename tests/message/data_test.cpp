// data_test.cpp - tests to come.
