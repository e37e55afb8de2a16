// tracehooks.h - the trace library's hooks on the socket calls. A bound hook
// receives the wrapped call's result followed by its arguments, after the
// call, and returns the result the wrapper hands on. Entries are empty
// until tracing is enabled.
#ifndef SMTPCLIENT_TRACEHOOKS_H
#define SMTPCLIENT_TRACEHOOKS_H

#include "core.h"

typedef struct TRACEHOOKS {
    SOCKET(WINAPI *pfn_TX_socket)(SOCKET, int, int, int);
    int(WINAPI *pfn_TX_connect)(int, SOCKET, const struct sockaddr *, int);
    int(WINAPI *pfn_TX_getsockname)(int, SOCKET, struct sockaddr *, int *);
    int(WINAPI *pfn_TX_select)(int, int, fd_set *, fd_set *, fd_set *,
                               const struct timeval *);
    int(WINAPI *pfn_TX_recv)(int, SOCKET, char *, int, int);
    int(WINAPI *pfn_TX_send)(int, SOCKET, const char *, int, int);
    int(WINAPI *pfn_TX_closesocket)(int, SOCKET);
    struct hostent *(WINAPI *pfn_TX_gethostbyname)(struct hostent *,
                                                   const char *);
    struct hostent *(WINAPI *pfn_TX_gethostbyaddr)(struct hostent *,
                                                   const char *, int, int);
    int(WINAPI *pfn_TX_WSAAsyncSelect)(int, SOCKET, HWND, u_int, LONG);
    BOOL(WINAPI *pfn_TX_WSAIsBlocking)(BOOL);
    int(WINAPI *pfn_TX_WSACancelBlockingCall)(int);
} TRACEHOOKS;

extern TRACEHOOKS g_TraceHooks;

#endif
