// wsock_db.cpp - the byte-order, address-text and database calls of the
// socket module "WSOCK32.DLL": htonl, htons, ntohl, ntohs, inet_addr,
// inet_ntoa, gethostbyname, gethostbyaddr, gethostname, and small service
// and protocol tables for getservbyname, getservbyport, getprotobyname and
// getprotobynumber.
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
#include <string.h>

// Room for the longest dotted address, "255.255.255.255", and its end.
#define ADDRESS_TEXT_SIZE 16

// Room for the names of the service and protocol tables below (the
// longest, "submission", has 10 characters).
#define TABLE_NAME_SIZE 16

struct HOST_STORAGE {
    HOSTENT entry;
    char szName[SOCK_HOST_NAME_SIZE];
    char szAlias[SOCK_HOST_NAME_SIZE];
    char *alpszAliases[2];
    u_long anAddresses[SOCK_HOST_ADDRESSES];
    char *alpAddresses[SOCK_HOST_ADDRESSES + 1];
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
    if (cp == NULL || cp[0] == '\0' || !SockParseAddress(cp, &nAddress)) {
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
    for (int i = 0; i < nAddresses && i < SOCK_HOST_ADDRESSES; i++) {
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
    char szLocal[SOCK_HOST_NAME_SIZE];
    if (name == NULL) {
        int nError = SockHostName(szLocal, sizeof(szLocal));
        if (nError != 0) {
            SetLastError(static_cast<DWORD>(nError));
            return NULL;
        }
        name = szLocal;
    }
    SOCK_HOST_INFO info;
    int nError = SockLookupName(name, &info);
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
    char szName[SOCK_HOST_NAME_SIZE];
    int nError = SockLookupAddress(nAddress, szName, sizeof(szName));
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
    char szLocal[SOCK_HOST_NAME_SIZE];
    int nError = SockHostName(szLocal, sizeof(szLocal));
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
