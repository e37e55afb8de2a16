// sockbackend.cpp - the POSIX side of the socket module: the socket calls,
// poll, the host lookups, and the one translation of POSIX and resolver
// error numbers into Windows Sockets error numbers.
//
// This file includes POSIX headers only, never <windows.h> or <winsock.h>
// (see sockbackend.h); the Windows Sockets numbers are therefore written out
// here, each with its Winsock name. Every descriptor made here is
// non-blocking and close-on-exec: the Winsock blocking mode is the socket
// module's own, emulated above this file.
#include "sockbackend.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// One row pairs an errno value with the Winsock number it is reported as. Different errno values
// may share a number, as EACCES and EPERM share 10013, so the table works in one direction only.
struct ERRNO_MAPPING {
    int nErrno;
    int nWsaError;
};

// The socket meanings of the POSIX error numbers. EAGAIN and EWOULDBLOCK
// (and ENOTSUP and EOPNOTSUPP) are the same number on Linux, so each
// appears once. Every descriptor this module is handed names a SOCKET, so
// EBADF is reported the way Winsock reports a bad SOCKET: WSAENOTSOCK.
static const ERRNO_MAPPING kErrnoMap[] = {
    {EINTR, 10004},           // WSAEINTR
    {EBADF, 10038},           // WSAENOTSOCK
    {EACCES, 10013},          // WSAEACCES
    {EPERM, 10013},           // WSAEACCES
    {EFAULT, 10014},          // WSAEFAULT
    {EINVAL, 10022},          // WSAEINVAL
    {EMFILE, 10024},          // WSAEMFILE
    {ENFILE, 10024},          // WSAEMFILE
    {EWOULDBLOCK, 10035},     // WSAEWOULDBLOCK
    {EINPROGRESS, 10036},     // WSAEINPROGRESS
    {EALREADY, 10037},        // WSAEALREADY
    {ENOTSOCK, 10038},        // WSAENOTSOCK
    {EDESTADDRREQ, 10039},    // WSAEDESTADDRREQ
    {EMSGSIZE, 10040},        // WSAEMSGSIZE
    {EPROTOTYPE, 10041},      // WSAEPROTOTYPE
    {ENOPROTOOPT, 10042},     // WSAENOPROTOOPT
    {EPROTONOSUPPORT, 10043}, // WSAEPROTONOSUPPORT
    {ESOCKTNOSUPPORT, 10044}, // WSAESOCKTNOSUPPORT
    {EOPNOTSUPP, 10045},      // WSAEOPNOTSUPP
    {EPFNOSUPPORT, 10046},    // WSAEPFNOSUPPORT
    {EAFNOSUPPORT, 10047},    // WSAEAFNOSUPPORT
    {EADDRINUSE, 10048},      // WSAEADDRINUSE
    {EADDRNOTAVAIL, 10049},   // WSAEADDRNOTAVAIL
    {ENETDOWN, 10050},        // WSAENETDOWN
    {ENETUNREACH, 10051},     // WSAENETUNREACH
    {ENETRESET, 10052},       // WSAENETRESET
    {ECONNABORTED, 10053},    // WSAECONNABORTED
    {ECONNRESET, 10054},      // WSAECONNRESET
    // Writing to a connection the server has closed: Winsock reports the
    // reset, not the shutdown.
    {EPIPE, 10054},        // WSAECONNRESET
    {ENOBUFS, 10055},      // WSAENOBUFS
    {ENOMEM, 10055},       // WSAENOBUFS
    {EISCONN, 10056},      // WSAEISCONN
    {ENOTCONN, 10057},     // WSAENOTCONN
    {ESHUTDOWN, 10058},    // WSAESHUTDOWN
    {ETOOMANYREFS, 10059}, // WSAETOOMANYREFS
    {ETIMEDOUT, 10060},    // WSAETIMEDOUT
    {ECONNREFUSED, 10061}, // WSAECONNREFUSED
    {ELOOP, 10062},        // WSAELOOP
    {ENAMETOOLONG, 10063}, // WSAENAMETOOLONG
    {EHOSTDOWN, 10064},    // WSAEHOSTDOWN
    {EHOSTUNREACH, 10065}, // WSAEHOSTUNREACH
    {ENOTEMPTY, 10066},    // WSAENOTEMPTY
    {EUSERS, 10068},       // WSAEUSERS
    {EDQUOT, 10069},       // WSAEDQUOT
    {ESTALE, 10070},       // WSAESTALE
    {EREMOTE, 10071},      // WSAEREMOTE
};

// WSAENETDOWN: what an error without a socket meaning is reported as.
#define POSIX_GENERIC_ERROR 10050

