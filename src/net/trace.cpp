// trace.cpp - the trace facility: loading the outside trace library
// "VEZEDIRE.DLL" once, binding its functions and socket hooks by name,
// counting the enablings, the library's own trace lines and dumps, and the
// per-thread secret sections that keep credentials out of the trace.
#include "net/trace.h"
#include "frame/frame.h"
#include "net/socketlib.h"
#include "net/tracehooks.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

HMODULE volatile g_hTraceLibrary;
TRACEFUNCTIONS g_TraceFunctions;
TRACEHOOKS g_TraceHooks;
volatile LONG g_nTraceUsers;

// Held while the first enabling loads and sets up the trace library, so
// that two threads enabling at once load it only once. Enabling takes no
// lock of the library; this one guards nothing else.
static volatile LONG g_nTraceLoadLock;

// Depth of the calling thread's secret sections.
static thread_local LONG t_nSecretDepth;

// A formatted trace line: 1023 characters and the terminator. The library's
// own lines are a few dozen characters; a longer line is cut.
#define TRACE_LINE_SIZE 1024

static void LockTraceLoad(void) {
    while (InterlockedCompareExchange(&g_nTraceLoadLock, 1, 0) != 0)
        Sleep(1);
}

static void UnlockTraceLoad(void) {
    InterlockedExchange(&g_nTraceLoadLock, 0);
}

