// wrappers.h - the socket calls the library makes. Each goes through the
// socket table; an unresolved entry gives a fixed result that reads as
// failure (or the wrapper computes the answer itself), and a bound trace
// hook sees the call after it happened and decides its result.
#ifndef SMTPCLIENT_WRAPPERS_H
#define SMTPCLIENT_WRAPPERS_H

#include "core.h"

SOCKET SockSocket(int af, int type, int protocol);
int SockConnect(SOCKET s, const struct sockaddr *name, int namelen);
int SockIoctlSocket(SOCKET s, LONG cmd, u_long *argp);
int SockSetSockOpt(SOCKET s, int level, int optname, const char *optval,
                   int optlen);
int SockGetSockName(SOCKET s, struct sockaddr *name, int *namelen);
int SockGetSockOpt(SOCKET s, int level, int optname, char *optval, int *optlen);
int SockSelect(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
               const struct timeval *timeout);
int SockRecv(SOCKET s, char *buf, int len, int flags);
int SockSend(SOCKET s, const char *buf, int len, int flags);
// Ends one or both directions of a connected socket; the socket number
// stays valid until it is closed. The values of how are Winsock's (the
// 1.1 header names none of them).
#define SOCK_SHUTDOWN_SEND 1
#define SOCK_SHUTDOWN_BOTH 2
int SockShutdown(SOCKET s, int how);
// The graceful close: the end of the stream is sent first unless the socket
// is listening.
int SockCloseSocket(SOCKET s);
struct hostent *SockGetHostByName(const char *name);
struct hostent *SockGetHostByAddr(const char *addr, int len, int type);
int SockAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, LONG lEvent);
BOOL SockIsBlocking(void);
int SockCancelBlockingCall(void);

// The socket library's last error; WSANOTINITIALISED when it is not bound.
int SockGetLastError(void);

// The library's own dotted-address parser: an IPv4 address in network byte
// order, or INADDR_NONE when the text is not a dotted address.
u_long SockInetAddr(const char *cp);
// Dotted text of an address; valid until the calling thread's next call.
const char *SockInetNtoa(struct in_addr in);
u_short SockHtons(u_short hostshort);
u_long SockHtonl(u_long hostlong);

#endif
