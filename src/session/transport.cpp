// transport.cpp - the session's TCP connection: creating its socket and
// connecting it to the server with a time limit. Used by the connect and by
// the reconnect of a reset.
#include "net/wrappers.h"
#include "session/connection.h"

// The option numbers of Nagle's algorithm, the same on every Winsock.
#define TCP_LEVEL 6
#define TCP_OPTION_NODELAY 1

// Sets the socket's blocking mode; the result is not needed by callers.
static void SetSocketBlocking(SOCKET hSocket, BOOL bBlocking) {
    u_long ulNonBlocking = bBlocking ? 0 : 1;
    SockIoctlSocket(hSocket, FIONBIO, &ulNonBlocking);
}

BOOL CreateSessionSocket(LPSMTPSESSION lpSession) {
    ResetStreamState(lpSession);
    lpSession->hSocket = SockSocket(AF_INET, SOCK_STREAM, 0);
    if (lpSession->hSocket == INVALID_SOCKET) {
        if (SetLastSocketError() == 0)
            SmtpSetLastError(WL_ERROR_NETWORK_NOT_INITIALIZED);
        return FALSE;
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

BOOL ConnectSessionSocket(HCLIENT hClient,
                          const struct sockaddr_in *lpAddress) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    DWORD dwSerial = lpSession->dwSerial;
    SetSocketBlocking(lpSession->hSocket, FALSE);
    StoreShared(lpSession->bBlocking, TRUE);
    lpSession->bReplyPending = TRUE;
    StoreShared(lpSession->nStatus, SESSION_STATUS_CONNECTING);

    if (SockConnect(lpSession->hSocket,
                    reinterpret_cast<const struct sockaddr *>(lpAddress),
                    sizeof(*lpAddress)) != 0) {
        DWORD dwError = (DWORD)SockGetLastError();
        if (dwError != WSAEWOULDBLOCK) {
            StoreShared(lpSession->bBlocking, FALSE);
            SmtpSetLastError(dwError != 0 ? dwError
                                          : WL_ERROR_CONNECTION_REFUSED);
            return FALSE;
        }
        IODEADLINE deadline;
        StartDeadline(lpSession, IO_LIMIT_REPLY, &deadline);
        if (!WaitSessionSocket(hClient, dwSerial, IO_WAIT_CONNECT, &deadline)) {
            lpSession = FindSessionAgain(hClient, dwSerial);
            if (lpSession != nullptr)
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
    return TRUE;
}
