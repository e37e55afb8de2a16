// wsock_db.cpp - the byte-order, address-text and database calls of the
// socket module "WSOCK32.DLL": htonl, htons, ntohl, ntohs, inet_addr,
// inet_ntoa, gethostbyname, gethostbyaddr, gethostname, and small service
// and protocol tables for getservbyname, getservbyport, getprotobyname and
// getprotobynumber; and the Winsock 2 name resolution of "WS2_32.DLL",
// getaddrinfo and freeaddrinfo.
//
// Every record and text these calls return lives in storage of the calling
// thread and stays valid until the thread's next call of the same family
// (one host entry per thread for both host calls, as in Winsock), so
// lookups on different threads never overwrite each other's results. The
// host lookups go through getaddrinfo and getnameinfo (thread-safe); a
// failed lookup returns NULL with WSAHOST_NOT_FOUND, WSANO_DATA,
// WSATRY_AGAIN or WSANO_RECOVERY.
//
// The byte-order calls cannot fail and work without a start-up; every
// other call fails with WSANOTINITIALISED while no WSAStartup is
// outstanding. This file sees <winsock.h> and never the POSIX socket
// headers; it calls the POSIX side through sockbackend.h.
#include <windows.h>
#include <winsock.h>

#include "sockbackend.h"
#include "wsock_internal.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Room for the longest dotted address, "255.255.255.255", and its end.
#define ADDRESS_TEXT_SIZE 16

// Room for the names of the service and protocol tables below (the
// longest, "submission", has 10 characters).
#define TABLE_NAME_SIZE 16

struct HOST_STORAGE {
    HOSTENT entry;
    char szName[POSIX_HOST_NAME_SIZE];
    char szAlias[POSIX_HOST_NAME_SIZE];
    char *alpszAliases[2];
    u_long anAddresses[POSIX_HOST_ADDRESSES];
    char *alpAddresses[POSIX_HOST_ADDRESSES + 1];
};

struct SERVICE {
    const char *pszName;
    u_short nPort; // host order
    const char *pszProtocol;
};

// The services a mail client asks for.
static const SERVICE kServices[] = {
    {"smtp", 25, "tcp"},
    {"smtps", 465, "tcp"},
    {"submission", 587, "tcp"},
};

struct PROTOCOL {
    const char *pszName;
    short nNumber;
};

static const PROTOCOL kProtocols[] = {
    {"ip", IPPROTO_IP},
    {"icmp", IPPROTO_ICMP},
    {"tcp", IPPROTO_TCP},
    {"udp", IPPROTO_UDP},
};

struct SERVICE_STORAGE {
    SERVENT entry;
    char szName[TABLE_NAME_SIZE];
    char szProtocol[TABLE_NAME_SIZE];
    char *alpszAliases[1];
};

struct PROTOCOL_STORAGE {
    PROTOENT entry;
    char szName[TABLE_NAME_SIZE];
    char *alpszAliases[1];
};

static thread_local char t_szAddressText[ADDRESS_TEXT_SIZE];
static thread_local HOST_STORAGE t_Host;
static thread_local SERVICE_STORAGE t_Service;
static thread_local PROTOCOL_STORAGE t_Protocol;

// FALSE with WSANOTINITIALISED when no start-up is outstanding.
static BOOL CheckStarted(void) {
    if (!PlatformSocketsStarted()) {
        SetLastError(WSANOTINITIALISED);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Byte order
// ---------------------------------------------------------------------------

u_long WINAPI WsHtonl(u_long hostlong) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(hostlong);
#else
    return hostlong;
#endif
}

u_short WINAPI WsHtons(u_short hostshort) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap16(hostshort);
#else
    return hostshort;
#endif
}

u_long WINAPI WsNtohl(u_long netlong) {
    return WsHtonl(netlong);
}

u_short WINAPI WsNtohs(u_short netshort) {
    return WsHtons(netshort);
}

// ---------------------------------------------------------------------------
// Address text
// ---------------------------------------------------------------------------

u_long WINAPI WsInetAddr(const char *cp) {
    if (!CheckStarted()) {
        return INADDR_NONE;
    }
    uint32_t nAddress = 0;
    if (cp == NULL || cp[0] == '\0' || !PosixParseAddress(cp, &nAddress)) {
        return INADDR_NONE;
    }
    return nAddress;
}

char *WINAPI WsInetNtoa(struct in_addr in) {
    if (!CheckStarted()) {
        return NULL;
    }
    snprintf(t_szAddressText, sizeof(t_szAddressText), "%u.%u.%u.%u",
             in.S_un.S_un_b.s_b1, in.S_un.S_un_b.s_b2, in.S_un.S_un_b.s_b3,
             in.S_un.S_un_b.s_b4);
    return t_szAddressText;
}

