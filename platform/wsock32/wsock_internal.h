// wsock_internal.h - what the socket module's files share: the socket
// record, the start-up state, the calling thread's blocking hook, the
// per-thread state of a blocking call, the calls between the socket calls
// and the notifications, and the entry points that the export table
// (wsock32.cpp) lists from the other files of the module.
//
// A blocking socket call of the module (wsock_socket.cpp has the wait)
// runs like this:
//
//     PlatformEnterBlockingCall();
//     while (the operation is not complete) {
//         if (PlatformIsBlockingCallCanceled()) -> fail with WSAEINTR
//         poll the socket and the thread's queue descriptor a short while;
//         while (PlatformRunBlockingHook()) {}
//     }
//     PlatformLeaveBlockingCall();
//
// so that WSAIsBlocking reports it and WSACancelBlockingCall, called from
// inside the hook on the same thread, ends it.
#ifndef SMTPCLIENT_PLATFORM_WSOCK_INTERNAL_H
#define SMTPCLIENT_PLATFORM_WSOCK_INTERNAL_H

#include <windows.h>
#include <winsock.h>
#include <ws2tcpip.h>

#include "sockbackend.h"

// The module's record of one socket, indexed by its descriptor
// (wsock_socket.cpp keeps the table). The WSAAsyncSelect fields below
// hWnd are wsock_async.cpp's and change only under its lock.
struct SOCKET_RECORD {
    LONG bInUse;          // set last when made, cleared first when closed
    DWORD dwGeneration;   // tells a reused descriptor from an earlier one
    int nKind;            // POSIX_KIND_STREAM or POSIX_KIND_DGRAM
    int nFamily;          // POSIX_FAMILY_IPV4 or POSIX_FAMILY_IPV6
    BOOL bNonBlocking;    // FIONBIO 1 (or WSAAsyncSelect) was set
    BOOL bConnectPending; // a non-blocking connect not yet seen to end
    int nConnectError;    // how the last non-blocking connect failed; 0 none
    BOOL bListening;      // listen succeeded
    BOOL bConnected;      // the connection was seen established
    // WSAAsyncSelect state: the notification window, its message and the
    // event mask (no notifications while lEvent is 0).
    HWND hWnd;
    UINT wMsg;
    LONG lEvent;
    DWORD dwAsyncThread; // the window's thread, whose queue watches it
    BOOL bListed;        // on the list of sockets with notifications
    SOCKET sPrevAsync;   // neighbours on that list; INVALID_SOCKET: none
    SOCKET sNextAsync;
    LONG lEnabled;       // FD_READ, FD_WRITE, FD_ACCEPT allowed now
    BOOL bConnectOwed;   // FD_CONNECT is due when the connect ends
    BOOL bEndSeen;       // the stream ended or failed: nothing more to read
    BOOL bCloseReported; // FD_CLOSE was posted
    BOOL bQuiet;         // poll reports only what no notification means
    int nWatched;        // PLATFORM_WATCH_* events the queue watches now
};

// The record of a SOCKET made by this module, else NULL.
SOCKET_RECORD *PlatformFindSocket(SOCKET s);

// How a connect that poll reported on ended: 0 when established, else the
// Winsock error.
int PlatformReadConnectResult(SOCKET s, const POSIX_POLL_ENTRY *lpEntry);

// ---------------------------------------------------------------------------
// Notifications (wsock_async.cpp), called by the socket calls
// ---------------------------------------------------------------------------

// The socket is being closed: its notifications stop and its queue lets
// go of it.
void PlatformAsyncForget(SOCKET s, SOCKET_RECORD *lpRecord);

// A call that re-enables notifications ran on the socket: recv (FD_READ),
// a send that would block (FD_WRITE), accept (FD_ACCEPT). Does nothing on
// a socket without notifications.
void PlatformAsyncReenable(SOCKET s, SOCKET_RECORD *lpRecord, LONG lEvents);

// connect started a connection (pending, or made at once): FD_CONNECT is
// due when it ends.
void PlatformAsyncConnectStarted(SOCKET s, SOCKET_RECORD *lpRecord);

// An accepted socket takes the listening socket's notifications.
void PlatformAsyncInherit(SOCKET s, SOCKET_RECORD *lpAccepted,
                          const SOCKET_RECORD *lpListener);