// Scans kErrnoMap from the top and returns the positive Winsock number of the first match. Zero
// stays zero, which lets PosixGetOption pass a pending socket error through here even when there
// is none. An errno without a row, such as ENOENT, comes out as 10050.
int PosixMapErrno(int nErrno) {
    if (nErrno == 0) {
        return 0;
    }
    for (const ERRNO_MAPPING &mapping : kErrnoMap) {
        if (mapping.nErrno == nErrno) {
            return mapping.nWsaError;
        }
    }
    return POSIX_GENERIC_ERROR;
}

// Reads errno as it stands now, so call it straight after the failed call, before another library
// call can change errno.
int PosixLastError(void) {
    return PosixMapErrno(errno);
}

// Resolver codes have a numbering of their own and must not go through PosixMapErrno: on Linux
// HOST_NOT_FOUND is 1, the same number as EPERM, and would come out as 10013 instead of 11001.
int PosixMapHostError(int nHostError) {
    switch (nHostError) {
    case 0:
        return 0;
    case HOST_NOT_FOUND:
        return 11001; // WSAHOST_NOT_FOUND
    case TRY_AGAIN:
        return 11002; // WSATRY_AGAIN
    case NO_RECOVERY:
        return 11003; // WSANO_RECOVERY
    case NO_DATA:
        return 11004; // WSANO_DATA
    default:
        return 11003; // WSANO_RECOVERY
    }
}

// Translates what getaddrinfo and getnameinfo return, which is neither an errno nor a host error
// code. The result is positive and is handed on unchanged by the lookup functions below, unlike
// the negated results of the socket calls.
int PosixMapAddrInfoError(int nAddrInfoError) {
    switch (nAddrInfoError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return 11001; // WSAHOST_NOT_FOUND
    case EAI_AGAIN:
        return 11002; // WSATRY_AGAIN
    case EAI_FAIL:
        return 11003; // WSANO_RECOVERY
#ifdef EAI_NODATA
    // The C library headers may leave this code and the next one undefined, depending on feature
    // macros, hence the guards.
    case EAI_NODATA:
        return 11004; // WSANO_DATA
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return 11004; // WSANO_DATA: the host has no address of the family
#endif
    case EAI_FAMILY:
        return 10047; // WSAEAFNOSUPPORT
    case EAI_SOCKTYPE:
        return 10044; // WSAESOCKTNOSUPPORT
    case EAI_MEMORY:
        return 10055; // WSAENOBUFS
    // Here the real reason is in errno, so the mapping has to run directly after the resolver
    // call. If errno is 0, PosixLastError would give 0 and the caller would take the failure for
    // success, so 11003 is used instead.
    case EAI_SYSTEM:
        return errno != 0 ? PosixLastError() : 11003; // WSANO_RECOVERY
    default:
        return 11003; // WSANO_RECOVERY
    }
}

// ---------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------

// The negated Winsock number of the current errno: the failure result of
// the calls below.
static int Failure(void) {
    // The sign keeps errors apart from descriptors and byte counts, which are zero or more:
    // ECONNREFUSED maps to 10061 and is returned as -10061. It depends on the failed call having
    // set errno.
    return -PosixLastError();
}

// A POSIX socket address of either family, with its length.
struct POSIX_ADDRESS {
    // The members overlap, so one buffer serves both families. The storage member gives it the
    // size and alignment any address needs, and sa is the view passed to the socket calls.
    union {
        struct sockaddr sa;
        struct sockaddr_in in4;
        struct sockaddr_in6 in6;
        struct sockaddr_storage storage;
    };
    // For calls that read an address this is its exact length. For calls that fill one it holds
    // the room available before the call and the length reported by the system after it.
    socklen_t cb;
};

// Ports and addresses are copied without swapping bytes, so an endpoint holds them in network byte
// order. A family other than POSIX_FAMILY_IPV6 is treated as IPv4.
static void ToSockaddr(const POSIX_ENDPOINT *lpEndpoint,
                       POSIX_ADDRESS *lpAddress) {
    memset(lpAddress, 0, sizeof(*lpAddress));
    if (lpEndpoint->nFamily == POSIX_FAMILY_IPV6) {
        lpAddress->in6.sin6_family = AF_INET6;
        lpAddress->in6.sin6_port = lpEndpoint->nPort;
        lpAddress->in6.sin6_flowinfo = lpEndpoint->nFlowInfo;
        memcpy(&lpAddress->in6.sin6_addr, lpEndpoint->abAddress6,
               POSIX_IPV6_SIZE);
        lpAddress->in6.sin6_scope_id = lpEndpoint->nScopeId;
        // The length is that of the family in use, not of the whole union: on Linux 28 bytes here
        // and 16 for IPv4.
        lpAddress->cb = sizeof(lpAddress->in6);
    } else {
        lpAddress->in4.sin_family = AF_INET;
        lpAddress->in4.sin_port = lpEndpoint->nPort;
        lpAddress->in4.sin_addr.s_addr = lpEndpoint->nAddress;
        lpAddress->cb = sizeof(lpAddress->in4);
    }
}

