/*
 * socketfunctions.h - the functions of the socket library, listed once: the
 * library's socket table, its trace hooks, the trace library's hooks, the
 * export tables of the Linux socket modules and their tests are all made
 * from these lists. Only the Winsock 1.1 types are needed (and the
 * getaddrinfo entry below, which <winsock.h> lacks), so the core, the
 * platform layer, the trace library and the tests can all include it.
 * C-compatible.
 *
 * Each entry is
 *
 *     X(trace, module, form, result, name, Word, parameter types...)
 *
 *   trace   TRACED: the library hands the call to the trace hook
 *           TX_<name> after it returned; UNTRACED: no hook.
 *   module  WSOCK: the Linux socket module exports the call (its entry
 *           point is Ws<Word>); NO_WSOCK: it does not, and the entry stays
 *           unresolved there.
 *   form    ARGS: a result and parameters; NO_ARGS: a result and no
 *           parameters (the types are "void"); NO_RESULT: parameters and
 *           no result (the result type is "void"). The form decides the
 *           parameters of the trace hook: the call's result first, then
 *           the call's own (SOCKET_HOOK_PARAMS).
 *   result  the result type.
 *   name    the exported name, as the socket library spells it.
 *   Word    the name as one word in mixed case, without "WSA", as the
 *           functions that stand for the call carry it after their prefix
 *           (the core's SockSend, the module's WsSend). WSAAccept keeps
 *           "Wsa" apart from accept.
 *   ...     the parameter types, as a call's parameter list: (__VA_ARGS__).
 *
 * SOCKET_IF_<trace>(...) and SOCKET_IF_<module>(...) keep their arguments
 * for an entry with that column and drop them otherwise.
 */
#ifndef SMTPCLIENT_SOCKETFUNCTIONS_H
#define SMTPCLIENT_SOCKETFUNCTIONS_H

#include <winsock.h>

#include <stddef.h>

/* One entry of a getaddrinfo result, and the hints of the call: the layout
   of Winsock 2's ADDRINFOA (<ws2def.h>), which the Winsock 1.1 header does
   not declare. */
typedef struct ADDRESSINFO {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char *ai_canonname;
    struct sockaddr *ai_addr;
    struct ADDRESSINFO *ai_next;
} ADDRESSINFO;

