// sockbackend.cpp - the POSIX side of the socket module: the translation of
// POSIX and resolver error numbers into Windows Sockets error numbers.
//
// This file includes POSIX headers only, never <windows.h> or <winsock.h>
// (see sockbackend.h); the Windows Sockets numbers are therefore written out
// here, each with its Winsock name.
#include "sockbackend.h"

#include <errno.h>
#include <netdb.h>

struct ERRNO_MAPPING {
    int nErrno;
    int nWsaError;
};

// The socket meanings of the POSIX error numbers. EAGAIN and EWOULDBLOCK
// (and ENOTSUP and EOPNOTSUPP) are the same number on Linux, so each
// appears once.
static const ERRNO_MAPPING kErrnoMap[] = {
    {EINTR, 10004},           // WSAEINTR
    {EBADF, 10009},           // WSAEBADF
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
#define SOCK_GENERIC_ERROR 10050

int SockMapErrno(int nErrno) {
    if (nErrno == 0) {
        return 0;
    }
    for (const ERRNO_MAPPING &mapping : kErrnoMap) {
        if (mapping.nErrno == nErrno) {
            return mapping.nWsaError;
        }
    }
    return SOCK_GENERIC_ERROR;
}

int SockLastError(void) {
    return SockMapErrno(errno);
}

int SockMapHostError(int nHostError) {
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

int SockMapAddrInfoError(int nAddrInfoError) {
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
    case EAI_SYSTEM:
        return errno != 0 ? SockLastError() : 11003; // WSANO_RECOVERY
    default:
        return 11003; // WSANO_RECOVERY
    }
}
