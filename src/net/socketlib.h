// socketlib.h - the socket library bound by name at run time: its function
// table, start-up and clean-up counting, and the blocking hook.
#ifndef SMTPCLIENT_SOCKETLIB_H
#define SMTPCLIENT_SOCKETLIB_H

#include "core.h"
#include "net/inet6.h"

// Each entry: result type, name, parameters, in table order. WSAAccept, the
// last entry, comes from another module under its own rule.
#define SOCKET_FUNCTIONS(X)                                                    \
    X(SOCKET, accept, (SOCKET, struct sockaddr *, int *))                      \
    X(int, bind, (SOCKET, const struct sockaddr *, int))                       \
    X(int, closesocket, (SOCKET))                                              \
    X(int, connect, (SOCKET, const struct sockaddr *, int))                    \
    X(int, ioctlsocket, (SOCKET, LONG, u_long *))                              \
    X(int, getpeername, (SOCKET, struct sockaddr *, int *))                    \
    X(int, getsockname, (SOCKET, struct sockaddr *, int *))                    \
    X(int, getsockopt, (SOCKET, int, int, char *, int *))                      \
    X(u_long, htonl, (u_long))                                                 \
    X(u_short, htons, (u_short))                                               \
    X(u_long, inet_addr, (const char *))                                       \
    X(char *, inet_ntoa, (struct in_addr))                                     \
    X(int, listen, (SOCKET, int))                                              \
    X(u_long, ntohl, (u_long))                                                 \
    X(u_short, ntohs, (u_short))                                               \
    X(int, recv, (SOCKET, char *, int, int))                                   \
    X(int, recvfrom, (SOCKET, char *, int, int, struct sockaddr *, int *))     \
    X(int, select,                                                             \
      (int, fd_set *, fd_set *, fd_set *, const struct timeval *))             \
    X(int, send, (SOCKET, const char *, int, int))                             \
    X(int, sendto,                                                             \
      (SOCKET, const char *, int, int, const struct sockaddr *, int))          \
    X(int, setsockopt, (SOCKET, int, int, const char *, int))                  \
    X(int, shutdown, (SOCKET, int))                                            \
    X(SOCKET, socket, (int, int, int))                                         \
    X(struct hostent *, gethostbyaddr, (const char *, int, int))               \
    X(struct hostent *, gethostbyname, (const char *))                         \
    X(int, gethostname, (char *, int))                                         \
    X(struct servent *, getservbyport, (int, const char *))                    \
    X(struct servent *, getservbyname, (const char *, const char *))           \
    X(struct protoent *, getprotobynumber, (int))                              \
    X(struct protoent *, getprotobyname, (const char *))                       \
    X(int, WSAStartup, (WORD, LPWSADATA))                                      \
    X(int, WSACleanup, (void))                                                 \
    X(void, WSASetLastError, (int))                                            \
    X(int, WSAGetLastError, (void))                                            \
    X(BOOL, WSAIsBlocking, (void))                                             \
    X(int, WSAUnhookBlockingHook, (void))                                      \
    X(FARPROC, WSASetBlockingHook, (FARPROC))                                  \
    X(int, WSACancelBlockingCall, (void))                                      \
    X(HANDLE, WSAAsyncGetServByName,                                           \
      (HWND, u_int, const char *, const char *, char *, int))                  \
    X(HANDLE, WSAAsyncGetServByPort,                                           \
      (HWND, u_int, int, const char *, char *, int))                           \
    X(HANDLE, WSAAsyncGetProtoByName,                                          \
      (HWND, u_int, const char *, char *, int))                                \
    X(HANDLE, WSAAsyncGetProtoByNumber, (HWND, u_int, int, char *, int))       \
    X(HANDLE, WSAAsyncGetHostByName, (HWND, u_int, const char *, char *, int)) \
    X(HANDLE, WSAAsyncGetHostByAddr,                                           \
      (HWND, u_int, const char *, int, int, char *, int))                      \
    X(int, WSACancelAsyncRequest, (HANDLE))                                    \
    X(int, WSAAsyncSelect, (SOCKET, HWND, u_int, LONG))

// The Winsock 2 name resolution, after the table above: the addresses of
// both families for a host name. Both come from one module, or neither
// (see ResolveNameFunctions in socketlib.cpp): a list is given back to the
// module that made it.
#define NAME_FUNCTIONS(X)                                                      \
    X(int, getaddrinfo,                                                        \
      (const char *, const char *, const ADDRESSINFO *, ADDRESSINFO **))       \
    X(void, freeaddrinfo, (ADDRESSINFO *))

// One typed pointer per socket function; null = not resolved.
#define SOCKET_TABLE_ENTRY(type, name, args) type(WINAPI *pfn_##name) args;
typedef struct SOCKETTABLE {
    SOCKET_FUNCTIONS(SOCKET_TABLE_ENTRY)
    SOCKET(WINAPI *pfn_WSAAccept)
    (SOCKET, struct sockaddr *, LPINT, LPVOID, DWORD_PTR);
    NAME_FUNCTIONS(SOCKET_TABLE_ENTRY)
} SOCKETTABLE;

// Converts a run-time bound address to the typed pointer of its entry.
// Going through a pointer to a function without parameters keeps the
// compiler's cast check quiet for this one deliberate conversion.
template <typename T> inline T BoundFunction(FARPROC pfn) {
    return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(pfn));
}
#undef SOCKET_TABLE_ENTRY

extern SOCKETTABLE g_Sockets;
extern HMODULE g_hSocketLibrary;

// The platform's version record; FALSE (and a zeroed platform id and
// version) when it cannot be read.
BOOL ReadPlatformVersion(LPOSVERSIONINFOA lpVersion);

INT LoadSocketLibrary(LPCSTR lpszModuleName, WORD wVersionRequested,
                      LPWSADATA lpWSAData);
INT ReleaseSocketLibrary(void);
BOOL CALLBACK BlockingHookProc(void);

#endif
