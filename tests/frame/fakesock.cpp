// fakesock.cpp - a stand-in socket library for the binding tests: it
// exports the start-up, clean-up, hook and error entries, counts every call,
// and can be told to fail its start-up with a given error number.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN // keeps the system's own socket declarations out
#include <windows.h>
#define FAKESOCK_EXPORT
#else
#include <smtpwin.h>
#define FAKESOCK_EXPORT __attribute__((visibility("default")))
#endif

#include <string.h>

#include "fakesock.h"

static FAKESOCKCOUNTERS g_Counters;
static int g_nStartupResult;
static int g_nLastError;

extern "C" {

FAKESOCK_EXPORT int WINAPI WSAStartup(WORD wVersion, void *lpData) {
    g_Counters.nStartups++;
    g_Counters.wLastVersion = wVersion;
    if (g_nStartupResult != 0)
        return g_nStartupResult;
    if (lpData != nullptr) {
        WORD awVersion[2] = {0x0101, 0x0101};
        memcpy(lpData, awVersion, sizeof(awVersion));
    }
    return 0;
}

FAKESOCK_EXPORT int WINAPI WSACleanup(void) {
    g_Counters.nCleanups++;
    return 0;
}

FAKESOCK_EXPORT FARPROC WINAPI WSASetBlockingHook(FARPROC lpfnHook) {
    g_Counters.nHooksSet++;
    FARPROC lpfnPrevious = (FARPROC)g_Counters.lpfnHook;
    g_Counters.lpfnHook = (void *)lpfnHook;
    return lpfnPrevious;
}

FAKESOCK_EXPORT int WINAPI WSAUnhookBlockingHook(void) {
    g_Counters.nUnhooks++;
    g_Counters.lpfnHook = nullptr;
    return 0;
}

FAKESOCK_EXPORT int WINAPI WSAGetLastError(void) {
    return g_nLastError;
}

FAKESOCK_EXPORT void WINAPI WSASetLastError(int nError) {
    g_nLastError = nError;
}

FAKESOCK_EXPORT void WINAPI FakeSockGetCounters(FAKESOCKCOUNTERS *lpCounters) {
    *lpCounters = g_Counters;
}

FAKESOCK_EXPORT void WINAPI FakeSockSetStartupResult(int nResult) {
    g_nStartupResult = nResult;
}

} // extern "C"
