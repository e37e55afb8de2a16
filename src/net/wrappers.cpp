// wrappers.cpp - the socket calls the library makes, each through the socket
// table by one rule: an empty entry returns the wrapper's fixed result, the
// call passes the caller's arguments unchanged, and a bound trace hook gets
// the result and the arguments afterwards and returns the call's result.
// Also the library's own parsers of dotted IPv4 and of IPv6 text, the IPv6
// formatter, and the fallbacks for address text and byte order.
#include "net/wrappers.h"
#include "frame/textbuilder.h"
#include "net/socketlib.h"
#include "net/trace.h"
#include "net/tracehooks.h"

#include <stdio.h>
#include <string.h>

// The wrapper rule for a hooked call: empty entry, call, hook.
#define WRAP_CALL(name, unresolved, ...)                                       \
    do {                                                                       \
        if (g_Sockets.pfn_##name == nullptr)                                   \
            return unresolved;                                                 \
        auto result = g_Sockets.pfn_##name(__VA_ARGS__);                       \
        if (g_TraceHooks.pfn_TX_##name != nullptr)                             \
            return g_TraceHooks.pfn_TX_##name(result, __VA_ARGS__);            \
        return result;                                                         \
    } while (0)

SOCKET SockSocket(int af, int type, int protocol) {
    WRAP_CALL(socket, INVALID_SOCKET, af, type, protocol);
}

int SockConnect(SOCKET s, const struct sockaddr *name, int namelen) {
    WRAP_CALL(connect, SOCKET_ERROR, s, name, namelen);
}

int SockIoctlSocket(SOCKET s, LONG cmd, u_long *argp) {
    if (g_Sockets.pfn_ioctlsocket == nullptr)
        return SOCKET_ERROR;
    return g_Sockets.pfn_ioctlsocket(s, cmd, argp);
}

int SockSetSockOpt(SOCKET s, int level, int optname, const char *optval,
                   int optlen) {
    if (g_Sockets.pfn_setsockopt == nullptr)
        return SOCKET_ERROR;
    return g_Sockets.pfn_setsockopt(s, level, optname, optval, optlen);
}

int SockGetSockName(SOCKET s, struct sockaddr *name, int *namelen) {
    WRAP_CALL(getsockname, SOCKET_ERROR, s, name, namelen);
}

int SockSelect(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
               const struct timeval *timeout) {
    WRAP_CALL(select, SOCKET_ERROR, nfds, readfds, writefds, exceptfds,
              timeout);
}

int SockRecv(SOCKET s, char *buf, int len, int flags) {
    WRAP_CALL(recv, SOCKET_ERROR, s, buf, len, flags);
}

// Inside a secret section of the calling thread the hook sees a stand-in
// text instead of the bytes; the socket gets the real ones.
int SockSend(SOCKET s, const char *buf, int len, int flags) {
    if (g_Sockets.pfn_send == nullptr)
        return SOCKET_ERROR;
    int result = g_Sockets.pfn_send(s, buf, len, flags);
    if (g_TraceHooks.pfn_TX_send == nullptr)
        return result;
    if (TraceIsSecret()) {
        // The trace sees the placeholder as if it had been sent whole, so
        // neither the credential nor its length reaches the file; the caller
        // gets the real result of the call.
        const int cbHidden = (int)(sizeof(TRACE_HIDDEN_TEXT) - 1);
        g_TraceHooks.pfn_TX_send(result < 0 ? result : cbHidden, s,
                                 TRACE_HIDDEN_TEXT, cbHidden, flags);
        return result;
    }
    return g_TraceHooks.pfn_TX_send(result, s, buf, len, flags);
}

// Values of the listening-state query, the same on every Winsock.
#define SOCKET_LEVEL 0xFFFF
#define SOCKET_OPTION_ACCEPTCONN 0x0002

int SockShutdown(SOCKET s, int how) {
    WRAP_CALL(shutdown, SOCKET_ERROR, s, how);
}

int SockCloseSocket(SOCKET s) {
    if (g_Sockets.pfn_closesocket == nullptr)
        return SOCKET_ERROR;
    // Tell the server the stream ends before the socket goes, unless it is a
    // listening socket; incoming data is not drained.
    if (g_Sockets.pfn_getsockopt != nullptr) {
        INT nListening = 0;
        int cbListening = sizeof(nListening);
        if (g_Sockets.pfn_getsockopt(s, SOCKET_LEVEL, SOCKET_OPTION_ACCEPTCONN,
                                     reinterpret_cast<char *>(&nListening),
                                     &cbListening) == 0 &&
            nListening == 0 && g_Sockets.pfn_shutdown != nullptr)
            g_Sockets.pfn_shutdown(s, SOCK_SHUTDOWN_SEND);
    }
    WRAP_CALL(closesocket, SOCKET_ERROR, s);
}

int SockGetSockOpt(SOCKET s, int level, int optname, char *optval,
                   int *optlen) {
    WRAP_CALL(getsockopt, SOCKET_ERROR, s, level, optname, optval, optlen);
}

struct hostent *SockGetHostByName(const char *name) {
    WRAP_CALL(gethostbyname, nullptr, name);
}

struct hostent *SockGetHostByAddr(const char *addr, int len, int type) {
    WRAP_CALL(gethostbyaddr, nullptr, addr, len, type);
}

BOOL SockCanResolveNames(void) {
    // Bound as a pair or not at all (socketlib.cpp).
    return g_Sockets.pfn_getaddrinfo != nullptr;
}

int SockGetAddrInfo(const char *node, const char *service,
                    const ADDRESSINFO *hints, ADDRESSINFO **res) {
    WRAP_CALL(getaddrinfo, WSANOTINITIALISED, node, service, hints, res);
}

// The hook sees the list's address only: the call has freed it.
void SockFreeAddrInfo(ADDRESSINFO *ai) {
    if (g_Sockets.pfn_freeaddrinfo == nullptr)
        return;
    g_Sockets.pfn_freeaddrinfo(ai);
    if (g_TraceHooks.pfn_TX_freeaddrinfo != nullptr)
        g_TraceHooks.pfn_TX_freeaddrinfo(ai);
}

int SockAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, LONG lEvent) {
    WRAP_CALL(WSAAsyncSelect, SOCKET_ERROR, s, hWnd, wMsg, lEvent);
}

BOOL SockIsBlocking(void) {
    if (g_Sockets.pfn_WSAIsBlocking == nullptr)
        return FALSE;
    BOOL bResult = g_Sockets.pfn_WSAIsBlocking();
    if (g_TraceHooks.pfn_TX_WSAIsBlocking != nullptr)
        return g_TraceHooks.pfn_TX_WSAIsBlocking(bResult);
    return bResult;
}

int SockCancelBlockingCall(void) {
    if (g_Sockets.pfn_WSACancelBlockingCall == nullptr)
        return SOCKET_ERROR;
    int nResult = g_Sockets.pfn_WSACancelBlockingCall();
    if (g_TraceHooks.pfn_TX_WSACancelBlockingCall != nullptr)
        return g_TraceHooks.pfn_TX_WSACancelBlockingCall(nResult);
    return nResult;
}

int SockGetLastError(void) {
    if (g_Sockets.pfn_WSAGetLastError == nullptr)
        return WSANOTINITIALISED;
    return g_Sockets.pfn_WSAGetLastError();
}

// Up to four parts separated by "." or ":", each decimal or, after "0x",
// hexadecimal; a leading zero alone does not mean octal. The last part fills
// the bits the earlier parts leave. Text is no address when a part has no
// digits, a part is too large for its bits, or anything but whitespace
// follows the last part.
u_long SockInetAddr(const char *cp) {
    if (cp == nullptr)
        return INADDR_NONE;
    DWORD adwParts[3];
    int nParts = 0;
    for (;;) {
        // The value is counted in 64 bits and stops growing once it passes
        // 32, so a long number stays over every part's limit instead of
        // wrapping back into range.
        ULONGLONG ullValue = 0;
        ULONGLONG ullBase = 10;
        bool bDigits = false;
        if (*cp == '0') {
            cp++;
            if (*cp == 'x' || *cp == 'X') {
                cp++;
                ullBase = 16;
            } else {
                bDigits = true;
            }
        }
        for (;; cp++) {
            ULONGLONG ullDigit;
            if (*cp >= '0' && *cp <= '9')
                ullDigit = (ULONGLONG)(*cp - '0');
            else if (ullBase == 16 && *cp >= 'a' && *cp <= 'f')
                ullDigit = (ULONGLONG)(*cp - 'a' + 10);
            else if (ullBase == 16 && *cp >= 'A' && *cp <= 'F')
                ullDigit = (ULONGLONG)(*cp - 'A' + 10);
            else
                break;
            bDigits = true;
            if (ullValue <= 0xFFFFFFFF)
                ullValue = ullValue * ullBase + ullDigit;
        }
        // "", " ", "1..1", ".1", "1." and "0x" alone name no address.
        if (!bDigits)
            return INADDR_NONE;
        if (*cp == '.' || *cp == ':') {
            if (nParts == 3 || ullValue > 255)
                return INADDR_NONE;
            adwParts[nParts++] = (DWORD)ullValue;
            cp++;
            continue;
        }
        if (*cp != '\0' && *cp != ' ' && *cp != '\t' && *cp != '\r' &&
            *cp != '\n')
            return INADDR_NONE;

        DWORD dwValue = (DWORD)ullValue;
        DWORD dwAddress;
        switch (nParts) {
        case 0:
            if (ullValue > 0xFFFFFFFF)
                return INADDR_NONE;
            dwAddress = dwValue;
            break;
        case 1:
            if (ullValue > 0xFFFFFF)
                return INADDR_NONE;
            dwAddress = (adwParts[0] << 24) | dwValue;
            break;
        case 2:
            if (ullValue > 0xFFFF)
                return INADDR_NONE;
            dwAddress = (adwParts[0] << 24) | (adwParts[1] << 16) | dwValue;
            break;
        default:
            if (ullValue > 255)
                return INADDR_NONE;
            dwAddress = (adwParts[0] << 24) | (adwParts[1] << 16) |
                        (adwParts[2] << 8) | dwValue;
            break;
        }
        return SockHtonl(dwAddress);
    }
}

// Room for "255.255.255.255" and more: the fallback's text, one per thread
// so that concurrent sessions never read each other's address.
#define ADDRESS_TEXT_SIZE 32
static thread_local CHAR t_szAddressText[ADDRESS_TEXT_SIZE];

const char *SockInetNtoa(struct in_addr in) {
    if (g_Sockets.pfn_inet_ntoa != nullptr)
        return g_Sockets.pfn_inet_ntoa(in);
    const BYTE *lpBytes = reinterpret_cast<const BYTE *>(&in);
    snprintf(t_szAddressText, sizeof(t_szAddressText), "%d.%d.%d.%d",
             lpBytes[0], lpBytes[1], lpBytes[2], lpBytes[3]);
    return t_szAddressText;
}

u_short SockHtons(u_short hostshort) {
    if (g_Sockets.pfn_htons != nullptr)
        return g_Sockets.pfn_htons(hostshort);
    return (u_short)(((hostshort & 0xFF) << 8) | ((hostshort >> 8) & 0xFF));
}

u_long SockHtonl(u_long hostlong) {
    if (g_Sockets.pfn_htonl != nullptr)
        return g_Sockets.pfn_htonl(hostlong);
    DWORD dw = (DWORD)hostlong;
    return (u_long)(((dw & 0xFF) << 24) | ((dw & 0xFF00) << 8) |
                    ((dw >> 8) & 0xFF00) | ((dw >> 24) & 0xFF));
}

// Groups of 16 bits in an IPv6 address.
#define INET6_GROUPS 8

static int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The dotted IPv4 tail of an IPv6 text, into four bytes: exactly four
// decimal parts from 0 to 255, without leading zeros, to the end of the
// text (the strict form of RFC 4291 2.2, not the loose one of inet_addr).
static BOOL ParseDottedTail(const char *cp, BYTE *lpBytes) {
    for (int i = 0; i < 4; i++) {
        if (i > 0 && *cp++ != '.')
            return FALSE;
        if (*cp < '0' || *cp > '9')
            return FALSE;
        int nValue = 0;
        for (int nDigits = 0; *cp >= '0' && *cp <= '9'; cp++) {
            if (nDigits++ == 1 && nValue == 0)
                return FALSE;
            nValue = nValue * 10 + (*cp - '0');
            if (nValue > 255)
                return FALSE;
        }
        lpBytes[i] = (BYTE)nValue;
    }
    return *cp == '\0';
}

BOOL SockInet6Addr(const char *cp, BYTE abAddress[INET6_ADDRESS_SIZE]) {
    if (cp == nullptr)
        return FALSE;
    BYTE abBytes[INET6_ADDRESS_SIZE] = {};
    int nGroups = 0; // groups read, a dotted tail counting two
    int nGap = -1;   // the number of groups before "::"; -1 without one
    if (cp[0] == ':') {
        if (cp[1] != ':')
            return FALSE;
        nGap = 0;
        cp += 2;
    }
    for (;;) {
        // The text may end right after "::", at its start or later.
        if (*cp == '\0' && nGap == nGroups)
            break;
        const char *lpGroup = cp;
        int nValue = 0;
        int nDigits = 0;
        for (; HexDigitValue(*cp) >= 0; cp++) {
            if (++nDigits > 4)
                return FALSE;
            nValue = nValue * 16 + HexDigitValue(*cp);
        }
        if (*cp == '.') {
            // The last 32 bits, as a dotted address: nothing may follow.
            if (nGroups > INET6_GROUPS - 2 ||
                !ParseDottedTail(lpGroup, abBytes + 2 * nGroups))
                return FALSE;
            nGroups += 2;
            break;
        }
        if (nDigits == 0 || nGroups == INET6_GROUPS)
            return FALSE;
        abBytes[2 * nGroups] = (BYTE)(nValue >> 8);
        abBytes[2 * nGroups + 1] = (BYTE)nValue;
        nGroups++;
        if (*cp == '\0')
            break;
        if (*cp++ != ':')
            return FALSE;
        if (*cp == ':') {
            if (nGap >= 0)
                return FALSE;
            nGap = nGroups;
            cp++;
        }
    }
    // "::" stands for one zero group or more.
    if (nGap < 0 ? nGroups != INET6_GROUPS : nGroups >= INET6_GROUPS)
        return FALSE;
    if (nGap >= 0) {
        int cbAfter = 2 * (nGroups - nGap);
        memmove(abBytes + INET6_ADDRESS_SIZE - cbAfter, abBytes + 2 * nGap,
                (size_t)cbAfter);
        memset(abBytes + 2 * nGap, 0,
               (size_t)(INET6_ADDRESS_SIZE - cbAfter - 2 * nGap));
    }
    memcpy(abAddress, abBytes, sizeof(abBytes));
    return TRUE;
}

void SockInet6Ntoa(const BYTE abAddress[INET6_ADDRESS_SIZE], char *lpszText,
                   size_t cbText) {
    WORD awGroups[INET6_GROUPS];
    for (int i = 0; i < INET6_GROUPS; i++)
        awGroups[i] = (WORD)((abAddress[2 * i] << 8) | abAddress[2 * i + 1]);
    // ::ffff:a.b.c.d, an IPv4 address seen through an IPv6 socket.
    if (awGroups[0] == 0 && awGroups[1] == 0 && awGroups[2] == 0 &&
        awGroups[3] == 0 && awGroups[4] == 0 && awGroups[5] == 0xFFFF) {
        snprintf(lpszText, cbText, "::ffff:%u.%u.%u.%u", abAddress[12],
                 abAddress[13], abAddress[14], abAddress[15]);
        return;
    }
    int nGap = -1;
    int nGapLength = 1; // a single zero group is written as 0
    for (int i = 0; i < INET6_GROUPS;) {
        int nEnd = i;
        while (nEnd < INET6_GROUPS && awGroups[nEnd] == 0)
            nEnd++;
        if (nEnd - i > nGapLength) {
            nGap = i;
            nGapLength = nEnd - i;
        }
        i = nEnd > i ? nEnd : i + 1;
    }
    TEXTBUILDER text(lpszText, cbText);
    for (int i = 0; i < INET6_GROUPS;) {
        if (i == nGap) {
            text.Append("::");
            i += nGapLength;
        } else {
            BOOL bSeparator = i > 0 && i != nGap + nGapLength;
            text.AppendFormat("%s%x", bSeparator ? ":" : "",
                              (unsigned)awGroups[i]);
            i++;
        }
    }
}

int SockAddressLength(const SOCKETADDRESS *lpAddress) {
    return lpAddress->sa.sa_family == ADDRESS_FAMILY_INET6
               ? (int)sizeof(SOCKADDRIN6)
               : (int)sizeof(struct sockaddr_in);
}
