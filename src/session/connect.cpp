// connect.cpp - opening a connection: the server's addresses, the security
// credentials of a secure session, the TCP connect with a time limit (or,
// with an event window, its start), then the opening of the protocol
// (open.cpp: the implicit handshake, the greeting, the negotiation). Any
// failure releases the session, so a failed connect never leaves a handle
// behind.
#include "events/events.h"
#include "net/wrappers.h"
#include "security/credentials.h"
#include "security/secure.h"
#include "session/connection.h"

#include <stdio.h>
#include <string.h>

// A name the client announces must be one line of visible text: control
// characters would end the command line early or hide a second command.
static BOOL IsValidLocalName(LPCSTR lpszLocalName) {
    if (lpszLocalName == nullptr)
        return TRUE;
    for (const unsigned char *p = (const unsigned char *)lpszLocalName; *p; p++)
        if (*p < 0x20 || *p == 0x7F)
            return FALSE;
    return TRUE;
}

// Room for a host text whose brackets are taken off: a DNS name has at most
// 253 characters, an IPv6 literal with a zone far fewer.
#define HOST_TEXT_SIZE 256

// The host a connect goes to: the caller's text, or what stands between the
// brackets of "[...]" (the form of an IPv6 address in a URL). FALSE when
// the text between them is empty or too long.
static BOOL TakeHostText(LPCSTR lpszHostName, char (&szHost)[HOST_TEXT_SIZE]) {
    size_t cch = strlen(lpszHostName);
    if (lpszHostName[0] != '[' || lpszHostName[cch - 1] != ']') {
        if (cch >= sizeof(szHost))
            return FALSE;
        memcpy(szHost, lpszHostName, cch + 1);
        return TRUE;
    }
    if (cch < 3 || cch - 2 >= sizeof(szHost))
        return FALSE;
    memcpy(szHost, lpszHostName + 1, cch - 2);
    szHost[cch - 2] = '\0';
    return TRUE;
}

static BOOL IsSameAddress(const SOCKETADDRESS *a, const SOCKETADDRESS *b) {
    if (a->sa.sa_family != b->sa.sa_family)
        return FALSE;
    if (a->sa.sa_family == ADDRESS_FAMILY_INET6)
        return memcmp(a->in6.sin6_addr, b->in6.sin6_addr,
                      sizeof(a->in6.sin6_addr)) == 0 &&
               a->in6.sin6_scope_id == b->in6.sin6_scope_id;
    return a->in4.sin_addr.s_addr == b->in4.sin_addr.s_addr;
}

// Appends one address of the host with the server's port (network order),
// unless the list has it already or is full. cbAddress is what the socket
// library gave; an address of another family, or one too short for its
// family, is passed over.
static void AddServerAddress(LPSMTPSESSION lpSession,
                             const struct sockaddr *lpAddress, size_t cbAddress,
                             u_short nPort) {
    SOCKETADDRESS address;
    memset(&address, 0, sizeof(address));
    if (lpAddress->sa_family == AF_INET &&
        cbAddress >= sizeof(struct sockaddr_in)) {
        memcpy(&address.in4, lpAddress, sizeof(address.in4));
        address.in4.sin_port = nPort;
    } else if (lpAddress->sa_family == ADDRESS_FAMILY_INET6 &&
               cbAddress >= sizeof(SOCKADDRIN6)) {
        memcpy(&address.in6, lpAddress, sizeof(address.in6));
        address.in6.sin6_port = nPort;
    } else {
        return;
    }
    if (lpSession->nRemoteAddresses == SESSION_ADDRESS_MAX)
        return;
    for (UINT i = 0; i < lpSession->nRemoteAddresses; i++)
        if (IsSameAddress(&lpSession->aRemoteAddresses[i], &address))
            return;
    lpSession->aRemoteAddresses[lpSession->nRemoteAddresses++] = address;
}

