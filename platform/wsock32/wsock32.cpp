// wsock32.cpp - the built-in socket modules "WSOCK32.DLL" and "WS2_32.DLL":
// their export tables and the Windows Sockets 1.1 entry points for start-up
// and clean-up, the error number, and the blocking hook with the blocking
// state. The socket calls are in wsock_socket.cpp, their notifications
// (WSAAsyncSelect) in wsock_async.cpp, the byte-order, address and
// database calls in wsock_db.cpp.
//
// The two modules are one socket layer under two names, as on Windows,
// where the Winsock 1.1 module passes its calls to the Winsock 2 one:
// "WS2_32.DLL" exports everything "WSOCK32.DLL" does (its WSAStartup also
// gives version 1.1, the only one implemented) and adds the Winsock 2 name
// resolution, getaddrinfo and freeaddrinfo. Both handle IPv4 and IPv6
// sockets.
//
// The entry points are reached only through the export table (the library
// binds them by name with GetProcAddress), so their C names are the
// module's own (Ws...) and do not meet the C library's socket functions.
// This file sees <winsock.h> and never the POSIX socket headers; it calls
// the POSIX side through sockbackend.h.
#include <windows.h>
#include <winsock.h>

#include "net/socketfunctions.h"
#include "platform_module.h"
#include "sockbackend.h"
#include "wsock_internal.h"

#include <string.h>

#include <type_traits>

// The one version this module implements: Windows Sockets 1.1, as a
// version word (major version in the low byte).
#define WSOCK_VERSION MAKEWORD(1, 1)

#define WSOCK_DESCRIPTION "smtpclient socket layer"
#define WSOCK_STATUS "Running"
#define WSOCK_MAX_SOCKETS 32767
// The largest UDP payload over IPv4: 65535 less the IP and UDP headers.
#define WSOCK_MAX_UDP_DATAGRAM 65467

// Start-ups without a clean-up yet, process-wide; changed atomically.
static LONG g_nStartups;

// The calling thread's hook; NULL means the default hook.
static thread_local FARPROC t_pfnBlockingHook;
static thread_local BOOL t_bBlocking;
static thread_local BOOL t_bCanceled;

// ---------------------------------------------------------------------------
// Blocking state shared with the module's blocking calls
// ---------------------------------------------------------------------------

