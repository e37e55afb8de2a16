// test_library.h - what the test program's stand-in DllMain recorded.
#ifndef SMTPCLIENT_TEST_LIBRARY_H
#define SMTPCLIENT_TEST_LIBRARY_H

#include <windows.h>

#include "platform_module.h"

extern LONG g_nTestAttachCalls;
extern HINSTANCE g_hTestAttachModule;

// The built-in module "PLATTEST.DLL", registered on first use: messages 1,
// 2 and 0x20000010, and the export "TestExport" (an int function returning
// 7).
HMODULE GetTestModule(void);

#endif