/* The Windows Sockets 1.1 functions, in the order of the socket table. */
#define SOCKET_FUNCTIONS(X)                                                    \
    X(TRACED, WSOCK, ARGS, SOCKET, accept, Accept, SOCKET, struct sockaddr *,  \
      int *)                                                                   \
    X(TRACED, WSOCK, ARGS, int, bind, Bind, SOCKET, const struct sockaddr *,   \
      int)                                                                     \
    X(TRACED, WSOCK, ARGS, int, closesocket, CloseSocket, SOCKET)              \
    X(TRACED, WSOCK, ARGS, int, connect, Connect, SOCKET,                      \
      const struct sockaddr *, int)                                            \
    X(TRACED, WSOCK, ARGS, int, ioctlsocket, IoctlSocket, SOCKET, LONG,        \
      u_long *)                                                                \
    X(TRACED, WSOCK, ARGS, int, getpeername, GetPeerName, SOCKET,              \
      struct sockaddr *, int *)                                                \
    X(TRACED, WSOCK, ARGS, int, getsockname, GetSockName, SOCKET,              \
      struct sockaddr *, int *)                                                \
    X(TRACED, WSOCK, ARGS, int, getsockopt, GetSockOpt, SOCKET, int, int,      \
      char *, int *)                                                           \
    X(UNTRACED, WSOCK, ARGS, u_long, htonl, Htonl, u_long)                     \
    X(UNTRACED, WSOCK, ARGS, u_short, htons, Htons, u_short)                   \
    X(UNTRACED, WSOCK, ARGS, u_long, inet_addr, InetAddr, const char *)        \
    X(UNTRACED, WSOCK, ARGS, char *, inet_ntoa, InetNtoa, struct in_addr)      \
    X(TRACED, WSOCK, ARGS, int, listen, Listen, SOCKET, int)                   \
    X(UNTRACED, WSOCK, ARGS, u_long, ntohl, Ntohl, u_long)                     \
    X(UNTRACED, WSOCK, ARGS, u_short, ntohs, Ntohs, u_short)                   \
    X(TRACED, WSOCK, ARGS, int, recv, Recv, SOCKET, char *, int, int)          \
    X(TRACED, WSOCK, ARGS, int, recvfrom, RecvFrom, SOCKET, char *, int, int,  \
      struct sockaddr *, int *)                                                \
    X(TRACED, WSOCK, ARGS, int, select, Select, int, fd_set *, fd_set *,       \
      fd_set *, const struct timeval *)                                        \
    X(TRACED, WSOCK, ARGS, int, send, Send, SOCKET, const char *, int, int)    \
    X(TRACED, WSOCK, ARGS, int, sendto, SendTo, SOCKET, const char *, int,     \
      int, const struct sockaddr *, int)                                       \
    X(TRACED, WSOCK, ARGS, int, setsockopt, SetSockOpt, SOCKET, int, int,      \
      const char *, int)                                                       \
    X(TRACED, WSOCK, ARGS, int, shutdown, Shutdown, SOCKET, int)               \
    X(TRACED, WSOCK, ARGS, SOCKET, socket, Socket, int, int, int)              \
    X(TRACED, WSOCK, ARGS, struct hostent *, gethostbyaddr, GetHostByAddr,     \
      const char *, int, int)                                                  \
    X(TRACED, WSOCK, ARGS, struct hostent *, gethostbyname, GetHostByName,     \
      const char *)                                                            \
    X(TRACED, WSOCK, ARGS, int, gethostname, GetHostName, char *, int)         \
    X(TRACED, WSOCK, ARGS, struct servent *, getservbyport, GetServByPort,     \
      int, const char *)                                                       \
    X(TRACED, WSOCK, ARGS, struct servent *, getservbyname, GetServByName,     \
      const char *, const char *)                                              \
    X(TRACED, WSOCK, ARGS, struct protoent *, getprotobynumber,                \
      GetProtoByNumber, int)                                                   \
    X(TRACED, WSOCK, ARGS, struct protoent *, getprotobyname, GetProtoByName,  \
      const char *)                                                            \
    X(UNTRACED, WSOCK, ARGS, int, WSAStartup, Startup, WORD, LPWSADATA)        \
    X(UNTRACED, WSOCK, NO_ARGS, int, WSACleanup, Cleanup, void)                \
    X(UNTRACED, WSOCK, NO_RESULT, void, WSASetLastError, SetLastError, int)    \
    X(UNTRACED, WSOCK, NO_ARGS, int, WSAGetLastError, GetLastError, void)      \
    X(TRACED, WSOCK, NO_ARGS, BOOL, WSAIsBlocking, IsBlocking, void)           \
    X(TRACED, WSOCK, NO_ARGS, int, WSAUnhookBlockingHook, UnhookBlockingHook,  \
      void)                                                                    \
    X(TRACED, WSOCK, ARGS, FARPROC, WSASetBlockingHook, SetBlockingHook,       \
      FARPROC)                                                                 \
    X(TRACED, WSOCK, NO_ARGS, int, WSACancelBlockingCall, CancelBlockingCall,  \
      void)                                                                    \
    X(TRACED, NO_WSOCK, ARGS, HANDLE, WSAAsyncGetServByName,                   \
      AsyncGetServByName, HWND, u_int, const char *, const char *, char *,     \
      int)                                                                     \
    X(TRACED, NO_WSOCK, ARGS, HANDLE, WSAAsyncGetServByPort,                   \
      AsyncGetServByPort, HWND, u_int, int, const char *, char *, int)         \
    X(TRACED, NO_WSOCK, ARGS, HANDLE, WSAAsyncGetProtoByName,                  \
      AsyncGetProtoByName, HWND, u_int, const char *, char *, int)             \
    X(TRACED, NO_WSOCK, ARGS, HANDLE, WSAAsyncGetProtoByNumber,                \
      AsyncGetProtoByNumber, HWND, u_int, int, char *, int)                    \
    X(TRACED, NO_WSOCK, ARGS, HANDLE, WSAAsyncGetHostByName,                   \
      AsyncGetHostByName, HWND, u_int, const char *, char *, int)              \
    X(TRACED, NO_WSOCK, ARGS, HANDLE, WSAAsyncGetHostByAddr,                   \
      AsyncGetHostByAddr, HWND, u_int, const char *, int, int, char *, int)    \
    X(TRACED, NO_WSOCK, ARGS, int, WSACancelAsyncRequest, CancelAsyncRequest,  \
      HANDLE)                                                                  \
    X(TRACED, WSOCK, ARGS, int, WSAAsyncSelect, AsyncSelect, SOCKET, HWND,     \
      u_int, LONG)

/* WSAAccept, after the table above: taken only from a "WS2_32.DLL" that the
   process already loaded, on NT 5 or later, and never loaded for it (see
   ResolveSocketFunctions in socketlib.cpp). */
#define ACCEPT_FUNCTIONS(X)                                                    \
    X(UNTRACED, NO_WSOCK, ARGS, SOCKET, WSAAccept, WsaAccept, SOCKET,          \
      struct sockaddr *, LPINT, LPVOID, DWORD_PTR)

/* The Winsock 2 name resolution, after WSAAccept: the addresses of both
   families for a host name. Both come from one module, or neither (see
   ResolveNameFunctions in socketlib.cpp): a list is given back to the
   module that made it. Of the Linux modules only "WS2_32.DLL" has them. */
#define NAME_FUNCTIONS(X)                                                      \
    X(TRACED, WSOCK, ARGS, int, getaddrinfo, GetAddrInfo, const char *,        \
      const char *, const ADDRESSINFO *, ADDRESSINFO **)                       \
    X(TRACED, WSOCK, NO_RESULT, void, freeaddrinfo, FreeAddrInfo, ADDRESSINFO *)

/* Every entry of the socket table, in table order. */
#define SOCKET_TABLE_FUNCTIONS(X)                                              \
    SOCKET_FUNCTIONS(X) ACCEPT_FUNCTIONS(X) NAME_FUNCTIONS(X)

#define SOCKET_IF_TRACED(...) __VA_ARGS__
#define SOCKET_IF_UNTRACED(...)
#define SOCKET_IF_WSOCK(...) __VA_ARGS__
#define SOCKET_IF_NO_WSOCK(...)

/* The parameter list of an entry's trace hook: the call's result, then its
   parameters. */
#define SOCKET_HOOK_PARAMS(form, result, ...)                                  \
    SOCKET_HOOK_PARAMS_##form(result, __VA_ARGS__)
#define SOCKET_HOOK_PARAMS_ARGS(result, ...) (result, __VA_ARGS__)
#define SOCKET_HOOK_PARAMS_NO_ARGS(result, ...) (result)
#define SOCKET_HOOK_PARAMS_NO_RESULT(result, ...) (__VA_ARGS__)

#endif
