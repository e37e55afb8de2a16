// tracehooks.h - the tables bound from the trace library: its nine
// functions and its 38 hooks on the socket calls. A bound hook receives the
// wrapped call's result followed by its arguments, after the call, and
// returns the result the wrapper hands on. Every entry is empty until the
// first enabling loads the trace library; an entry whose name the library
// does not export stays empty and is never called.
#ifndef SMTPCLIENT_TRACEHOOKS_H
#define SMTPCLIENT_TRACEHOOKS_H

#include "core.h"
#include "net/inet6.h"

// Handed to the trace library once, right after it is loaded: the socket
// library's own error functions, so that a hook can read the error of the
// call it records and leave it as it found it. Either may be empty.
typedef struct TRACESETUP {
    int(WINAPI *lpfnGetLastError)(void);
    void(WINAPI *lpfnSetLastError)(int);
} TRACESETUP, *LPTRACESETUP;

// The trace functions in resolution order: result type, name, parameters.
#define TRACE_FUNCTIONS(X)                                                     \
    X(INT, WSASetupTrace, (const TRACESETUP *))                                \
    X(INT, WSAEnableTrace, (LPCSTR, DWORD))                                    \
    X(INT, WSADisableTrace, (void))                                            \
    X(DWORD, WSAGetTraceUsage, (void))                                         \
    X(BOOL, WSASetTraceFile, (LPCSTR))                                         \
    X(INT, WSAGetTraceFile, (LPSTR, INT))                                      \
    X(DWORD, WSASetTraceFlags, (DWORD))                                        \
    X(DWORD, WSAGetTraceFlags, (void))                                         \
    X(INT, VEZEdireWrite, (DWORD, LPCVOID, INT))

// The hooks in resolution order: result type, the socket function's name,
// parameters (the call's result first, then the call's own parameters; a
// call without a result gives only its parameters).
#define TRACE_HOOKS(X)                                                         \
    X(SOCKET, accept, (SOCKET, SOCKET, struct sockaddr *, int *))              \
    X(int, bind, (int, SOCKET, const struct sockaddr *, int))                  \
    X(int, closesocket, (int, SOCKET))                                         \
    X(int, connect, (int, SOCKET, const struct sockaddr *, int))               \
    X(int, ioctlsocket, (int, SOCKET, LONG, u_long *))                         \
    X(int, getpeername, (int, SOCKET, struct sockaddr *, int *))               \
    X(int, getsockname, (int, SOCKET, struct sockaddr *, int *))               \
    X(int, getsockopt, (int, SOCKET, int, int, char *, int *))                 \
    X(int, listen, (int, SOCKET, int))                                         \
    X(int, recv, (int, SOCKET, char *, int, int))                              \
    X(int, recvfrom,                                                           \
      (int, SOCKET, char *, int, int, struct sockaddr *, int *))               \
    X(int, select,                                                             \
      (int, int, fd_set *, fd_set *, fd_set *, const struct timeval *))        \
    X(int, send, (int, SOCKET, const char *, int, int))                        \
    X(int, sendto,                                                             \
      (int, SOCKET, const char *, int, int, const struct sockaddr *, int))     \
    X(int, setsockopt, (int, SOCKET, int, int, const char *, int))             \
    X(int, shutdown, (int, SOCKET, int))                                       \
    X(SOCKET, socket, (SOCKET, int, int, int))                                 \
    X(struct hostent *, gethostbyaddr,                                         \
      (struct hostent *, const char *, int, int))                              \
    X(struct hostent *, gethostbyname, (struct hostent *, const char *))       \
    X(int, gethostname, (int, char *, int))                                    \
    X(struct servent *, getservbyport, (struct servent *, int, const char *))  \
    X(struct servent *, getservbyname,                                         \
      (struct servent *, const char *, const char *))                          \
    X(struct protoent *, getprotobynumber, (struct protoent *, int))           \
    X(struct protoent *, getprotobyname, (struct protoent *, const char *))    \
    X(BOOL, WSAIsBlocking, (BOOL))                                             \
    X(int, WSAUnhookBlockingHook, (int))                                       \
    X(FARPROC, WSASetBlockingHook, (FARPROC, FARPROC))                         \
    X(int, WSACancelBlockingCall, (int))                                       \
    X(HANDLE, WSAAsyncGetServByName,                                           \
      (HANDLE, HWND, u_int, const char *, const char *, char *, int))          \
    X(HANDLE, WSAAsyncGetServByPort,                                           \
      (HANDLE, HWND, u_int, int, const char *, char *, int))                   \
    X(HANDLE, WSAAsyncGetProtoByName,                                          \
      (HANDLE, HWND, u_int, const char *, char *, int))                        \
    X(HANDLE, WSAAsyncGetProtoByNumber,                                        \
      (HANDLE, HWND, u_int, int, char *, int))                                 \
    X(HANDLE, WSAAsyncGetHostByName,                                           \
      (HANDLE, HWND, u_int, const char *, char *, int))                        \
    X(HANDLE, WSAAsyncGetHostByAddr,                                           \
      (HANDLE, HWND, u_int, const char *, int, int, char *, int))              \
    X(int, WSACancelAsyncRequest, (int, HANDLE))                               \
    X(int, WSAAsyncSelect, (int, SOCKET, HWND, u_int, LONG))                   \
    X(int, getaddrinfo,                                                        \
      (int, const char *, const char *, const ADDRESSINFO *, ADDRESSINFO **))  \
    X(void, freeaddrinfo, (ADDRESSINFO *))

#define TRACE_FUNCTION_ENTRY(type, name, args) type(WINAPI *pfn_##name) args;
typedef struct TRACEFUNCTIONS {
    TRACE_FUNCTIONS(TRACE_FUNCTION_ENTRY)
} TRACEFUNCTIONS;
#undef TRACE_FUNCTION_ENTRY

#define TRACE_HOOK_ENTRY(type, name, args) type(WINAPI *pfn_TX_##name) args;
typedef struct TRACEHOOKS {
    TRACE_HOOKS(TRACE_HOOK_ENTRY)
} TRACEHOOKS;
#undef TRACE_HOOK_ENTRY

// Zero at load; filled once by the first enabling that loads the trace
// library, and never cleared: the library is never unloaded.
extern HMODULE volatile g_hTraceLibrary;
extern TRACEFUNCTIONS g_TraceFunctions;
extern TRACEHOOKS g_TraceHooks;
// Enablings not yet released; changed only by atomic operations.
extern volatile LONG g_nTraceUsers;

#endif