// The endpoint of a POSIX address of cbAddress bytes; false for another
// family or a short address.
static bool FromSockaddr(const struct sockaddr *lpAddress, size_t cbAddress,
                         POSIX_ENDPOINT *lpEndpoint) {
    // Clearing first means that a false result leaves an all-zero endpoint rather than old or
    // half-written values.
    memset(lpEndpoint, 0, sizeof(*lpEndpoint));
    // The length is tested together with the family, so the cast below never reads past the bytes
    // the caller vouches for.
    if (lpAddress->sa_family == AF_INET6 &&
        cbAddress >= sizeof(struct sockaddr_in6)) {
        const struct sockaddr_in6 *lpIn6 =
            reinterpret_cast<const struct sockaddr_in6 *>(lpAddress);
        lpEndpoint->nFamily = POSIX_FAMILY_IPV6;
        lpEndpoint->nPort = lpIn6->sin6_port;
        lpEndpoint->nFlowInfo = lpIn6->sin6_flowinfo;
        memcpy(lpEndpoint->abAddress6, &lpIn6->sin6_addr, POSIX_IPV6_SIZE);
        lpEndpoint->nScopeId = lpIn6->sin6_scope_id;
        return true;
    }
    if (lpAddress->sa_family == AF_INET &&
        cbAddress >= sizeof(struct sockaddr_in)) {
        const struct sockaddr_in *lpIn =
            reinterpret_cast<const struct sockaddr_in *>(lpAddress);
        lpEndpoint->nFamily = POSIX_FAMILY_IPV4;
        lpEndpoint->nPort = lpIn->sin_port;
        lpEndpoint->nAddress = lpIn->sin_addr.s_addr;
        return true;
    }
    return false;
}

// A kind other than POSIX_KIND_STREAM gives a datagram socket, and protocol 0 lets the system pick
// the usual one, TCP or UDP. Returns the descriptor, or a negated Winsock number.
int PosixCreate(int nFamily, int nKind) {
    int nType = nKind == POSIX_KIND_STREAM ? SOCK_STREAM : SOCK_DGRAM;
    // Passing both flags with the type sets them as the socket is made, so no other thread can
    // fork and exec in between and leak the descriptor.
    int fd = socket(nFamily == POSIX_FAMILY_IPV6 ? AF_INET6 : AF_INET,
                    nType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && nFamily == POSIX_FAMILY_IPV6) {
        // An IPv6 socket carries IPv6 only, as on Windows: an IPv4 peer
        // needs a socket of its own.
        int nOn = 1;
        // This has to happen before the socket is bound, because Linux refuses to change the
        // option afterwards.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &nOn, sizeof(nOn));
    }
    return fd >= 0 ? fd : Failure();
}

// Do not add a retry here: after the first close the number may already belong to a descriptor
// opened by another thread, and a second close would take that one away.
int PosixClose(int fd) {
    // Linux releases the descriptor even when close reports EINTR, so the
    // result is not looked at: the SOCKET is gone either way.
    close(fd);
    return 0;
}

// With port 0 the system chooses a free port, and PosixGetName with bPeer zero then tells which.
int PosixBind(int fd, const POSIX_ENDPOINT *lpLocal) {
    POSIX_ADDRESS address;
    ToSockaddr(lpLocal, &address);
    if (bind(fd, &address.sa, address.cb) != 0) {
        return Failure();
    }
    return 0;
}

// Linux quietly lowers a backlog above its system limit, so success does not mean the full
// nBacklog is in force.
int PosixListen(int fd, int nBacklog) {
    return listen(fd, nBacklog) == 0 ? 0 : Failure();
}

// Because the descriptor is non-blocking, a TCP connect normally returns -10035 while the
// handshake goes on. Its outcome is found by polling for POSIX_POLL_OUT and then reading
// POSIX_OPT_ERROR, where 0 means connected.
int PosixConnect(int fd, const POSIX_ENDPOINT *lpRemote) {
    POSIX_ADDRESS address;
    ToSockaddr(lpRemote, &address);
    if (connect(fd, &address.sa, address.cb) == 0) {
        return 0;
    }
    // A connect interrupted by a signal goes on in the background, like
    // one that is in progress.
    if (errno == EINPROGRESS || errno == EINTR) {
        // Returned directly because the table would give 10036 for EINPROGRESS and 10004 for
        // EINTR, and Winsock reports a pending non-blocking connect as 10035.
        return -10035; // WSAEWOULDBLOCK
    }
    return Failure();
}

