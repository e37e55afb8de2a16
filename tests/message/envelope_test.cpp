// envelope_test.cpp - tests to come.