// ---------------------------------------------------------------------------
// Host entries
// ---------------------------------------------------------------------------

// Copies a text into a buffer of cbTarget bytes, cutting it if it is
// longer.
static void CopyText(char *lpszTarget, size_t cbTarget, const char *lpszText) {
    size_t cbCopy = strlen(lpszText);
    if (cbCopy >= cbTarget) {
        cbCopy = cbTarget - 1;
    }
    memcpy(lpszTarget, lpszText, cbCopy);
    lpszTarget[cbCopy] = '\0';
}

// Fills the thread's host entry: the name, one alias when given, and the
// addresses (network order).
static struct hostent *FillHostEntry(const char *lpszName,
                                     const char *lpszAlias,
                                     const uint32_t *lpnAddresses,
                                     int nAddresses) {
    HOST_STORAGE *lpHost = &t_Host;
    memset(lpHost, 0, sizeof(*lpHost));
    CopyText(lpHost->szName, sizeof(lpHost->szName), lpszName);
    if (lpszAlias != NULL) {
        CopyText(lpHost->szAlias, sizeof(lpHost->szAlias), lpszAlias);
        lpHost->alpszAliases[0] = lpHost->szAlias;
    }
    for (int i = 0; i < nAddresses && i < POSIX_HOST_ADDRESSES; i++) {
        lpHost->anAddresses[i] = lpnAddresses[i];
        lpHost->alpAddresses[i] =
            reinterpret_cast<char *>(&lpHost->anAddresses[i]);
    }
    lpHost->entry.h_name = lpHost->szName;
    lpHost->entry.h_aliases = lpHost->alpszAliases;
    lpHost->entry.h_addrtype = AF_INET;
    lpHost->entry.h_length = static_cast<short>(sizeof(u_long));
    lpHost->entry.h_addr_list = lpHost->alpAddresses;
    return &lpHost->entry;
}

static BOOL EqualNoCase(const char *lpszFirst, const char *lpszSecond) {
    while (*lpszFirst != '\0' &&
           tolower(static_cast<unsigned char>(*lpszFirst)) ==
               tolower(static_cast<unsigned char>(*lpszSecond))) {
        lpszFirst++;
        lpszSecond++;
    }
    return *lpszFirst == '\0' && *lpszSecond == '\0';
}

// A NULL name asks for the local host, as in Winsock.
struct hostent *WINAPI WsGetHostByName(const char *name) {
    if (!CheckStarted()) {
        return NULL;
    }
    char szLocal[POSIX_HOST_NAME_SIZE];
    if (name == NULL) {
        int nError = PosixHostName(szLocal, sizeof(szLocal));
        if (nError != 0) {
            SetLastError(static_cast<DWORD>(nError));
            return NULL;
        }
        name = szLocal;
    }
    POSIX_HOST_INFO info;
    int nError = PosixLookupName(name, &info);
    if (nError != 0) {
        SetLastError(static_cast<DWORD>(nError));
        return NULL;
    }
    // The name asked for is an alias when the canonical name differs.
    const char *lpszAlias = EqualNoCase(name, info.szName) ? NULL : name;
    return FillHostEntry(info.szName, lpszAlias, info.anAddresses,
                         info.nAddresses);
}

struct hostent *WINAPI WsGetHostByAddr(const char *addr, int len, int type) {
    if (!CheckStarted()) {
        return NULL;
    }
    if (addr == NULL || len < static_cast<int>(sizeof(u_long))) {
        SetLastError(WSAEFAULT);
        return NULL;
    }
    if (type != AF_INET) {
        SetLastError(WSAEAFNOSUPPORT);
        return NULL;
    }
    uint32_t nAddress;
    memcpy(&nAddress, addr, sizeof(nAddress));
    char szName[POSIX_HOST_NAME_SIZE];
    int nError = PosixLookupAddress(nAddress, szName, sizeof(szName));
    if (nError != 0) {
        SetLastError(static_cast<DWORD>(nError));
        return NULL;
    }
    return FillHostEntry(szName, NULL, &nAddress, 1);
}

