// trace.cpp - the trace facility: enabling and disabling the outside trace
// library. Until the library is bound, enabling reports that no trace
// library could be loaded (0) and disabling has nothing to release.
#include "net/trace.h"
#include "net/tracehooks.h"

TRACEHOOKS g_TraceHooks;

void DisableTrace(void) {
}

extern "C" INT WINAPI SmtpEnableTraceA(LPCSTR lpszTraceFile,
                                       DWORD dwTraceFlags) {
    (void)lpszTraceFile;
    (void)dwTraceFlags;
    return 0;
}

extern "C" INT WINAPI SmtpEnableTraceW(LPCWSTR lpszTraceFile,
                                       DWORD dwTraceFlags) {
    (void)lpszTraceFile;
    (void)dwTraceFlags;
    return 0;
}

extern "C" INT WINAPI SmtpDisableTrace(void) {
    return 0;
}
