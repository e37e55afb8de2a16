// address_test.cpp - tests to come.
