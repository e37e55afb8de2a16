// socketlib.cpp - binding the socket library: loading it once per process,
// resolving its functions by name into the socket table, and counting its
// start-ups and clean-ups. The first start-up installs the blocking hook
// that keeps the thread's window messages flowing while a call waits. The
// Winsock 2 name resolution (getaddrinfo) is bound beside the table.
#include "net/socketlib.h"

SOCKETTABLE g_Sockets;
HMODULE g_hSocketLibrary;
static volatile LONG nSocketStartups;

// Resolves an entry of the table by its name from hSource, a module handle
// of the scope.
#define SOCKET_TABLE_RESOLVE(trace, module, form, type, name, Word, ...)       \
    g_Sockets.pfn_##name = BoundFunction<decltype(g_Sockets.pfn_##name)>(      \
        GetProcAddress(hSource, #name));

// Fills the table from the loaded module in table order. WSAAccept is
// taken only from a WS2_32 that the process already loaded, on NT 5 or
// later; it is never loaded for this purpose.
static void ResolveSocketFunctions(HMODULE hModule, DWORD dwPlatformId,
                                   DWORD dwMajorVersion) {
    HMODULE hSource = hModule;
    SOCKET_FUNCTIONS(SOCKET_TABLE_RESOLVE)
    if (dwPlatformId == VER_PLATFORM_WIN32_NT && dwMajorVersion >= 5) {
        hSource = GetModuleHandleA("WS2_32.DLL");
        if (hSource != nullptr) {
            ACCEPT_FUNCTIONS(SOCKET_TABLE_RESOLVE)
        }
    }
}

// The Winsock 2 name resolution: from the socket library itself when it
// exports both calls; else, for the default library, from "WS2_32.DLL",
// the module that holds them beside the Winsock 1.1 one (loaded for them
// and, like every module bound here, never unloaded). A library the caller
// named that lacks them gets neither: its host names go to gethostbyname
// alone, as the library's own sockets expect. Both or neither, from one
// module: a list goes back to the module that made it.
static void ResolveNameFunctions(HMODULE hModule, BOOL bNamedLibrary) {
    HMODULE hSource = hModule;
    if (GetProcAddress(hModule, "getaddrinfo") == nullptr ||
        GetProcAddress(hModule, "freeaddrinfo") == nullptr) {
        if (bNamedLibrary)
            return;
        UINT uPrevMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
        hSource = LoadLibraryA("WS2_32.DLL");
        SetErrorMode(uPrevMode);
        if (hSource == nullptr)
            return;
    }
    NAME_FUNCTIONS(SOCKET_TABLE_RESOLVE)
    if (g_Sockets.pfn_getaddrinfo == nullptr ||
        g_Sockets.pfn_freeaddrinfo == nullptr) {
        g_Sockets.pfn_getaddrinfo = nullptr;
        g_Sockets.pfn_freeaddrinfo = nullptr;
    }
}
#undef SOCKET_TABLE_RESOLVE

BOOL ReadPlatformVersion(LPOSVERSIONINFOA lpVersion) {
    ZeroMemory(lpVersion, sizeof(*lpVersion));
    lpVersion->dwOSVersionInfoSize = sizeof(*lpVersion);
    // Deprecated for applications that want the real Windows version; the
    // platform id and major version it gives are all that is read here.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    BOOL bRead = GetVersionExA(lpVersion);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    if (!bRead) {
        lpVersion->dwPlatformId = 0;
        lpVersion->dwMajorVersion = 0;
    }
    return bRead;
}

INT LoadSocketLibrary(LPCSTR lpszModuleName, WORD wVersionRequested,
                      LPWSADATA lpWSAData) {
    OSVERSIONINFOA osvi;
    ReadPlatformVersion(&osvi);

    if (g_hSocketLibrary == nullptr) {
        UINT uPrevMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
        HMODULE hModule = nullptr;
        if (lpszModuleName != nullptr && lpszModuleName[0] != '\0') {
            hModule = LoadLibraryA(lpszModuleName);
        } else {
            if (LOBYTE(wVersionRequested) > 1)
                hModule = LoadLibraryA("WS2_32.DLL");
            if (hModule == nullptr) {
                hModule = LoadLibraryA("WSOCK32.DLL");
                wVersionRequested = 0x0101;
            }
        }
        SetErrorMode(uPrevMode);
        if (hModule == nullptr)
            return WSASYSNOTREADY;
        ResolveSocketFunctions(hModule, osvi.dwPlatformId, osvi.dwMajorVersion);
        ResolveNameFunctions(hModule, lpszModuleName != nullptr &&
                                          lpszModuleName[0] != '\0');
        g_hSocketLibrary = hModule;
    }

    // A library without WSAStartup cannot be started; refusing here keeps
    // the empty entry from ever being called.
    if (g_Sockets.pfn_WSAStartup == nullptr)
        return WSASYSNOTREADY;

    // Surplus releases may have driven the count below zero; the next
    // start-up brings it back to 1.
    LONG nCount;
    do
        nCount = InterlockedIncrement(&nSocketStartups);
    while (nCount < 1);

    INT nResult = g_Sockets.pfn_WSAStartup(wVersionRequested, lpWSAData);
    if (nResult == 0 && g_Sockets.pfn_WSASetBlockingHook != nullptr &&
        nSocketStartups == 1)
        g_Sockets.pfn_WSASetBlockingHook(reinterpret_cast<FARPROC>(
            reinterpret_cast<void (*)(void)>(BlockingHookProc)));
    return nResult;
}

INT ReleaseSocketLibrary(void) {
    LONG nCount = InterlockedDecrement(&nSocketStartups);
    if (nCount < 0)
        return -1;
    if (nCount == 0 && g_Sockets.pfn_WSAUnhookBlockingHook != nullptr)
        g_Sockets.pfn_WSAUnhookBlockingHook();
    if (g_Sockets.pfn_WSACleanup == nullptr)
        return -1;
    return g_Sockets.pfn_WSACleanup();
}

BOOL CALLBACK BlockingHookProc(void) {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        return FALSE;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return TRUE;
}
