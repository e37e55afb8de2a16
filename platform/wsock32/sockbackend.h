/*
 * sockbackend.h - the neutral interface between the Winsock entry points of
 * the socket module (the wsock*.cpp files, which see only <winsock.h>) and
 * the POSIX socket calls (sockbackend.cpp, which sees only the POSIX
 * headers).
 *
 * The two header families define the same names differently, so they never
 * meet in one file; only plain C types cross this interface: ints for
 * descriptors, lengths, flags and error numbers, byte buffers for data, and
 * the small records below for addresses, poll entries and host entries.
 * Error numbers handed back are Windows Sockets numbers. A call that can
 * fail returns a value of 0 or more on success and the negated Windows
 * Sockets error number on failure (POSIX_FAILED tells them apart).
 *
 * Its names begin with Posix (functions) and POSIX_ (types and constants):
 * the library's core, linked into the same library, has socket wrappers of
 * its own named Sock* (src/net/wrappers.h), which call the Winsock entry
 * points and never this interface.
 */
#ifndef SMTPCLIENT_PLATFORM_SOCKBACKEND_H
#define SMTPCLIENT_PLATFORM_SOCKBACKEND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POSIX_FAILED(nResult) ((nResult) < 0)

/* The Windows Sockets error number for a POSIX errno value; 0 for 0. An
   errno without a socket meaning becomes WSAENETDOWN (10050), the failure
   of the socket layer as such. */
int PosixMapErrno(int nErrno);

/* PosixMapErrno of the calling thread's current errno. */
int PosixLastError(void);

/* The Windows Sockets error number for a resolver result: an h_errno value
   of the host database calls (HOST_NOT_FOUND and the others), or a nonzero
   getaddrinfo result (EAI_*; EAI_SYSTEM reads errno). */
int PosixMapHostError(int nHostError);
int PosixMapAddrInfoError(int nAddrInfoError);

/* ------------------------------------------------------------------ */
/* Sockets                                                             */
/* ------------------------------------------------------------------ */

/* Address families of an endpoint and a socket. */
#define POSIX_FAMILY_IPV4 4
#define POSIX_FAMILY_IPV6 6

/* Bytes of an IPv6 address. */
#define POSIX_IPV6_SIZE 16

/* An IPv4 or IPv6 endpoint. The address and the port hold their bytes in
   network order, as they lie in the sockaddr_in and sockaddr_in6 of either
   header family; the flow information and the scope of an IPv6 endpoint
   are passed through as they are. */
typedef struct POSIX_ENDPOINT {
    int nFamily;
    uint32_t nAddress;                   /* IPv4 */
    uint8_t abAddress6[POSIX_IPV6_SIZE]; /* IPv6 */
    uint16_t nPort;
    uint32_t nFlowInfo; /* IPv6 */
    uint32_t nScopeId;  /* IPv6 */
} POSIX_ENDPOINT;

/* Socket kinds (the Winsock and POSIX numbers happen to agree). */
#define POSIX_KIND_STREAM 1
#define POSIX_KIND_DGRAM 2

/* Message flags of send and receive, with their Winsock values. */
#define POSIX_MSG_OOB 0x1
#define POSIX_MSG_PEEK 0x2
#define POSIX_MSG_DONTROUTE 0x4

/* Directions of PosixShutdown, with their Winsock values. */
#define POSIX_SHUT_RECEIVE 0
#define POSIX_SHUT_SEND 1
#define POSIX_SHUT_BOTH 2

/* A new socket of the family and kind, non-blocking and close-on-exec: its
   descriptor. */
int PosixCreate(int nFamily, int nKind);

/* Closes the descriptor; 0. */
int PosixClose(int fd);

int PosixBind(int fd, const POSIX_ENDPOINT *lpLocal);
int PosixListen(int fd, int nBacklog);

/* 0 when connected at once; -WSAEWOULDBLOCK while the connection is being
   made (POSIX reports EINPROGRESS, Winsock's non-blocking connect 10035). */
int PosixConnect(int fd, const POSIX_ENDPOINT *lpRemote);

/* The accepted connection's descriptor, non-blocking and close-on-exec;
   lpPeer (may be NULL) receives the peer's endpoint. */
int PosixAccept(int fd, POSIX_ENDPOINT *lpPeer);

/* Bytes sent or received. SIGPIPE is never raised. lpTo may be NULL (a
   connected socket); lpFrom may be NULL, and *lpbFromKnown tells whether
   the sender's endpoint was filled in. */
int PosixSend(int fd, const void *lpData, int cbData, int nFlags,
              const POSIX_ENDPOINT *lpTo);
int PosixReceive(int fd, void *lpBuffer, int cbBuffer, int nFlags,
                 POSIX_ENDPOINT *lpFrom, int *lpbFromKnown);

int PosixShutdown(int fd, int nHow);

/* The local (bPeer 0) or the remote (bPeer 1) endpoint. */
int PosixGetName(int fd, int bPeer, POSIX_ENDPOINT *lpEndpoint);

/* Bytes that can be read without waiting. */
int PosixBytesAvailable(int fd);

/* Socket options, each an int (a flag is 0 or 1). POSIX_OPT_ERROR reads and
   clears the socket's pending error and gives it as a Winsock number;
   POSIX_OPT_TYPE gives a POSIX_KIND_* value. */