// Every address of a host name, both families in the resolver's order, or
// with a socket library that resolves no IPv6 the IPv4 addresses of the
// host's entry.
static void LookUpServer(LPSMTPSESSION lpSession, LPCSTR lpszHost,
                         u_short nPort) {
    if (!SockCanResolveNames()) {
        struct hostent *lpHost = SockGetHostByName(lpszHost);
        if (lpHost == nullptr || lpHost->h_addr_list == nullptr ||
            lpHost->h_length != 4)
            return;
        for (char **lpp = lpHost->h_addr_list; *lpp != nullptr; lpp++) {
            struct sockaddr_in address;
            memset(&address, 0, sizeof(address));
            address.sin_family = AF_INET;
            memcpy(&address.sin_addr, *lpp, 4);
            AddServerAddress(
                lpSession, reinterpret_cast<const struct sockaddr *>(&address),
                sizeof(address), nPort);
        }
        return;
    }
    // One entry per address: the stream sockets of TCP only.
    ADDRESSINFO hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRESSINFO *lpList = nullptr;
    if (SockGetAddrInfo(lpszHost, nullptr, &hints, &lpList) != 0)
        return;
    for (const ADDRESSINFO *lpEntry = lpList; lpEntry != nullptr;
         lpEntry = lpEntry->ai_next)
        if (lpEntry->ai_addr != nullptr)
            AddServerAddress(lpSession, lpEntry->ai_addr, lpEntry->ai_addrlen,
                             nPort);
    SockFreeAddrInfo(lpList);
}

// The server's addresses in the order the connect tries them, with the
// port: a dotted IPv4 address or an IPv6 literal as it is, without a
// lookup; else every address of the host name. FALSE when there is none.
static BOOL ResolveServer(LPSMTPSESSION lpSession, LPCSTR lpszHost,
                          u_short nPort) {
    lpSession->nRemoteAddresses = 0;
    SOCKETADDRESS address;
    memset(&address, 0, sizeof(address));
    u_long ulAddress = SockInetAddr(lpszHost);
    if (ulAddress != INADDR_NONE) {
        address.in4.sin_family = AF_INET;
        address.in4.sin_addr.s_addr = ulAddress;
        AddServerAddress(lpSession, &address.sa, sizeof(address.in4), nPort);
    } else if (SockInet6Addr(lpszHost, address.in6.sin6_addr)) {
        address.in6.sin6_family = ADDRESS_FAMILY_INET6;
        AddServerAddress(lpSession, &address.sa, sizeof(address.in6), nPort);
    } else {
        LookUpServer(lpSession, lpszHost, nPort);
    }
    return lpSession->nRemoteAddresses > 0;
}

// Makes the session's own copy of the caller's credentials and acquires the
// provider credentials for a secure session. A missing record stands for a
// zeroed one; a protocol mask of 0 means SSL 2, SSL 3 and TLS 1.
static BOOL PrepareCredentials(HCLIENT hClient, LPSMTPSESSION lpSession,
                               LPSECURITYCREDENTIALSA lpCredentials) {
    SECURITYCREDENTIALSA zero;
    if (lpCredentials == nullptr) {
        memset(&zero, 0, sizeof(zero));
        zero.dwSize = sizeof(zero);
        lpCredentials = &zero;
    }
    if (lpCredentials->dwProtocol == 0)
        lpCredentials->dwProtocol = SECURITY_PROTOCOL_SSL2 |
                                    SECURITY_PROTOCOL_SSL3 |
                                    SECURITY_PROTOCOL_TLS1;
    lpSession->dwSecurityProtocol = lpCredentials->dwProtocol;
    SmtpCreateSecurityCredentialsA(
        lpCredentials->dwProtocol, lpCredentials->dwOptions,
        lpCredentials->lpszUserName, lpCredentials->lpszPassword,
        lpCredentials->lpszCertStore, lpCredentials->lpszCertName, nullptr,
        &lpSession->lpSecurityCredentials);
    return AcquireClientCredentials(hClient, lpCredentials->lpszCertStore,
                                    lpCredentials->lpszCertName);
}

// Releases a session whose connect failed and gives the failure result.
static HCLIENT FailConnect(HCLIENT hClient, DWORD dwSerial) {
    ReleaseSessionOf(hClient, dwSerial);
    return INVALID_CLIENT;
}

