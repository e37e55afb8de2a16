// coexist.cpp - the checks of coexist.c compiled as C++.
#include "coexist.c"