int WINAPI WsGetHostName(char *name, int namelen) {
    if (!CheckStarted()) {
        return SOCKET_ERROR;
    }
    if (name == NULL || namelen <= 0) {
        SetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    char szLocal[POSIX_HOST_NAME_SIZE];
    int nError = PosixHostName(szLocal, sizeof(szLocal));
    if (nError != 0) {
        SetLastError(static_cast<DWORD>(nError));
        return SOCKET_ERROR;
    }
    if (strlen(szLocal) >= static_cast<size_t>(namelen)) {
        SetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    strcpy(name, szLocal);
    return 0;
}

// ---------------------------------------------------------------------------
// Services and protocols
// ---------------------------------------------------------------------------

static struct servent *FillService(const SERVICE *lpService) {
    SERVICE_STORAGE *lpStorage = &t_Service;
    memset(lpStorage, 0, sizeof(*lpStorage));
    CopyText(lpStorage->szName, sizeof(lpStorage->szName), lpService->pszName);
    CopyText(lpStorage->szProtocol, sizeof(lpStorage->szProtocol),
             lpService->pszProtocol);
    lpStorage->entry.s_name = lpStorage->szName;
    lpStorage->entry.s_aliases = lpStorage->alpszAliases;
    lpStorage->entry.s_port = static_cast<short>(WsHtons(lpService->nPort));
    lpStorage->entry.s_proto = lpStorage->szProtocol;
    return &lpStorage->entry;
}

// A NULL protocol matches every protocol.
static BOOL MatchesProtocol(const SERVICE *lpService, const char *proto) {
    return proto == NULL || EqualNoCase(lpService->pszProtocol, proto);
}

struct servent *WINAPI WsGetServByName(const char *name, const char *proto) {
    if (!CheckStarted()) {
        return NULL;
    }
    for (const SERVICE &service : kServices) {
        if (name != NULL && EqualNoCase(service.pszName, name) &&
            MatchesProtocol(&service, proto)) {
            return FillService(&service);
        }
    }
    SetLastError(WSANO_DATA);
    return NULL;
}

// The port is in network order.
struct servent *WINAPI WsGetServByPort(int port, const char *proto) {
    if (!CheckStarted()) {
        return NULL;
    }
    u_short nPort = WsNtohs(static_cast<u_short>(port));
    for (const SERVICE &service : kServices) {
        if (service.nPort == nPort && MatchesProtocol(&service, proto)) {
            return FillService(&service);
        }
    }
    SetLastError(WSANO_DATA);
    return NULL;
}

static struct protoent *FillProtocol(const PROTOCOL *lpProtocol) {
    PROTOCOL_STORAGE *lpStorage = &t_Protocol;
    memset(lpStorage, 0, sizeof(*lpStorage));
    CopyText(lpStorage->szName, sizeof(lpStorage->szName), lpProtocol->pszName);
    lpStorage->entry.p_name = lpStorage->szName;
    lpStorage->entry.p_aliases = lpStorage->alpszAliases;
    lpStorage->entry.p_proto = lpProtocol->nNumber;
    return &lpStorage->entry;
}

struct protoent *WINAPI WsGetProtoByName(const char *name) {
    if (!CheckStarted()) {
        return NULL;
    }
    for (const PROTOCOL &protocol : kProtocols) {
        if (name != NULL && EqualNoCase(protocol.pszName, name)) {
            return FillProtocol(&protocol);
        }
    }
    SetLastError(WSANO_DATA);
    return NULL;
}

struct protoent *WINAPI WsGetProtoByNumber(int number) {
    if (!CheckStarted()) {
        return NULL;
    }
    for (const PROTOCOL &protocol : kProtocols) {
        if (protocol.nNumber == number) {
            return FillProtocol(&protocol);
        }
    }
    SetLastError(WSANO_DATA);
    return NULL;
}

// ---------------------------------------------------------------------------
// getaddrinfo and freeaddrinfo
// ---------------------------------------------------------------------------

// One entry of a getaddrinfo list in one block: the entry, its address and,
// on the first entry when asked for, the canonical name. freeaddrinfo
// frees the blocks along the list.
struct ADDRINFO_BLOCK {
    ADDRINFOA info;
    union {
        SOCKADDR_IN in4;
        SOCKADDR_IN6 in6;
    } address;
    char szCanonical[1]; // as long as the name needs
};

// A new entry for one result; NULL when memory runs out.
static ADDRINFOA *MakeAddrInfo(const POSIX_ADDRESS_ENTRY *lpEntry,
                               const char *lpszCanonical) {
    size_t cbName = lpszCanonical != NULL ? strlen(lpszCanonical) : 0;
    ADDRINFO_BLOCK *lpBlock = static_cast<ADDRINFO_BLOCK *>(
        calloc(1, sizeof(ADDRINFO_BLOCK) + cbName));
    if (lpBlock == NULL) {
        return NULL;
    }
    const POSIX_ENDPOINT *lpEndpoint = &lpEntry->endpoint;
    ADDRINFOA *lpInfo = &lpBlock->info;
    lpInfo->ai_socktype =
        lpEntry->nKind == POSIX_KIND_STREAM ? SOCK_STREAM : SOCK_DGRAM;
    lpInfo->ai_protocol = lpEntry->nProtocol;
    lpInfo->ai_addr = reinterpret_cast<struct sockaddr *>(&lpBlock->address);
    if (lpEndpoint->nFamily == POSIX_FAMILY_IPV6) {
        SOCKADDR_IN6 *lpIn6 = &lpBlock->address.in6;
        lpIn6->sin6_family = AF_INET6;
        lpIn6->sin6_port = lpEndpoint->nPort;
        lpIn6->sin6_flowinfo = lpEndpoint->nFlowInfo;
        memcpy(&lpIn6->sin6_addr, lpEndpoint->abAddress6, POSIX_IPV6_SIZE);
        lpIn6->sin6_scope_id = lpEndpoint->nScopeId;
        lpInfo->ai_family = AF_INET6;
        lpInfo->ai_addrlen = sizeof(SOCKADDR_IN6);
    } else {
        SOCKADDR_IN *lpIn = &lpBlock->address.in4;
        lpIn->sin_family = AF_INET;
        lpIn->sin_port = lpEndpoint->nPort;
        lpIn->sin_addr.s_addr = lpEndpoint->nAddress;
        lpInfo->ai_family = AF_INET;
        lpInfo->ai_addrlen = sizeof(SOCKADDR_IN);
    }
    if (lpszCanonical != NULL) {
        memcpy(lpBlock->szCanonical, lpszCanonical, cbName + 1);
        lpInfo->ai_canonname = lpBlock->szCanonical;
    }
    return lpInfo;
}

// The error is also the thread's last error, as in Winsock.
static int FailLookup(int nError) {
    SetLastError(static_cast<DWORD>(nError));
    return nError;
}

int WINAPI WsGetAddrInfo(const char *node, const char *service,
                         const ADDRINFOA *hints, ADDRINFOA **res) {
    if (res != NULL) {
        *res = NULL;
    }
    if (!CheckStarted()) {
        return WSANOTINITIALISED;
    }
    if (res == NULL) {
        return FailLookup(EAI_FAIL);
    }
    if (node == NULL && service == NULL) {
        return FailLookup(EAI_NONAME);
    }
    int nFlags = 0, nFamily = 0, nKind = 0, nProtocol = 0;
    if (hints != NULL) {
        if (hints->ai_family != AF_UNSPEC && hints->ai_family != AF_INET &&
            hints->ai_family != AF_INET6) {
            return FailLookup(EAI_FAMILY);
        }
        if (hints->ai_socktype != 0 && hints->ai_socktype != SOCK_STREAM &&
            hints->ai_socktype != SOCK_DGRAM) {
            return FailLookup(EAI_SOCKTYPE);
        }
        nFlags = hints->ai_flags;
        nFamily = hints->ai_family == AF_INET    ? POSIX_FAMILY_IPV4
                  : hints->ai_family == AF_INET6 ? POSIX_FAMILY_IPV6
                                                 : 0;
        nKind = hints->ai_socktype == SOCK_STREAM  ? POSIX_KIND_STREAM
                : hints->ai_socktype == SOCK_DGRAM ? POSIX_KIND_DGRAM
                                                   : 0;
        nProtocol = hints->ai_protocol;
    }
    POSIX_LOOKUP lookup;
    int nError = PosixLookupAddresses(node, service, nFlags, nFamily, nKind,
                                      nProtocol, &lookup);
    if (nError != 0) {
        return FailLookup(nError);
    }
    ADDRINFOA *lpFirst = NULL;
    ADDRINFOA **lplpNext = &lpFirst;
    for (int i = 0; i < lookup.nEntries; i++) {
        const char *lpszCanonical =
            i == 0 && lookup.bCanonical ? lookup.szCanonical : NULL;
        ADDRINFOA *lpInfo = MakeAddrInfo(&lookup.lpEntries[i], lpszCanonical);
        if (lpInfo == NULL) {
            PosixFreeLookup(&lookup);
            WsFreeAddrInfo(lpFirst);
            return FailLookup(EAI_MEMORY);
        }
        *lplpNext = lpInfo;
        lplpNext = &lpInfo->ai_next;
    }
    PosixFreeLookup(&lookup);
    *res = lpFirst;
    return 0;
}

void WINAPI WsFreeAddrInfo(ADDRINFOA *ai) {
    while (ai != NULL) {
        ADDRINFOA *lpNext = ai->ai_next;
        // The entry is the first member of its block.
        free(reinterpret_cast<ADDRINFO_BLOCK *>(ai));
        ai = lpNext;
    }
}
