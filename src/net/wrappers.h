// wrappers.h - the socket calls the library makes. Each goes through the
// socket table; an unresolved entry gives a fixed result that reads as
// failure (or the wrapper computes the answer itself), and a bound trace
// hook sees the call after it happened and decides its result.
#ifndef SMTPCLIENT_WRAPPERS_H
#define SMTPCLIENT_WRAPPERS_H

#include "core.h"
#include "net/inet6.h"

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
// Whether the socket library resolves host names to addresses of both
// families (getaddrinfo and freeaddrinfo are bound).
BOOL SockCanResolveNames(void);
// 0 and the list, which goes back through SockFreeAddrInfo; else the
// socket library's error number (WSANOTINITIALISED when not bound).
int SockGetAddrInfo(const char *node, const char *service,
                    const ADDRESSINFO *hints, ADDRESSINFO **res);
void SockFreeAddrInfo(ADDRESSINFO *ai);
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

// The library's own IPv6 text parser: TRUE and the address when the whole
// text is one (eight groups of up to four hexadecimal digits, one "::" for
// a run of zero groups, the last 32 bits optionally as a dotted IPv4
// address); FALSE for anything else, a zone ("%eth0") included.
BOOL SockInet6Addr(const char *cp, BYTE abAddress[INET6_ADDRESS_SIZE]);
// The text of an IPv6 address in its canonical form (RFC 5952): lower-case
// digits without leading zeros, the longest run of two or more zero groups
// (the first of equal runs) as "::", an IPv4-mapped address with a dotted
// tail. cbText is at least INET6_TEXT_SIZE.
void SockInet6Ntoa(const BYTE abAddress[INET6_ADDRESS_SIZE], char *lpszText,
                   size_t cbText);
// The length of the socket address that its family calls for: 16 for IPv4,
// 28 for IPv6.
int SockAddressLength(const SOCKETADDRESS *lpAddress);

#endif