// The default hook: one round of the calling thread's message queue.
static BOOL WINAPI DefaultBlockingHook(void) {
    MSG msg;
    if (!PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        return FALSE;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return TRUE;
}

BOOL PlatformSocketsStarted(void) {
    return __atomic_load_n(&g_nStartups, __ATOMIC_SEQ_CST) > 0;
}

FARPROC PlatformGetBlockingHook(void) {
    return t_pfnBlockingHook != NULL ? t_pfnBlockingHook
                                     : PlatformProc(DefaultBlockingHook);
}

BOOL PlatformRunBlockingHook(void) {
    return PlatformProcAs<PLATFORM_BLOCKING_HOOK>(PlatformGetBlockingHook())();
}

void PlatformEnterBlockingCall(void) {
    t_bBlocking = TRUE;
    t_bCanceled = FALSE;
}

void PlatformLeaveBlockingCall(void) {
    t_bBlocking = FALSE;
    t_bCanceled = FALSE;
}

BOOL PlatformIsBlockingCallCanceled(void) {
    return t_bCanceled;
}

BOOL PlatformIsInBlockingCall(void) {
    return t_bBlocking;
}

// FALSE with WSANOTINITIALISED when no start-up is outstanding.
static BOOL CheckStarted(void) {
    if (!PlatformSocketsStarted()) {
        SetLastError(WSANOTINITIALISED);
        return FALSE;
    }
    return TRUE;
}

// FALSE with WSAEINPROGRESS while the thread is inside a blocking call.
static BOOL CheckNotBlocking(void) {
    if (t_bBlocking) {
        SetLastError(WSAEINPROGRESS);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Start-up and clean-up
// ---------------------------------------------------------------------------

// The Windows Sockets 1.1 negotiation: a caller that can use 1.1 or later
// is given 1.1 (the lower of its version and ours); a caller that needs an
// older version than 1.1 is refused. Returns the error number directly.
static int WINAPI WsStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    BYTE bMajor = LOBYTE(wVersionRequested);
    BYTE bMinor = HIBYTE(wVersionRequested);
    BOOL bSupported = bMajor > 1 || (bMajor == 1 && bMinor >= 1);
    if (lpWSAData == NULL) {
        return WSAEFAULT;
    }
    memset(lpWSAData, 0, sizeof(*lpWSAData));
    lpWSAData->wVersion = WSOCK_VERSION;
    lpWSAData->wHighVersion = WSOCK_VERSION;
    strcpy(lpWSAData->szDescription, WSOCK_DESCRIPTION);
    strcpy(lpWSAData->szSystemStatus, WSOCK_STATUS);
    lpWSAData->iMaxSockets = WSOCK_MAX_SOCKETS;
    lpWSAData->iMaxUdpDg = WSOCK_MAX_UDP_DATAGRAM;
    lpWSAData->lpVendorInfo = NULL;
    if (!bSupported) {
        return WSAVERNOTSUPPORTED;
    }
    if (t_bBlocking) {
        return WSAEINPROGRESS;
    }
    InterlockedIncrement(&g_nStartups);
    return 0;
}

static int WINAPI WsCleanup(void) {
    if (!CheckNotBlocking()) {
        return SOCKET_ERROR;
    }
    // Decrement only a count above 0, so that surplus clean-ups fail
    // instead of driving the count negative. The last clean-up closes the
    // sockets that are still open, as Winsock does.
    LONG nStartups = __atomic_load_n(&g_nStartups, __ATOMIC_SEQ_CST);
    do {
        if (nStartups <= 0) {
            SetLastError(WSANOTINITIALISED);
            return SOCKET_ERROR;
        }
    } while (!__atomic_compare_exchange_n(&g_nStartups, &nStartups,
                                          nStartups - 1, false,
                                          __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
    if (nStartups == 1) {
        PlatformCloseAllSockets();
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Error number: the thread's last error, the cell GetLastError reads
// ---------------------------------------------------------------------------

static int WINAPI WsGetLastError(void) {
    return static_cast<int>(GetLastError());
}

static void WINAPI WsSetLastError(int iError) {
    SetLastError(static_cast<DWORD>(iError));
}

// ---------------------------------------------------------------------------
// Blocking hook and blocking state
// ---------------------------------------------------------------------------

static FARPROC WINAPI WsSetBlockingHook(FARPROC lpBlockFunc) {
    if (!CheckStarted() || !CheckNotBlocking()) {
        return NULL;
    }
    if (lpBlockFunc == NULL) {
        SetLastError(WSAEFAULT);
        return NULL;
    }
    FARPROC pfnPrevious = PlatformGetBlockingHook();
    t_pfnBlockingHook = lpBlockFunc;
    return pfnPrevious;
}

static int WINAPI WsUnhookBlockingHook(void) {
    if (!CheckStarted() || !CheckNotBlocking()) {
        return SOCKET_ERROR;
    }
    t_pfnBlockingHook = NULL;
    return 0;
}

static BOOL WINAPI WsIsBlocking(void) {
    return t_bBlocking;
}

static int WINAPI WsCancelBlockingCall(void) {
    if (!CheckStarted()) {
        return SOCKET_ERROR;
    }
    if (!t_bBlocking) {
        SetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    t_bCanceled = TRUE;
    return 0;
}

// ---------------------------------------------------------------------------
// The module
// ---------------------------------------------------------------------------

// The exports of both modules, made from the list of socket functions: the
// Windows Sockets 1.1 calls of "WSOCK32.DLL", then the name resolution that
// only "WS2_32.DLL" has. The WSAAsyncGet* lookups and WSACancelAsyncRequest
// are not provided (the library never calls them; their entries stay
// unresolved), nor is WSAAccept.
#define WSOCK_EXPORT(trace, module, form, type, name, Word, ...)               \
    SOCKET_IF_##module({#name, PlatformProc(Ws##Word)}, )
static const PLATFORM_EXPORT kExports[] = {
    SOCKET_FUNCTIONS(WSOCK_EXPORT) // both modules
    NAME_FUNCTIONS(WSOCK_EXPORT)   // "WS2_32.DLL" only
};
#undef WSOCK_EXPORT

// Each entry point has the type of its entry in the list. The name
// resolution is left out: its entry points take the platform's ADDRINFOA,
// of the same layout as the list's ADDRESSINFO.
#define WSOCK_TYPE_CHECK(trace, module, form, type, name, Word, ...)           \
    SOCKET_IF_##module(                                                        \
        static_assert(std::is_same<decltype(&Ws##Word),                        \
                                   type(WINAPI *)(__VA_ARGS__)>::value,        \
                      "Ws" #Word " differs from " #name);)
SOCKET_FUNCTIONS(WSOCK_TYPE_CHECK)
#undef WSOCK_TYPE_CHECK

// The exports at the end of the table that "WSOCK32.DLL" lacks.
#define WSOCK_COUNT(trace, module, form, type, name, Word, ...)                \
    SOCKET_IF_##module(+1)
#define WINSOCK2_ONLY_EXPORTS (0 NAME_FUNCTIONS(WSOCK_COUNT))

const PLATFORM_MODULE *PlatformWsockModule(void) {
    static const PLATFORM_MODULE kModule = {
        "WSOCK32.DLL", kExports,
        sizeof(kExports) / sizeof(kExports[0]) - WINSOCK2_ONLY_EXPORTS, NULL,
        0};
    return &kModule;
}

const PLATFORM_MODULE *PlatformWinsock2Module(void) {
    static const PLATFORM_MODULE kModule = {
        "WS2_32.DLL", kExports, sizeof(kExports) / sizeof(kExports[0]), NULL,
        0};
    return &kModule;
}
