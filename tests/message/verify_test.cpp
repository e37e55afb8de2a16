// verify_test.cpp - tests to come.