// Returns the new descriptor or a negated Winsock number; with no connection waiting, EAGAIN
// becomes -10035. lpPeer may be NULL.
int PosixAccept(int fd, POSIX_ENDPOINT *lpPeer) {
    POSIX_ADDRESS address;
    int fdNew;
    do {
        // The buffer and its length are set again on each try, since accept4 uses the length both
        // as input and as output.
        memset(&address, 0, sizeof(address));
        address.cb = sizeof(address.storage);
        // On Linux an accepted socket does not inherit the non-blocking mode of the listening one,
        // so both flags are asked for again.
        fdNew =
            accept4(fd, &address.sa, &address.cb, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fdNew < 0 && errno == EINTR);
    if (fdNew < 0) {
        return Failure();
    }
    if (lpPeer != NULL) {
        // The result is not needed: for an address of another family the peer is left all zero,
        // and the connection is still handed over.
        FromSockaddr(&address.sa, address.cb, lpPeer);
    }
    return fdNew;
}

// The POSIX flags of send and receive for the POSIX_MSG_* flags.
static int ToMessageFlags(int nFlags) {
    // Each flag is tested by itself, so combinations carry over, and a bit without a test here is
    // dropped.
    int nPosix = 0;
    if (nFlags & POSIX_MSG_OOB) {
        nPosix |= MSG_OOB;
    }
    if (nFlags & POSIX_MSG_PEEK) {
        nPosix |= MSG_PEEK;
    }
    if (nFlags & POSIX_MSG_DONTROUTE) {
        nPosix |= MSG_DONTROUTE;
    }
    return nPosix;
}

// lpTo is NULL for a connected socket, and then sendto acts like send. The result is the number of
// bytes taken, which on a non-blocking stream can be less than cbData, so the caller has to send
// the rest.
int PosixSend(int fd, const void *lpData, int cbData, int nFlags,
              const POSIX_ENDPOINT *lpTo) {
    POSIX_ADDRESS address;
    const struct sockaddr *lpAddress = NULL;
    socklen_t cbAddress = 0;
    if (lpTo != NULL) {
        ToSockaddr(lpTo, &address);
        lpAddress = &address.sa;
        cbAddress = address.cb;
    }
    ssize_t cbSent;
    do {
        // Without MSG_NOSIGNAL, writing to a closed connection raises SIGPIPE, which by default
        // ends the process. With it the call fails with EPIPE, which is returned as -10054.
        cbSent =
            sendto(fd, lpData, static_cast<size_t>(cbData),
                   ToMessageFlags(nFlags) | MSG_NOSIGNAL, lpAddress, cbAddress);
    } while (cbSent < 0 && errno == EINTR);
    return cbSent >= 0 ? static_cast<int>(cbSent) : Failure();
}

// Returns the byte count, where 0 means that a stream peer has finished sending, or that an empty
// datagram came or cbBuffer was 0. The sender is reported only when lpbFromKnown is given; lpFrom
// on its own is ignored.
int PosixReceive(int fd, void *lpBuffer, int cbBuffer, int nFlags,
                 POSIX_ENDPOINT *lpFrom, int *lpbFromKnown) {
    POSIX_ADDRESS address;
    // Linux supplies no sender address for a TCP stream. The zeroed buffer then keeps family 0,
    // which FromSockaddr rejects, so the sender counts as unknown instead of being read from stray
    // stack bytes.
    memset(&address, 0, sizeof(address));
    address.cb = sizeof(address.storage);
    ssize_t cbReceived;
    do {
        cbReceived = recvfrom(fd, lpBuffer, static_cast<size_t>(cbBuffer),
                              ToMessageFlags(nFlags), &address.sa, &address.cb);
    } while (cbReceived < 0 && errno == EINTR);
    if (cbReceived < 0) {
        return Failure();
    }
    if (lpbFromKnown != NULL) {
        // Decoded into a local first, because FromSockaddr clears its target; this way the
        // caller's lpFrom stays untouched when no sender is known.
        POSIX_ENDPOINT from;
        *lpbFromKnown = FromSockaddr(&address.sa, address.cb, &from);
        if (*lpbFromKnown && lpFrom != NULL) {
            *lpFrom = from;
        }
    }
    return static_cast<int>(cbReceived);
}

// A value that is neither POSIX_SHUT_RECEIVE nor POSIX_SHUT_SEND shuts down both directions. The
// descriptor stays open and still needs PosixClose.
int PosixShutdown(int fd, int nHow) {
    int nPosixHow = nHow == POSIX_SHUT_RECEIVE ? SHUT_RD
                    : nHow == POSIX_SHUT_SEND  ? SHUT_WR
                                               : SHUT_RDWR;
    return shutdown(fd, nPosixHow) == 0 ? 0 : Failure();
}

// A nonzero bPeer asks for the remote end, zero for the local one. If the system call fails
// lpEndpoint is untouched; if the family is not supported it is cleared and -10047 is returned.
int PosixGetName(int fd, int bPeer, POSIX_ENDPOINT *lpEndpoint) {
    POSIX_ADDRESS address;
    memset(&address, 0, sizeof(address));
    address.cb = sizeof(address.storage);
    int nResult = bPeer ? getpeername(fd, &address.sa, &address.cb)
                        : getsockname(fd, &address.sa, &address.cb);
    if (nResult != 0) {
        return Failure();
    }
    if (!FromSockaddr(&address.sa, address.cb, lpEndpoint)) {
        return -10047; // WSAEAFNOSUPPORT: none of this module's families
    }
    return 0;
}

// For a stream this counts the unread bytes; for UDP, Linux gives the size of the next datagram. A
// result of 0 does not tell an idle connection from one the peer has closed.
int PosixBytesAvailable(int fd) {
    int nAvailable = 0;
    return ioctl(fd, FIONREAD, &nAvailable) == 0 ? nAvailable : Failure();
}

struct OPTION_MAPPING {
    int nOption;
    int nLevel;
    int nName;
    // Marks an on/off option, whose value is reduced to 0 or 1 in both directions: setting 5
    // passes 1 to the system.
    bool bFlag;
};

// These options all carry a plain int, which is what the get and set functions pass. SO_LINGER
// takes a structure and so has its own pair of functions below. Linux doubles buffer sizes: 8192
// set for POSIX_OPT_RCVBUF reads back as 16384, limits permitting.
static const OPTION_MAPPING kOptionMap[] = {
    {POSIX_OPT_ACCEPTCONN, SOL_SOCKET, SO_ACCEPTCONN, true},
    {POSIX_OPT_ERROR, SOL_SOCKET, SO_ERROR, false},
    {POSIX_OPT_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, true},
    {POSIX_OPT_RCVBUF, SOL_SOCKET, SO_RCVBUF, false},
    {POSIX_OPT_SNDBUF, SOL_SOCKET, SO_SNDBUF, false},
    {POSIX_OPT_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, true},
    {POSIX_OPT_TYPE, SOL_SOCKET, SO_TYPE, false},
    {POSIX_OPT_DEBUG, SOL_SOCKET, SO_DEBUG, true},
    {POSIX_OPT_DONTROUTE, SOL_SOCKET, SO_DONTROUTE, true},
    {POSIX_OPT_BROADCAST, SOL_SOCKET, SO_BROADCAST, true},
    {POSIX_OPT_OOBINLINE, SOL_SOCKET, SO_OOBINLINE, true},
    {POSIX_OPT_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY, true},
};

static const OPTION_MAPPING *FindOption(int nOption) {
    for (const OPTION_MAPPING &mapping : kOptionMap) {
        if (mapping.nOption == nOption) {
            return &mapping;
        }
    }
    return NULL;
}

// The value goes out through lpnValue, written only on success; the return value is 0 or a negated
// Winsock number.
int PosixGetOption(int fd, int nOption, int *lpnValue) {
    const OPTION_MAPPING *lpMapping = FindOption(nOption);
    if (lpMapping == NULL) {
        return -10042; // WSAENOPROTOOPT
    }
    int nValue = 0;
    socklen_t cbValue = sizeof(nValue);
    if (getsockopt(fd, lpMapping->nLevel, lpMapping->nName, &nValue,
                   &cbValue) != 0) {
        return Failure();
    }
    // The pending error arrives as an errno and is mapped to a positive Winsock number: after a
    // refused connect the value is 10061 while the function itself returns 0. Reading it also
    // clears it in the system, so a second read normally gives 0.
    if (nOption == POSIX_OPT_ERROR) {
        nValue = PosixMapErrno(nValue);
    } else if (nOption == POSIX_OPT_TYPE) {
        nValue = nValue == SOCK_STREAM ? POSIX_KIND_STREAM : POSIX_KIND_DGRAM;
    } else if (lpMapping->bFlag) {
        nValue = nValue != 0;
    }
    *lpnValue = nValue;
    return 0;
}

int PosixSetOption(int fd, int nOption, int nValue) {
    const OPTION_MAPPING *lpMapping = FindOption(nOption);
    // These three are in the table for PosixGetOption, so finding a row is not enough to allow a
    // set.
    if (lpMapping == NULL || nOption == POSIX_OPT_ACCEPTCONN ||
        nOption == POSIX_OPT_ERROR || nOption == POSIX_OPT_TYPE) {
        return -10042; // WSAENOPROTOOPT: unknown or read-only
    }
    if (lpMapping->bFlag) {
        nValue = nValue != 0;
    }
    if (setsockopt(fd, lpMapping->nLevel, lpMapping->nName, &nValue,
                   sizeof(nValue)) != 0) {
        return Failure();
    }
    return 0;
}

// Both outputs are written only when the system call succeeds.
int PosixGetLinger(int fd, int *lpbOn, int *lpnSeconds) {
    struct linger value;
    socklen_t cbValue = sizeof(value);
    memset(&value, 0, sizeof(value));
    if (getsockopt(fd, SOL_SOCKET, SO_LINGER, &value, &cbValue) != 0) {
        return Failure();
    }
    *lpbOn = value.l_onoff != 0;
    *lpnSeconds = value.l_linger;
    return 0;
}

// With bOn set and nSeconds 0, closing a TCP socket resets the connection and discards unsent
// data.
int PosixSetLinger(int fd, int bOn, int nSeconds) {
    struct linger value;
    value.l_onoff = bOn != 0;
    value.l_linger = nSeconds;
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) != 0) {
        return Failure();
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Waiting
// ---------------------------------------------------------------------------

struct POLL_MAPPING {
    int nEvent;
    short nPoll;
};

// Read in both directions: requested events become poll bits before the wait, and returned bits
// become events after it. The system reports POLLERR, POLLHUP and POLLNVAL whether asked for or
// not, so nReturned can hold events missing from nEvents; POLLRDHUP has to be requested.
static const POLL_MAPPING kPollMap[] = {
    {POSIX_POLL_IN, POLLIN},
    {POSIX_POLL_OUT, POLLOUT},
    {POSIX_POLL_PRI, POLLPRI},
    {POSIX_POLL_ERROR, POLLERR},
    {POSIX_POLL_HANGUP, POLLHUP},
    {POSIX_POLL_INVALID, POLLNVAL},
    {POSIX_POLL_PEER_CLOSED, POLLRDHUP},
};

// Returns the number of entries with events, 0 on timeout, or a negated Winsock number. A negative
// nTimeoutMs waits without limit.
int PosixPoll(POSIX_POLL_ENTRY *lpEntries, int nEntries, int nTimeoutMs) {
    struct pollfd aPoll[POSIX_POLL_MAX];
    // The array has a fixed size on the stack, so the count must be checked before the loop writes
    // to it.
    if (nEntries < 0 || nEntries > POSIX_POLL_MAX) {
        return -10022; // WSAEINVAL
    }
    for (int i = 0; i < nEntries; i++) {
        aPoll[i].fd = lpEntries[i].fd;
        aPoll[i].events = 0;
        aPoll[i].revents = 0;
        for (const POLL_MAPPING &mapping : kPollMap) {
            if (lpEntries[i].nEvents & mapping.nEvent) {
                aPoll[i].events |= mapping.nPoll;
            }
        }
        // Cleared before the wait, so a timeout or an interrupted poll leaves no events from an
        // earlier call.
        lpEntries[i].nReturned = 0;
    }
    int nReady = poll(aPoll, static_cast<nfds_t>(nEntries), nTimeoutMs);
    if (nReady < 0) {
        // A signal makes the call look like a timeout, possibly before nTimeoutMs has passed. A
        // caller that needs the full wait has to compare PosixNowMs values and poll again.
        return errno == EINTR ? 0 : Failure();
    }
    for (int i = 0; i < nEntries; i++) {
        for (const POLL_MAPPING &mapping : kPollMap) {
            if (aPoll[i].revents & mapping.nPoll) {
                lpEntries[i].nReturned |= mapping.nEvent;
            }
        }
    }
    return nReady;
}

// The monotonic clock does not jump when the system time is set, so differences between two
// results are usable as elapsed time, but a single value is not a date. 5 s and 250999999 ns give
// 5250; the fraction is cut, not rounded.
int64_t PosixNowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ---------------------------------------------------------------------------
// Addresses and host names
// ---------------------------------------------------------------------------

// Copies a name into a buffer of cbName bytes, cutting it if it is longer.
static void CopyName(char *lpszTarget, int cbTarget, const char *lpszName) {
    size_t cbCopy = strlen(lpszName);
    // Equal length also needs cutting, because the terminator takes one byte: "host" into 4 bytes
    // becomes "hos". cbTarget must be at least 1, or the subtraction below would wrap.
    if (cbCopy >= static_cast<size_t>(cbTarget)) {
        cbCopy = static_cast<size_t>(cbTarget) - 1;
    }
    memcpy(lpszTarget, lpszName, cbCopy);
    lpszTarget[cbCopy] = '\0';
}

int PosixParseAddress(const char *lpszText, uint32_t *lpnAddress) {
    struct in_addr address;
    if (inet_aton(lpszText, &address) == 0) {
        return 0;
    }
    *lpnAddress = address.s_addr;
    return 1;
}

// Looks up IPv4 addresses only. Returns 0 or a positive Winsock number, and leaves lpInfo
// untouched when getaddrinfo itself fails.
int PosixLookupName(const char *lpszName, POSIX_HOST_INFO *lpInfo) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    // One entry per address (not one per socket type).
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *lpResults = NULL;
    int nResult = getaddrinfo(lpszName, NULL, &hints, &lpResults);
    if (nResult != 0) {
        return PosixMapAddrInfoError(nResult);
    }
    memset(lpInfo, 0, sizeof(*lpInfo));
    const char *lpszCanonical = lpszName;
    if (lpResults != NULL && lpResults->ai_canonname != NULL) {
        lpszCanonical = lpResults->ai_canonname;
    }
    CopyName(lpInfo->szName, sizeof(lpInfo->szName), lpszCanonical);
    for (struct addrinfo *lpResult = lpResults; lpResult != NULL;
         lpResult = lpResult->ai_next) {
        // Once the array is full the remaining results are skipped without an error, so the host
        // may have more addresses than are reported.
        if (lpResult->ai_family != AF_INET ||
            lpResult->ai_addrlen < sizeof(struct sockaddr_in) ||
            lpInfo->nAddresses == POSIX_HOST_ADDRESSES) {
            continue;
        }
        uint32_t nAddress =
            reinterpret_cast<struct sockaddr_in *>(lpResult->ai_addr)
                ->sin_addr.s_addr;
        // Addresses are kept once each, in the resolver's order: A, B, A is stored as A, B.
        bool bKnown = false;
        for (int i = 0; i < lpInfo->nAddresses; i++) {
            bKnown = bKnown || lpInfo->anAddresses[i] == nAddress;
        }
        if (!bKnown) {
            lpInfo->anAddresses[lpInfo->nAddresses++] = nAddress;
        }
    }
    // The canonical name lives inside this list, so it must have been copied by now.
    freeaddrinfo(lpResults);
    return lpInfo->nAddresses > 0 ? 0 : 11004; // WSANO_DATA
}

