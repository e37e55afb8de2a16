// transport.cpp - the session's TCP connection: creating its socket for the
// family of the server address in use and connecting it, trying the
// server's addresses in turn within the one time limit of the connect (or,
// in asynchronous mode, starting the connect and moving on when the window
// hears that an address failed). Used by the connect and by the reconnect
// of a reset.
//
// Moving on: an address that refuses or cannot be reached fails at once
// and the next one is tried at once; an address that does not answer gets
// an equal share of the time left (with n addresses left, 1/n of it), so a
// silent first address leaves the later ones their time and a single
// address gets the whole limit. The error of the connect is that of the
// last address tried. A cancel or a session released during a wait ends
// the connect.
#include "events/events.h"
#include "net/wrappers.h"
#include "session/connection.h"

#include <string.h>

// The option numbers of Nagle's algorithm, the same on every Winsock.
#define TCP_LEVEL 6
#define TCP_OPTION_NODELAY 1

// Sets the socket's blocking mode; the result is not needed by callers.
static void SetSocketBlocking(SOCKET hSocket, BOOL bBlocking) {
    u_long ulNonBlocking = bBlocking ? 0 : 1;
    SockIoctlSocket(hSocket, FIONBIO, &ulNonBlocking);
}

// The address in use failed: the next one takes its place.
static void DropRemoteAddress(LPSMTPSESSION lpSession) {
    lpSession->nRemoteAddresses--;
    memmove(&lpSession->aRemoteAddresses[0], &lpSession->aRemoteAddresses[1],
            lpSession->nRemoteAddresses * sizeof(SOCKETADDRESS));
}

void KeepConnectedAddress(LPSMTPSESSION lpSession) {
    if (lpSession->nRemoteAddresses > 1)
        lpSession->nRemoteAddresses = 1;
}

BOOL CreateSessionSocket(LPSMTPSESSION lpSession) {
    ResetStreamState(lpSession);
    for (;;) {
        lpSession->hSocket = SockSocket(
            lpSession->aRemoteAddresses[0].sa.sa_family, SOCK_STREAM, 0);
        if (lpSession->hSocket != INVALID_SOCKET)
            break;
        if (SetLastSocketError() == 0)
            SmtpSetLastError(WL_ERROR_NETWORK_NOT_INITIALIZED);
        // A socket library without IPv6 (or IPv4) leaves that family's
        // addresses out.
        if (lpSession->nRemoteAddresses <= 1)
            return FALSE;
        DropRemoteAddress(lpSession);
    }
    // Every command waits for its reply, so a short line held back until the
    // server acknowledges the previous one (Nagle's algorithm meeting the
    // server's delayed acknowledgement) only costs time; the end-of-data
    // marker would wait that way after each message.
    INT nNoDelay = 1;
    SockSetSockOpt(lpSession->hSocket, TCP_LEVEL, TCP_OPTION_NODELAY,
                   reinterpret_cast<const char *>(&nNoDelay), sizeof(nNoDelay));
    return TRUE;
}

// Goes on to the next address with a new socket. The old socket is closed
// only once the new one exists, so the new one never takes its number: a
// notification of the old socket still queued for the window must not
// pass for one of the new. FALSE with the error when no socket is made.
static BOOL ReplaceSessionSocket(LPSMTPSESSION lpSession) {
    SOCKET hFailed = lpSession->hSocket;
    DropRemoteAddress(lpSession);
    BOOL bCreated = CreateSessionSocket(lpSession);
    DWORD dwError = SmtpGetLastError();
    if (hFailed != INVALID_SOCKET)
        SockCloseSocket(hFailed);
    SmtpSetLastError(dwError);
    return bCreated;
}

// One attempt on the address in use, within its share of the time left.
static BOOL ConnectAddress(HCLIENT hClient, DWORD dwSerial,
                           const IODEADLINE *lpWhole) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    SetSocketBlocking(lpSession->hSocket, FALSE);
    const SOCKETADDRESS *lpAddress = &lpSession->aRemoteAddresses[0];
    if (SockConnect(lpSession->hSocket, &lpAddress->sa,
                    SockAddressLength(lpAddress)) == 0)
        return TRUE;
    DWORD dwError = (DWORD)SockGetLastError();
    if (dwError != WSAEWOULDBLOCK) {
        SmtpSetLastError(dwError != 0 ? dwError : WL_ERROR_CONNECTION_REFUSED);
        return FALSE;
    }
    IODEADLINE share;
    ShareDeadline(lpWhole, lpSession->nRemoteAddresses, &share);
    return WaitSessionSocket(hClient, dwSerial, IO_WAIT_CONNECT, &share);
}

BOOL ConnectSessionSocket(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    DWORD dwSerial = lpSession->dwSerial;
    StoreShared(lpSession->bBlocking, TRUE);
    lpSession->bReplyPending = TRUE;
    StoreShared(lpSession->nStatus, SESSION_STATUS_CONNECTING);

    IODEADLINE deadline;
    StartDeadline(lpSession, IO_LIMIT_REPLY, &deadline);
    while (!ConnectAddress(hClient, dwSerial, &deadline)) {
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return FALSE;
        if (IsCancelRequested(lpSession) || lpSession->nRemoteAddresses <= 1 ||
            DeadlinePassed(&deadline) || !ReplaceSessionSocket(lpSession)) {
            StoreShared(lpSession->bBlocking, FALSE);
            return FALSE;
        }
    }

    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    StoreShared(lpSession->bBlocking, FALSE);
    lpSession->bConnected = TRUE;
    StoreShared(lpSession->nStatus, SESSION_STATUS_IDLE);
    KeepConnectedAddress(lpSession);
    return TRUE;
}

BOOL StartSessionConnect(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    StoreShared(lpSession->bBlocking, TRUE);
    lpSession->bReplyPending = TRUE;
    StoreShared(lpSession->nStatus, SESSION_STATUS_CONNECTING);
    for (;;) {
        const SOCKETADDRESS *lpAddress = &lpSession->aRemoteAddresses[0];
        if (SockConnect(lpSession->hSocket, &lpAddress->sa,
                        SockAddressLength(lpAddress)) == 0) {
            // Connected at once: the rest still runs from the window's
            // messages, so the caller always gets its connect event. The
            // socket library reports such a connect as well; the completion
            // that comes second finds the session connected and changes
            // nothing.
            StoreShared(lpSession->bBlocking, FALSE);
            PostMessageA(lpSession->hAsyncWnd, lpSession->uAsyncMsg,
                         (WPARAM)lpSession->hSocket,
                         WSAMAKESELECTREPLY(FD_CONNECT, 0));
            return TRUE;
        }
        DWORD dwError = (DWORD)SockGetLastError();
        if (dwError == WSAEWOULDBLOCK) {
            StoreShared(lpSession->bBlocking, FALSE);
            return TRUE;
        }
        SmtpSetLastError(dwError != 0 ? dwError : WL_ERROR_CONNECTION_REFUSED);
        if (lpSession->nRemoteAddresses <= 1 ||
            !ReplaceSessionSocket(lpSession)) {
            StoreShared(lpSession->bBlocking, FALSE);
            return FALSE;
        }
        ResumeAsyncNotifications(hClient);
    }
}

BOOL ConnectNextAddress(HCLIENT hClient, DWORD dwError) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    SmtpSetLastError(dwError);
    if (lpSession->nRemoteAddresses <= 1 || !ReplaceSessionSocket(lpSession))
        return FALSE;
    ResumeAsyncNotifications(hClient);
    return StartSessionConnect(hClient);
}
