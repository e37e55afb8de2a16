// test_library.cpp - what the library's core gives the platform layer,
// stood in for by the test program: the module entry point, which records
// how the layer called it, and a message table of three entries.
#include "test_library.h"

#include "platform_module.h"

const PLATFORM_MESSAGE g_SmtpMessageTable[] = {
    {0x80042710, "No error\r\n"},
    {0x8004274C, "The specified operation has timed out\r\n"},
    {0x8004276D, "The networking subsystem has not been initialized\r\n"},
};
const DWORD g_SmtpMessageCount =
    sizeof(g_SmtpMessageTable) / sizeof(g_SmtpMessageTable[0]);

LONG g_nTestAttachCalls;
HINSTANCE g_hTestAttachModule;

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstDLL, DWORD fdwReason,
                               LPVOID lpvReserved) {
    (void)lpvReserved;
    if (fdwReason == DLL_PROCESS_ATTACH) {
        InterlockedIncrement(&g_nTestAttachCalls);
        g_hTestAttachModule = hInstDLL;
    }
    return TRUE;
}

// The test module: three messages and one export.
static int WINAPI TestExport(void) {
    return 7;
}

static const PLATFORM_MESSAGE kTestMessages[] = {
    {1, "First message\r\n"},
    {2, "Second message\r\n"},
    {0x20000010, "Customer message\r\n"},
};

static const PLATFORM_EXPORT kTestExports[] = {
    {"TestExport", PlatformProc(TestExport)},
};

static const PLATFORM_MODULE kTestModule = {"PLATTEST.DLL", kTestExports, 1,
                                            kTestMessages, 3};

HMODULE GetTestModule(void) {
    return PlatformRegisterModule(&kTestModule);
}
