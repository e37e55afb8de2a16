// connect.cpp - opening a connection: the server's address, the security
// credentials of a secure session, the TCP connect with a time limit (or,
// with an event window, its start), the implicit handshake, the greeting
// and the negotiation. Any failure releases the session, so a failed
// connect never leaves a handle behind.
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

// The server's IPv4 address in network order: a dotted address as it is,
// else the first address of the host's entry.
static BOOL ResolveServer(LPCSTR lpszHostName, DWORD *lpdwAddress) {
    u_long ulAddress = SockInetAddr(lpszHostName);
    if (ulAddress != INADDR_NONE) {
        *lpdwAddress = (DWORD)ulAddress;
        return TRUE;
    }
    struct hostent *lpHost = SockGetHostByName(lpszHostName);
    if (lpHost == nullptr || lpHost->h_addr_list == nullptr ||
        lpHost->h_addr_list[0] == nullptr || lpHost->h_length != 4)
        return FALSE;
    memcpy(lpdwAddress, lpHost->h_addr_list[0], 4);
    return TRUE;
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

    DWORD dwAddress = 0;
    if (!ResolveServer(lpszHostName, &dwAddress)) {
        SmtpSetLastError(WL_ERROR_INVALID_HOSTNAME);
        return FailConnect(hClient, dwSerial);
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = SockHtons((u_short)nRemotePort);
    address.sin_addr.s_addr = dwAddress;

    lpSession->nRemotePort = (UINT)nRemotePort;
    lpSession->dwRemoteAddress = dwAddress;
    snprintf(lpSession->szHostName, sizeof(lpSession->szHostName), "%.*s",
             SESSION_NAME_MAX, lpszHostName);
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
        StoreShared(lpSession->bBlocking, TRUE);
        lpSession->bReplyPending = TRUE;
        StoreShared(lpSession->nStatus, SESSION_STATUS_CONNECTING);
        if (SockConnect(lpSession->hSocket,
                        reinterpret_cast<const struct sockaddr *>(&address),
                        sizeof(address)) != 0) {
            DWORD dwError = (DWORD)SockGetLastError();
            if (dwError != WSAEWOULDBLOCK) {
                SmtpSetLastError(dwError);
                return FailConnect(hClient, dwSerial);
            }
            StoreShared(lpSession->bBlocking, FALSE);
            return hClient;
        }
        // Connected at once: the rest still runs from the window's messages,
        // so the caller always gets its connect event. The socket library
        // reports such a connect as well; the completion that comes second
        // finds the session connected and changes nothing.
        StoreShared(lpSession->bBlocking, FALSE);
        PostMessageA(lpSession->hAsyncWnd, lpSession->uAsyncMsg,
                     (WPARAM)lpSession->hSocket,
                     WSAMAKESELECTREPLY(FD_CONNECT, 0));
        return hClient;
    } else if (!ConnectSessionSocket(hClient, &address)) {
        return FailConnect(hClient, dwSerial);
    }

    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return INVALID_CLIENT;
    if ((dwOptions & SMTP_OPTION_SECURE) &&
        (dwOptions & SMTP_OPTION_SECURE_NOEXT)) {
        if (!StartSecureHandshake(hClient) ||
            !ValidateServerCertificate(hClient))
            return FailConnect(hClient, dwSerial);
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return INVALID_CLIENT;
        lpSession->bSecure = TRUE;
    }

    if (RequireReply(SmtpGetResultCode(hClient), GREETING_CODE,
                     GREETING_CODE) == SMTP_ERROR)
        return FailConnect(hClient, dwSerial);
    if (NegotiateExtensions(hClient) == SMTP_ERROR)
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
