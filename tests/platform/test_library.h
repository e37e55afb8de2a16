// test_library.h - what the test program's stand-in DllMain recorded.
#ifndef SMTPCLIENT_TEST_LIBRARY_H
#define SMTPCLIENT_TEST_LIBRARY_H

#include <windows.h>

extern LONG g_nTestAttachCalls;
extern HINSTANCE g_hTestAttachModule;

#endif