// The address is taken in network byte order, as PosixParseAddress gives it. Returns 0 or a
// positive Winsock number, and lpszName is written only on success.
int PosixLookupAddress(uint32_t nAddress, char *lpszName, int cbName) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = nAddress;
    // NI_MAXHOST: the longest name getnameinfo gives.
    char szHost[NI_MAXHOST];
    // Without NI_NAMEREQD an address that has no name would succeed with its numeric text; with it
    // the call fails and the caller gets 11001.
    int nResult = getnameinfo(reinterpret_cast<struct sockaddr *>(&address),
                              sizeof(address), szHost, sizeof(szHost), NULL, 0,
                              NI_NAMEREQD);
    if (nResult != 0) {
        return PosixMapAddrInfoError(nResult);
    }
    CopyName(lpszName, cbName, szHost);
    return 0;
}

int PosixHostName(char *lpszName, int cbName) {
    if (gethostname(lpszName, static_cast<size_t>(cbName)) != 0) {
        return PosixLastError();
    }
    // POSIX does not promise a terminator when the name is cut, so one is placed in the last byte.
    // This needs cbName to be at least 1.
    lpszName[cbName - 1] = '\0';
    return 0;
}

// The POSIX getaddrinfo flags of POSIX_LOOKUP_* flags; flags without a
// POSIX meaning are dropped.
static int ToLookupFlags(int nFlags) {
    static const struct {
        int nFlag;
        int nPosix;
    } kFlags[] = {
        {POSIX_LOOKUP_PASSIVE, AI_PASSIVE},
        {POSIX_LOOKUP_CANONNAME, AI_CANONNAME},
        {POSIX_LOOKUP_NUMERICHOST, AI_NUMERICHOST},
        {POSIX_LOOKUP_NUMERICSERV, AI_NUMERICSERV},
        {POSIX_LOOKUP_ALL, AI_ALL},
        {POSIX_LOOKUP_ADDRCONFIG, AI_ADDRCONFIG},
        {POSIX_LOOKUP_V4MAPPED, AI_V4MAPPED},
    };
    int nPosix = 0;
    for (const auto &flag : kFlags) {
        if (nFlags & flag.nFlag) {
            nPosix |= flag.nPosix;
        }
    }
    return nPosix;
}

