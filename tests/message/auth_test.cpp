// auth_test.cpp - tests to come.