#define POSIX_OPT_ACCEPTCONN 1
#define POSIX_OPT_ERROR 2
#define POSIX_OPT_KEEPALIVE 3
#define POSIX_OPT_RCVBUF 4
#define POSIX_OPT_SNDBUF 5
#define POSIX_OPT_REUSEADDR 6
#define POSIX_OPT_TYPE 7
#define POSIX_OPT_DEBUG 8
#define POSIX_OPT_DONTROUTE 9
#define POSIX_OPT_BROADCAST 10
#define POSIX_OPT_OOBINLINE 11
#define POSIX_OPT_TCP_NODELAY 12

int PosixGetOption(int fd, int nOption, int *lpnValue);
int PosixSetOption(int fd, int nOption, int nValue);
int PosixGetLinger(int fd, int *lpbOn, int *lpnSeconds);
int PosixSetLinger(int fd, int bOn, int nSeconds);

/* ------------------------------------------------------------------ */
/* Waiting                                                             */
/* ------------------------------------------------------------------ */

/* Poll events, asked for in nEvents and reported in nReturned. ERROR,
   HANGUP and INVALID are always reported. */
#define POSIX_POLL_IN 0x01
#define POSIX_POLL_OUT 0x02
#define POSIX_POLL_PRI 0x04
#define POSIX_POLL_ERROR 0x08
#define POSIX_POLL_HANGUP 0x10
#define POSIX_POLL_INVALID 0x20
#define POSIX_POLL_PEER_CLOSED 0x40 /* the peer ended its side (POLLRDHUP) */

/* Entries one PosixPoll takes: a select of three full sets (3 x 64
   sockets) and the thread's queue descriptor fit. */
#define POSIX_POLL_MAX 256

/* One descriptor to poll; a negative fd is skipped (nReturned 0). */
typedef struct POSIX_POLL_ENTRY {
    int fd;
    int nEvents;
    int nReturned;
} POSIX_POLL_ENTRY;

/* Waits at most nTimeoutMs milliseconds (0: just looks) for an event on
   one of the entries: the number of entries with events. A wait that a
   signal interrupts reports 0 entries. */
int PosixPoll(POSIX_POLL_ENTRY *lpEntries, int nEntries, int nTimeoutMs);

/* Milliseconds of the monotonic clock. */
int64_t PosixNowMs(void);

/* ------------------------------------------------------------------ */
/* Addresses and host names                                            */
/* ------------------------------------------------------------------ */

/* Room for a host name with its terminator: a DNS name has at most 253
   characters, and POSIX host names are shorter. */
#define POSIX_HOST_NAME_SIZE 256

/* Addresses one host entry keeps: the Winsock limit (MAXADDRS). */
#define POSIX_HOST_ADDRESSES 35

typedef struct POSIX_HOST_INFO {
    char szName[POSIX_HOST_NAME_SIZE];
    int nAddresses;
    uint32_t anAddresses[POSIX_HOST_ADDRESSES]; /* network order */
} POSIX_HOST_INFO;

/* 1 and *lpnAddress (network order) when the text is an IPv4 address in
   the forms the C library's inet_aton reads (one to four parts, decimal,
   octal or hexadecimal), else 0. */
int PosixParseAddress(const char *lpszText, uint32_t *lpnAddress);

/* The IPv4 addresses and the canonical name of a host name or address
   text: 0, or a Winsock error number (WSAHOST_NOT_FOUND and the others).
   Thread-safe. */
int PosixLookupName(const char *lpszName, POSIX_HOST_INFO *lpInfo);

/* The registered name of an IPv4 address (network order); a name is
   required, the address text is not given instead. 0, or a Winsock error
   number. Thread-safe. */
int PosixLookupAddress(uint32_t nAddress, char *lpszName, int cbName);

/* The local host's name: 0, or a Winsock error number. */
int PosixHostName(char *lpszName, int cbName);

/* Flags of PosixLookupAddresses, with their Winsock (AI_*) values. */
#define POSIX_LOOKUP_PASSIVE 0x0001
#define POSIX_LOOKUP_CANONNAME 0x0002
#define POSIX_LOOKUP_NUMERICHOST 0x0004
#define POSIX_LOOKUP_NUMERICSERV 0x0008
#define POSIX_LOOKUP_ALL 0x0100
#define POSIX_LOOKUP_ADDRCONFIG 0x0400
#define POSIX_LOOKUP_V4MAPPED 0x0800

/* One result of a lookup: a socket kind (POSIX_KIND_*), its protocol number
   (IPPROTO_TCP 6, IPPROTO_UDP 17; the same in both families) and the
   endpoint. */
typedef struct POSIX_ADDRESS_ENTRY {
    int nKind;
    int nProtocol;
    POSIX_ENDPOINT endpoint;
} POSIX_ADDRESS_ENTRY;

typedef struct POSIX_LOOKUP {
    int nEntries;
    POSIX_ADDRESS_ENTRY *lpEntries; /* in the resolver's order */
    int bCanonical;                 /* szCanonical holds the canonical name */
    char szCanonical[POSIX_HOST_NAME_SIZE];
} POSIX_LOOKUP;

/* The endpoints of a node and a service (getaddrinfo; either may be NULL):
   nFamily 0 (any) or POSIX_FAMILY_*, nKind 0 (any) or POSIX_KIND_*, nProtocol
   0 (any) or a protocol number, nFlags POSIX_LOOKUP_*. 0 and *lpLookup,
   which PosixFreeLookup releases, or a Winsock error number. Thread-safe. */
int PosixLookupAddresses(const char *lpszNode, const char *lpszService,
                         int nFlags, int nFamily, int nKind, int nProtocol,
                         POSIX_LOOKUP *lpLookup);
void PosixFreeLookup(POSIX_LOOKUP *lpLookup);

#ifdef __cplusplus
}
#endif

#endif /* SMTPCLIENT_PLATFORM_SOCKBACKEND_H */