// On 0 the caller owns lpEntries and must release it with PosixFreeLookup. On failure, a positive
// Winsock number, nothing is left allocated. A family or kind outside the two known values means
// no restriction.
int PosixLookupAddresses(const char *lpszNode, const char *lpszService,
                         int nFlags, int nFamily, int nKind, int nProtocol,
                         POSIX_LOOKUP *lpLookup) {
    // Cleared before anything can fail, so on an early return the pointer is NULL and the count 0,
    // and PosixFreeLookup can still be called.
    memset(lpLookup, 0, sizeof(*lpLookup));
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_flags = ToLookupFlags(nFlags);
    hints.ai_family = nFamily == POSIX_FAMILY_IPV4   ? AF_INET
                      : nFamily == POSIX_FAMILY_IPV6 ? AF_INET6
                                                     : AF_UNSPEC;
    hints.ai_socktype = nKind == POSIX_KIND_STREAM  ? SOCK_STREAM
                        : nKind == POSIX_KIND_DGRAM ? SOCK_DGRAM
                                                    : 0;
    hints.ai_protocol = nProtocol;
    struct addrinfo *lpResults = NULL;
    int nResult = getaddrinfo(lpszNode, lpszService, &hints, &lpResults);
    if (nResult != 0) {
        return PosixMapAddrInfoError(nResult);
    }
    // Counts all results, including those filtered out later, so the array is at least as large as
    // needed.
    int nCount = 0;
    for (struct addrinfo *lpResult = lpResults; lpResult != NULL;
         lpResult = lpResult->ai_next) {
        nCount++;
    }
    // At least one entry is requested, because calloc may return NULL for zero entries, which
    // would look like lack of memory.
    lpLookup->lpEntries = static_cast<POSIX_ADDRESS_ENTRY *>(
        calloc(nCount > 0 ? static_cast<size_t>(nCount) : 1,
               sizeof(POSIX_ADDRESS_ENTRY)));
    if (lpLookup->lpEntries == NULL) {
        freeaddrinfo(lpResults);
        return 10055; // WSAENOBUFS
    }
    // getaddrinfo puts the canonical name in the first result only.
    if (lpResults != NULL && lpResults->ai_canonname != NULL) {
        lpLookup->bCanonical = 1;
        CopyName(lpLookup->szCanonical, sizeof(lpLookup->szCanonical),
                 lpResults->ai_canonname);
    }
    // Raw and other socket kinds have no Winsock meaning here.
    for (struct addrinfo *lpResult = lpResults; lpResult != NULL;
         lpResult = lpResult->ai_next) {
        // nEntries moves on only when a result is accepted, so a rejected one leaves its slot to
        // be overwritten by the next, and the accepted entries stay contiguous.
        POSIX_ADDRESS_ENTRY *lpEntry = &lpLookup->lpEntries[lpLookup->nEntries];
        // With no kind requested, getaddrinfo may list an address once per socket type; the raw
        // entry is dropped here while the stream and datagram ones both stay.
        if ((lpResult->ai_socktype != SOCK_STREAM &&
             lpResult->ai_socktype != SOCK_DGRAM) ||
            lpResult->ai_addr == NULL ||
            !FromSockaddr(lpResult->ai_addr, lpResult->ai_addrlen,
                          &lpEntry->endpoint)) {
            continue;
        }
        lpEntry->nKind = lpResult->ai_socktype == SOCK_STREAM
                             ? POSIX_KIND_STREAM
                             : POSIX_KIND_DGRAM;
        lpEntry->nProtocol = lpResult->ai_protocol;
        lpLookup->nEntries++;
    }
    freeaddrinfo(lpResults);
    if (lpLookup->nEntries == 0) {
        // The array exists even when no result was accepted, so it is released here and the caller
        // gets a cleared structure with the error.
        PosixFreeLookup(lpLookup);
        return 11001; // WSAHOST_NOT_FOUND
    }
    return 0;
}

// Frees the entries but not the structure, which belongs to the caller. Clearing it sets the
// pointer to NULL, so a second call does no harm.
void PosixFreeLookup(POSIX_LOOKUP *lpLookup) {
    free(lpLookup->lpEntries);
    memset(lpLookup, 0, sizeof(*lpLookup));
}