// Resolves the nine functions and the 38 hooks, in their orders, and sets
// the trace library up with the socket library's error functions. The
// hooks are published only after the set-up, so no hook runs before the
// trace library knows how to read and restore the socket error.
static void BindTraceLibrary(HMODULE hModule) {
#define TRACE_FUNCTION_RESOLVE(type, name, args)                               \
    g_TraceFunctions.pfn_##name =                                              \
        BoundFunction<decltype(g_TraceFunctions.pfn_##name)>(                  \
            GetProcAddress(hModule, #name));
    TRACE_FUNCTIONS(TRACE_FUNCTION_RESOLVE)
#undef TRACE_FUNCTION_RESOLVE

    TRACEHOOKS hooks = {};
#define TRACE_HOOK_RESOLVE(trace, module, form, type, name, Word, ...)         \
    SOCKET_IF_##trace(hooks.pfn_TX_##name =                                    \
                          BoundFunction<decltype(hooks.pfn_TX_##name)>(        \
                              GetProcAddress(hModule, "TX_" #name));)
    SOCKET_TABLE_FUNCTIONS(TRACE_HOOK_RESOLVE)
#undef TRACE_HOOK_RESOLVE

    if (g_TraceFunctions.pfn_WSASetupTrace != nullptr) {
        TRACESETUP setup;
        setup.lpfnGetLastError = g_Sockets.pfn_WSAGetLastError;
        setup.lpfnSetLastError = g_Sockets.pfn_WSASetLastError;
        g_TraceFunctions.pfn_WSASetupTrace(&setup);
    }
    g_TraceHooks = hooks;
}

// Loads and binds the trace library unless an earlier call did; FALSE when
// it cannot be loaded (a later call tries again).
static BOOL LoadTraceLibrary(void) {
    if (g_hTraceLibrary != nullptr)
        return TRUE;
    LockTraceLoad();
    if (g_hTraceLibrary == nullptr) {
        UINT uPrevMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
        HMODULE hModule = LoadLibraryA("VEZEDIRE.DLL");
        SetErrorMode(uPrevMode);
        if (hModule != nullptr) {
            BindTraceLibrary(hModule);
            InterlockedExchangePointer((PVOID volatile *)&g_hTraceLibrary,
                                       (PVOID)hModule);
        }
    }
    UnlockTraceLoad();
    return g_hTraceLibrary != nullptr;
}

INT EnableTrace(LPCSTR lpszTraceFile, DWORD dwTraceFlags) {
    if (g_hSocketLibrary == nullptr)
        return 0;
    // Loading and resolving leave the system's error of a failed look-up
    // behind; no trace operation changes the caller's error.
    DWORD dwSaved = GetLastError();
    BOOL bLoaded = LoadTraceLibrary();
    SetLastError(dwSaved);
    if (!bLoaded)
        return 0;

    // Surplus releases may have driven the count below zero; the next
    // enabling brings it back to 1.
    LONG nCount;
    do
        nCount = InterlockedIncrement(&g_nTraceUsers);
    while (nCount < 1);

    if (g_TraceFunctions.pfn_WSAEnableTrace == nullptr)
        return 0;
    return g_TraceFunctions.pfn_WSAEnableTrace(lpszTraceFile, dwTraceFlags);
}

INT DisableTrace(void) {
    if (InterlockedCompareExchange(&g_nTraceUsers, 0, 0) <= 0)
        return 0;
    InterlockedDecrement(&g_nTraceUsers);
    if (g_TraceFunctions.pfn_WSADisableTrace == nullptr)
        return 0;
    return g_TraceFunctions.pfn_WSADisableTrace();
}

INT TraceWrite(DWORD dwTraceFlags, LPCVOID lpBuffer, INT cbBuffer) {
    if (g_TraceFunctions.pfn_VEZEdireWrite == nullptr)
        return 0;
    if (TraceIsSecret())
        return g_TraceFunctions.pfn_VEZEdireWrite(dwTraceFlags & ~TRACE_HEXDUMP,
                                                  TRACE_HIDDEN_TEXT, 0);
    return g_TraceFunctions.pfn_VEZEdireWrite(dwTraceFlags, lpBuffer, cbBuffer);
}

INT TraceWriteReceived(DWORD dwTraceFlags, LPCVOID lpBuffer, INT cbBuffer) {
    if (g_TraceFunctions.pfn_VEZEdireWrite == nullptr)
        return 0;
    return g_TraceFunctions.pfn_VEZEdireWrite(dwTraceFlags, lpBuffer, cbBuffer);
}

INT TraceFormat(DWORD dwTraceFlags, LPCSTR lpszFormat, ...) {
    if (lpszFormat == nullptr || lpszFormat[0] == '\0' ||
        g_TraceFunctions.pfn_VEZEdireWrite == nullptr)
        return 0;
    CHAR szLine[TRACE_LINE_SIZE];
    TEXTBUILDER line(szLine, sizeof(szLine));
    va_list args;
    va_start(args, lpszFormat);
    // A line that overflows is written cut at the buffer's end: the trace
    // is read by people, and a cut line tells them more than none.
    line.AppendFormatV(lpszFormat, args);
    va_end(args);
    return g_TraceFunctions.pfn_VEZEdireWrite(dwTraceFlags & ~TRACE_HEXDUMP,
                                              szLine, 0);
}

// Reaching a thread-local variable may go through the system's thread
// storage, which clears the thread's last error on Windows, where that is
// also the socket library's error; the three functions below run right
// after socket calls whose error the caller reads next, so they keep it.
void TraceBeginSecret(void) {
    DWORD dwSaved = GetLastError();
    t_nSecretDepth++;
    SetLastError(dwSaved);
}

void TraceEndSecret(void) {
    DWORD dwSaved = GetLastError();
    if (t_nSecretDepth > 0)
        t_nSecretDepth--;
    SetLastError(dwSaved);
}

BOOL TraceIsSecret(void) {
    DWORD dwSaved = GetLastError();
    BOOL bSecret = t_nSecretDepth > 0;
    SetLastError(dwSaved);
    return bSecret;
}

extern "C" INT WINAPI SmtpEnableTraceA(LPCSTR lpszTraceFile,
                                       DWORD dwTraceFlags) {
    return EnableTrace(lpszTraceFile, dwTraceFlags);
}

extern "C" INT WINAPI SmtpEnableTraceW(LPCWSTR lpszTraceFile,
                                       DWORD dwTraceFlags) {
    // The conversion reports running out of memory as the last error; the
    // trace functions set none, so the caller's error is put back.
    DWORD dwSaved = SmtpGetLastError();
    NarrowText traceFile;
    if (!ConvertToNarrow(lpszTraceFile, traceFile)) {
        SmtpSetLastError(dwSaved);
        return 0;
    }
    return EnableTrace(traceFile.get(), dwTraceFlags);
}

extern "C" INT WINAPI SmtpDisableTrace(void) {
    return DisableTrace();
}