extern "C" HCLIENT WINAPI SmtpAsyncConnectA(
    LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
    LPCSTR lpszLocalName, LPSECURITYCREDENTIALSA lpCredentials, HWND hEventWnd,
    UINT uEventMsg) {
    if (lpszHostName == nullptr || lpszHostName[0] == '\0') {
        SmtpSetLastError(WL_ERROR_INVALID_HOSTNAME);
        return INVALID_CLIENT;
    }
    if ((hEventWnd != nullptr && !IsWindow(hEventWnd)) ||
        !IsValidLocalName(lpszLocalName)) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return INVALID_CLIENT;
    }
    if (nRemotePort == SMTP_PORT_SECURE)
        dwOptions |= SMTP_OPTION_SECURE;
    if (dwOptions & SMTP_OPTION_SECURE) {
        if (!LoadSecurityProvider())
            return INVALID_CLIENT;
        if (nRemotePort == 0)
            nRemotePort = SMTP_PORT_SECURE;
    } else if (nRemotePort == 0) {
        nRemotePort = SMTP_PORT_DEFAULT;
    }

    HCLIENT hClient = AllocateSession();
    if (hClient == INVALID_CLIENT)
        return INVALID_CLIENT;
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return INVALID_CLIENT;
    DWORD dwSerial = lpSession->dwSerial;

    // The host without its brackets is also the name the server's
    // certificate must carry: an IPv6 literal is matched as an address.
    char szHost[HOST_TEXT_SIZE];
    if (!TakeHostText(lpszHostName, szHost) ||
        !ResolveServer(lpSession, szHost, SockHtons((u_short)nRemotePort))) {
        SmtpSetLastError(WL_ERROR_INVALID_HOSTNAME);
        return FailConnect(hClient, dwSerial);
    }
    lpSession->nRemotePort = (UINT)nRemotePort;
    snprintf(lpSession->szHostName, sizeof(lpSession->szHostName), "%.*s",
             SESSION_NAME_MAX, szHost);
    if (lpszLocalName != nullptr && lpszLocalName[0] != '\0')
        snprintf(lpSession->szLocalName, sizeof(lpSession->szLocalName), "%.*s",
                 SESSION_NAME_MAX, lpszLocalName);

    if ((dwOptions & SMTP_OPTION_SECURE) &&
        !PrepareCredentials(hClient, lpSession, lpCredentials))
        return FailConnect(hClient, dwSerial);

    if (!CreateSessionSocket(lpSession))
        return FailConnect(hClient, dwSerial);
    if (SetAsyncWindow(hClient, hEventWnd, ASYNC_SOCKET_MESSAGE) != 0 ||
        SmtpEnableEvents(hClient, hEventWnd, uEventMsg) != 0)
        return FailConnect(hClient, dwSerial);
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return INVALID_CLIENT;
    lpSession->dwOptions = dwOptions;
    lpSession->nTimeout = nTimeout != 0 ? nTimeout : SMTP_TIMEOUT;

    if (hEventWnd != nullptr) {
        // The socket is in asynchronous mode: the connect completes when the
        // notification window hears of it.
        return StartSessionConnect(hClient) ? hClient
                                            : FailConnect(hClient, dwSerial);
    }
    if (!ConnectSessionSocket(hClient) || !OpenProtocol(hClient, dwSerial))
        return FailConnect(hClient, dwSerial);
    return hClient;
}

extern "C" HCLIENT WINAPI SmtpConnectA(LPCSTR lpszHostName, INT nRemotePort,
                                       INT nTimeout, DWORD dwOptions,
                                       LPCSTR lpszLocalName,
                                       LPSECURITYCREDENTIALSA lpCredentials) {
    return SmtpAsyncConnectA(lpszHostName, nRemotePort, nTimeout, dwOptions,
                             lpszLocalName, lpCredentials, nullptr, 0);
}

// The wide forms: an 8-bit copy of the credentials and of both names for
// the length of the call.
extern "C" HCLIENT WINAPI SmtpAsyncConnectW(
    LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
    LPCWSTR lpszLocalName, LPSECURITYCREDENTIALSW lpCredentials, HWND hEventWnd,
    UINT uEventMsg) {
    LPSECURITYCREDENTIALSA lpNarrow = nullptr;
    if (lpCredentials != nullptr &&
        !NarrowSecurityCredentials(lpCredentials, &lpNarrow))
        return INVALID_CLIENT;
    NarrowText hostName, localName;
    HCLIENT hClient = INVALID_CLIENT;
    if (ConvertToNarrow(lpszLocalName, localName) &&
        ConvertToNarrow(lpszHostName, hostName))
        hClient =
            SmtpAsyncConnectA(hostName.get(), nRemotePort, nTimeout, dwOptions,
                              localName.get(), lpNarrow, hEventWnd, uEventMsg);
    DWORD dwError = SmtpGetLastError();
    SmtpDeleteSecurityCredentialsA(&lpNarrow);
    SmtpSetLastError(dwError);
    return hClient;
}

extern "C" HCLIENT WINAPI SmtpConnectW(LPCWSTR lpszHostName, INT nRemotePort,
                                       INT nTimeout, DWORD dwOptions,
                                       LPCWSTR lpszLocalName,
                                       LPSECURITYCREDENTIALSW lpCredentials) {
    return SmtpAsyncConnectW(lpszHostName, nRemotePort, nTimeout, dwOptions,
                             lpszLocalName, lpCredentials, nullptr, 0);
}
