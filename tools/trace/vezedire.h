/*
 * vezedire.h - the interface of the socket trace library: VEZEDIRE.DLL on
 * Windows, libvezedire.so on Linux.
 *
 * A program (the smtpclient library) loads the trace library by name, hands
 * it the socket library's error functions with WSASetupTrace, switches
 * tracing on and off with WSAEnableTrace and WSADisableTrace, and passes
 * every socket call it makes to the matching TX_ hook after the call. Each
 * hook receives the call's result followed by the call's arguments,
 * records the call while tracing is on, and returns the result it received,
 * leaving the socket library's last error as the call set it. VEZEdireWrite
 * records the program's own lines and dumps. The format of the trace is
 * described in README.md beside this file.
 *
 * Only types are needed here: on Windows they come from the system's
 * <winsock.h>, on Linux from the smtpclient platform layer's <winsock.h>.
 * The library calls no socket function itself.
 */
#ifndef VEZEDIRE_H
#define VEZEDIRE_H

#include <winsock.h>

#include <stddef.h>

#if defined(_WIN32)
#define VEZEDIRE_EXPORT
#else
#define VEZEDIRE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Trace flags of WSAEnableTrace, WSASetTraceFlags and VEZEdireWrite. */
#define TRACE_DEFAULT 0x00000000
#define TRACE_INFO 0x00000000
#define TRACE_ERROR 0x00000001
#define TRACE_WARNING 0x00000002
#define TRACE_HEXDUMP 0x00000004

/* Winsock 2's IPv6 address family (AF_INET6), its socket address
   (SOCKADDR_IN6, 28 bytes) and an entry of a getaddrinfo list (ADDRINFOA),
   in their Windows layouts: declared here so that this header needs no
   more than <winsock.h>, which has none of them. */
#define TRACE_AF_INET6 23

typedef struct TRACESOCKADDRIN6 {
    short sin6_family;
    u_short sin6_port;
    u_long sin6_flowinfo;
    u_char sin6_addr[16];
    u_long sin6_scope_id;
} TRACESOCKADDRIN6;

typedef struct TRACEADDRINFO {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char *ai_canonname;
    struct sockaddr *ai_addr;
    struct TRACEADDRINFO *ai_next;
} TRACEADDRINFO;

/* The socket library's error functions; either may be null. */
typedef struct TRACESETUP {
    int(WINAPI *lpfnGetLastError)(void);
    void(WINAPI *lpfnSetLastError)(int);
} TRACESETUP, *LPTRACESETUP;

/* Remembers the error functions; TRUE. A null record forgets them. */
VEZEDIRE_EXPORT INT WINAPI WSASetupTrace(const TRACESETUP *lpSetup);
/* Opens the trace file (null or empty: the file in use, else the one last
   set, else the default) and counts one enabling; the flags replace the
   current ones. TRUE, or FALSE when the file cannot be opened (the
   system's last error then says why; otherwise the trace functions leave
   it as they found it). */
VEZEDIRE_EXPORT INT WINAPI WSAEnableTrace(LPCSTR lpszTraceFile,
                                          DWORD dwTraceFlags);
/* Releases one enabling; the last closes the file. TRUE, or FALSE when
   none was outstanding. */
VEZEDIRE_EXPORT INT WINAPI WSADisableTrace(void);
/* Enablings outstanding. */
VEZEDIRE_EXPORT DWORD WINAPI WSAGetTraceUsage(void);
/* Names the trace file (null: the default); while tracing is on the trace
   moves to it at once. FALSE when it cannot be opened or is too long. */
VEZEDIRE_EXPORT BOOL WINAPI WSASetTraceFile(LPCSTR lpszTraceFile);
/* Copies the trace file's name; its length, or 0 when cchTraceFile is too
   small. */
VEZEDIRE_EXPORT INT WINAPI WSAGetTraceFile(LPSTR lpszTraceFile,
                                           INT cchTraceFile);
/* Replaces the trace flags; returns the previous ones. */
VEZEDIRE_EXPORT DWORD WINAPI WSASetTraceFlags(DWORD dwTraceFlags);
VEZEDIRE_EXPORT DWORD WINAPI WSAGetTraceFlags(void);
/* Records the program's own bytes: cbBuffer 0 means lpBuffer holds a
   terminated text line; with TRACE_HEXDUMP the bytes are dumped (when the
   trace's flags ask for dumps), without it they are written as text.
   TRUE when something was recorded. */
VEZEDIRE_EXPORT INT WINAPI VEZEdireWrite(DWORD dwTraceFlags, LPCVOID lpBuffer,
                                         INT cbBuffer);

/* The hooks: the call's result, then the call's arguments. */
VEZEDIRE_EXPORT SOCKET WINAPI TX_accept(SOCKET nResult, SOCKET s,
                                        struct sockaddr *addr, int *addrlen);
VEZEDIRE_EXPORT int WINAPI TX_bind(int nResult, SOCKET s,
                                   const struct sockaddr *name, int namelen);
VEZEDIRE_EXPORT int WINAPI TX_closesocket(int nResult, SOCKET s);
VEZEDIRE_EXPORT int WINAPI TX_connect(int nResult, SOCKET s,
                                      const struct sockaddr *name, int namelen);