int WINAPI WsAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, LONG lEvent);

// The blocking hook's own type: it returns TRUE when it did some work and
// wants to be called again before the wait goes on.
typedef BOOL(WINAPI *PLATFORM_BLOCKING_HOOK)(void);

// TRUE while at least one WSAStartup of the process has no WSACleanup yet.
BOOL PlatformSocketsStarted(void);

// The calling thread's blocking hook: the one installed with
// WSASetBlockingHook, else the module's default hook (one round of the
// thread's message queue).
FARPROC PlatformGetBlockingHook(void);

// Calls the calling thread's blocking hook once and returns its result.
BOOL PlatformRunBlockingHook(void);

// Marks the start and the end of a blocking call on the calling thread.
void PlatformEnterBlockingCall(void);
void PlatformLeaveBlockingCall(void);

// TRUE once WSACancelBlockingCall has cancelled the thread's blocking call.
BOOL PlatformIsBlockingCallCanceled(void);

// TRUE while the calling thread is inside a blocking call (WSAIsBlocking).
BOOL PlatformIsInBlockingCall(void);

// Closes every socket of the module: the last WSACleanup of the process.
void PlatformCloseAllSockets(void);

// ---------------------------------------------------------------------------
// Socket calls (wsock_socket.cpp)
// ---------------------------------------------------------------------------

SOCKET WINAPI WsSocket(int af, int type, int protocol);
int WINAPI WsCloseSocket(SOCKET s);
int WINAPI WsBind(SOCKET s, const struct sockaddr *name, int namelen);
int WINAPI WsListen(SOCKET s, int backlog);
int WINAPI WsConnect(SOCKET s, const struct sockaddr *name, int namelen);
SOCKET WINAPI WsAccept(SOCKET s, struct sockaddr *addr, int *addrlen);
int WINAPI WsSend(SOCKET s, const char *buf, int len, int flags);
int WINAPI WsSendTo(SOCKET s, const char *buf, int len, int flags,
                    const struct sockaddr *to, int tolen);
int WINAPI WsRecv(SOCKET s, char *buf, int len, int flags);
int WINAPI WsRecvFrom(SOCKET s, char *buf, int len, int flags,
                      struct sockaddr *from, int *fromlen);
int WINAPI WsShutdown(SOCKET s, int how);
int WINAPI WsIoctlSocket(SOCKET s, LONG cmd, u_long *argp);
int WINAPI WsGetPeerName(SOCKET s, struct sockaddr *name, int *namelen);
int WINAPI WsGetSockName(SOCKET s, struct sockaddr *name, int *namelen);
int WINAPI WsGetSockOpt(SOCKET s, int level, int optname, char *optval,
                        int *optlen);
int WINAPI WsSetSockOpt(SOCKET s, int level, int optname, const char *optval,
                        int optlen);
int WINAPI WsSelect(int nfds, fd_set *readfds, fd_set *writefds,
                    fd_set *exceptfds, const struct timeval *timeout);

// ---------------------------------------------------------------------------
// Byte order, addresses and the databases (wsock_db.cpp)
// ---------------------------------------------------------------------------

u_long WINAPI WsHtonl(u_long hostlong);
u_short WINAPI WsHtons(u_short hostshort);
u_long WINAPI WsNtohl(u_long netlong);
u_short WINAPI WsNtohs(u_short netshort);
u_long WINAPI WsInetAddr(const char *cp);
char *WINAPI WsInetNtoa(struct in_addr in);
struct hostent *WINAPI WsGetHostByName(const char *name);
struct hostent *WINAPI WsGetHostByAddr(const char *addr, int len, int type);
int WINAPI WsGetHostName(char *name, int namelen);
struct servent *WINAPI WsGetServByName(const char *name, const char *proto);
struct servent *WINAPI WsGetServByPort(int port, const char *proto);
struct protoent *WINAPI WsGetProtoByName(const char *name);
struct protoent *WINAPI WsGetProtoByNumber(int number);
int WINAPI WsGetAddrInfo(const char *node, const char *service,
                         const ADDRINFOA *hints, ADDRINFOA **res);
void WINAPI WsFreeAddrInfo(ADDRINFOA *ai);

#endif
