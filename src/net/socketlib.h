// socketlib.h - the socket library bound by name at run time: its function
// table, start-up and clean-up counting, and the blocking hook.
#ifndef SMTPCLIENT_SOCKETLIB_H
#define SMTPCLIENT_SOCKETLIB_H

#include "core.h"
#include "net/socketfunctions.h"

// One typed pointer per socket function, in table order; null = not
// resolved.
#define SOCKET_TABLE_ENTRY(trace, module, form, type, name, Word, ...)         \
    type(WINAPI *pfn_##name)(__VA_ARGS__);
typedef struct SOCKETTABLE {
    SOCKET_TABLE_FUNCTIONS(SOCKET_TABLE_ENTRY)
} SOCKETTABLE;
#undef SOCKET_TABLE_ENTRY

// Converts a run-time bound address to the typed pointer of its entry.
// Going through a pointer to a function without parameters keeps the
// compiler's cast check quiet for this one deliberate conversion.
template <typename T> inline T BoundFunction(FARPROC pfn) {
    return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(pfn));
}

// All null until LoadSocketLibrary fills it, and left filled by ReleaseSocketLibrary, so a
// non-null entry does not mean that the library is currently started.
extern SOCKETTABLE g_Sockets;
// Set only after g_Sockets is filled, and not reset on release. While it is set, LoadSocketLibrary
// skips loading and ignores the module name it is given; EnableTrace refuses to work while it is
// null.
extern HMODULE g_hSocketLibrary;

// The platform's version record; FALSE (and a zeroed platform id and
// version) when it cannot be read.
BOOL ReadPlatformVersion(LPOSVERSIONINFOA lpVersion);

// Returns 0, WSAStartup's error, or WSASYSNOTREADY when no module loads or it lacks WSAStartup;
// that last result leaves the start-up count untouched. With a null or empty name the low byte of
// the version picks the module: 0x0202 tries WS2_32 first and falls back to WSOCK32 with version
// 0x0101, while 0x0101 goes straight to WSOCK32.
INT LoadSocketLibrary(LPCSTR lpszModuleName, WORD wVersionRequested,
                      LPWSADATA lpWSAData);
// Balances one counted start-up. With two outstanding, the first call only runs WSACleanup; the
// second brings the count to 0 and removes the blocking hook first, while the library is still
// started. A surplus call returns -1 without reaching WSACleanup.
INT ReleaseSocketLibrary(void);
// Handles at most one message per call and returns TRUE if it did, so the socket library calls
// again until the queue is empty. Dispatching can run the application's window procedures in the
// middle of a blocking socket call.
BOOL CALLBACK BlockingHookProc(void);

#endif