VEZEDIRE_EXPORT int WINAPI TX_ioctlsocket(int nResult, SOCKET s, LONG cmd,
                                          u_long *argp);
VEZEDIRE_EXPORT int WINAPI TX_getpeername(int nResult, SOCKET s,
                                          struct sockaddr *name, int *namelen);
VEZEDIRE_EXPORT int WINAPI TX_getsockname(int nResult, SOCKET s,
                                          struct sockaddr *name, int *namelen);
VEZEDIRE_EXPORT int WINAPI TX_getsockopt(int nResult, SOCKET s, int level,
                                         int optname, char *optval,
                                         int *optlen);
VEZEDIRE_EXPORT int WINAPI TX_listen(int nResult, SOCKET s, int backlog);
VEZEDIRE_EXPORT int WINAPI TX_recv(int nResult, SOCKET s, char *buf, int len,
                                   int flags);
VEZEDIRE_EXPORT int WINAPI TX_recvfrom(int nResult, SOCKET s, char *buf,
                                       int len, int flags,
                                       struct sockaddr *from, int *fromlen);
VEZEDIRE_EXPORT int WINAPI TX_select(int nResult, int nfds, fd_set *readfds,
                                     fd_set *writefds, fd_set *exceptfds,
                                     const struct timeval *timeout);
VEZEDIRE_EXPORT int WINAPI TX_send(int nResult, SOCKET s, const char *buf,
                                   int len, int flags);
VEZEDIRE_EXPORT int WINAPI TX_sendto(int nResult, SOCKET s, const char *buf,
                                     int len, int flags,
                                     const struct sockaddr *to, int tolen);
VEZEDIRE_EXPORT int WINAPI TX_setsockopt(int nResult, SOCKET s, int level,
                                         int optname, const char *optval,
                                         int optlen);
VEZEDIRE_EXPORT int WINAPI TX_shutdown(int nResult, SOCKET s, int how);
VEZEDIRE_EXPORT SOCKET WINAPI TX_socket(SOCKET nResult, int af, int type,
                                        int protocol);
VEZEDIRE_EXPORT struct hostent *WINAPI
TX_gethostbyaddr(struct hostent *lpResult, const char *addr, int len, int type);
VEZEDIRE_EXPORT struct hostent *WINAPI
TX_gethostbyname(struct hostent *lpResult, const char *name);
VEZEDIRE_EXPORT int WINAPI TX_gethostname(int nResult, char *name, int namelen);
VEZEDIRE_EXPORT struct servent *WINAPI
TX_getservbyport(struct servent *lpResult, int port, const char *proto);
VEZEDIRE_EXPORT struct servent *WINAPI
TX_getservbyname(struct servent *lpResult, const char *name, const char *proto);
VEZEDIRE_EXPORT struct protoent *WINAPI
TX_getprotobynumber(struct protoent *lpResult, int number);
VEZEDIRE_EXPORT struct protoent *WINAPI
TX_getprotobyname(struct protoent *lpResult, const char *name);
VEZEDIRE_EXPORT BOOL WINAPI TX_WSAIsBlocking(BOOL bResult);
VEZEDIRE_EXPORT int WINAPI TX_WSAUnhookBlockingHook(int nResult);
VEZEDIRE_EXPORT FARPROC WINAPI TX_WSASetBlockingHook(FARPROC lpfnResult,
                                                     FARPROC lpBlockFunc);
VEZEDIRE_EXPORT int WINAPI TX_WSACancelBlockingCall(int nResult);
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetServByName(HANDLE hResult,
                                                       HWND hWnd, u_int wMsg,
                                                       const char *name,
                                                       const char *proto,
                                                       char *buf, int buflen);
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetServByPort(HANDLE hResult,
                                                       HWND hWnd, u_int wMsg,
                                                       int port,
                                                       const char *proto,
                                                       char *buf, int buflen);
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetProtoByName(HANDLE hResult,
                                                        HWND hWnd, u_int wMsg,
                                                        const char *name,
                                                        char *buf, int buflen);
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetProtoByNumber(HANDLE hResult,
                                                          HWND hWnd, u_int wMsg,
                                                          int number, char *buf,
                                                          int buflen);
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetHostByName(HANDLE hResult,
                                                       HWND hWnd, u_int wMsg,
                                                       const char *name,
                                                       char *buf, int buflen);
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetHostByAddr(HANDLE hResult,
                                                       HWND hWnd, u_int wMsg,
                                                       const char *addr,
                                                       int len, int type,
                                                       char *buf, int buflen);
VEZEDIRE_EXPORT int WINAPI TX_WSACancelAsyncRequest(int nResult,
                                                    HANDLE hAsyncTaskHandle);
VEZEDIRE_EXPORT int WINAPI TX_WSAAsyncSelect(int nResult, SOCKET s, HWND hWnd,
                                             u_int wMsg, LONG lEvent);
/* The Winsock 2 name resolution. freeaddrinfo has no result; its hook
   receives the list after the call freed it, so only its address. */
VEZEDIRE_EXPORT int WINAPI TX_getaddrinfo(int nResult, const char *node,
                                          const char *service,
                                          const TRACEADDRINFO *hints,
                                          TRACEADDRINFO **res);
VEZEDIRE_EXPORT void WINAPI TX_freeaddrinfo(TRACEADDRINFO *ai);

#ifdef __cplusplus
}
#endif

#endif
