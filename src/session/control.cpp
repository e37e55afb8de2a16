// control.cpp - ending a connection (QUIT and release), resetting a
// transaction (replacing the connection while message data is open),
// cancelling a blocking operation, the time limit, the state queries and
// the delivery-status-notification options.
#include "events/events.h"
#include "message/auth.h"
#include "message/message.h"
#include "net/wrappers.h"
#include "security/channel.h"
#include "security/secure.h"
#include "session/connection.h"

#include <string.h>

// Longest time limit a caller can set afterwards, in seconds.
#define TIMEOUT_LIMIT 600

extern "C" INT WINAPI SmtpDisconnect(HCLIENT hClient) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    StoreShared(lpSession->nStatus, SESSION_STATUS_DISCONNECTING);
    // A session that timed out, was cancelled or lost its connection may
    // still owe the server bytes of an earlier exchange, and one released by
    // a handler while a call waits is in the middle of one: it is closed
    // without another command.
    if (!IsStreamBroken(lpSession) && !IsCallWaiting(lpSession)) {
        if (lpSession->bDataMode)
            SmtpCloseMessage(hClient);
        if (FindSessionAgain(hClient, dwSerial) != nullptr)
            SmtpCommandA(hClient, "QUIT", nullptr);
    }
    ReleaseSessionOf(hClient, dwSerial);
    return 0;
}

extern "C" INT WINAPI SmtpReset(HCLIENT hClient) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (lpSession->bTimedOut)
        return SMTP_ERROR;
    // A reset from a handler while a call of the thread waits would replace
    // the connection under the waiting call.
    if (IsCallWaiting(lpSession)) {
        SmtpSetLastError(WL_ERROR_OPERATION_IN_PROGRESS);
        return SMTP_ERROR;
    }
    ClearCancel(lpSession);
    // Message data that is open, or a connection that a cancel left in the
    // middle of an exchange or that failed, cannot carry RSET: the session
    // gets a new connection first.
    if ((lpSession->bDataMode || lpSession->dwStreamError != 0) &&
        ReconnectSession(hClient) != 0)
        return SMTP_ERROR;
    return SmtpCommandA(hClient, "RSET", nullptr);
}

// Releases a session whose reconnect failed and gives the failure result.
static INT FailReconnect(HCLIENT hClient, DWORD dwSerial) {
    ReleaseSessionOf(hClient, dwSerial);
    return SMTP_ERROR;
}

INT ReconnectSession(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    HWND hEventWnd = lpSession->hEventWnd;
    UINT uEventMsg = lpSession->uEventMsg;
    lpSession->bInEventHandler = FALSE;
    lpSession->bDataMode = FALSE;
    ClearCancel(lpSession);
    // Text gathered for the message goes with the connection.
    ReleaseMessageText(lpSession);

    if (SetAsyncWindow(hClient, nullptr, 0) != 0)
        return FailReconnect(hClient, dwSerial);
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwOptions = lpSession->dwOptions;
    if ((dwOptions & SMTP_OPTION_SECURE) &&
        lpSession->hSocket != INVALID_SOCKET) {
        ShutdownSecureChannel(hClient);
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
    }
    lpSession->bSecure = FALSE;
    if (lpSession->hSocket != INVALID_SOCKET) {
        SockCloseSocket(lpSession->hSocket);
        lpSession->hSocket = INVALID_SOCKET;
    }

    // The same server address as before, whichever its family; the host
    // name is not looked up again.
    KeepConnectedAddress(lpSession);

    if (dwOptions & SMTP_OPTION_SECURE) {
        LPSECURITYCREDENTIALSA lpCredentials = lpSession->lpSecurityCredentials;
        if (!AcquireClientCredentials(
                hClient,
                lpCredentials != nullptr ? lpCredentials->lpszCertStore
                                         : nullptr,
                lpCredentials != nullptr ? lpCredentials->lpszCertName
                                         : nullptr))
            return FailReconnect(hClient, dwSerial);
    }
    if (!CreateSessionSocket(lpSession) || !ConnectSessionSocket(hClient) ||
        !OpenProtocol(hClient, dwSerial))
        return FailReconnect(hClient, dwSerial);
    if (FindSessionAgain(hClient, dwSerial) == nullptr)
        return SMTP_ERROR;
    if (!LogInAgain(hClient))
        return FailReconnect(hClient, dwSerial);

    if (SetAsyncWindow(hClient, hEventWnd, ASYNC_SOCKET_MESSAGE) != 0 ||
        SmtpEnableEvents(hClient, hEventWnd, uEventMsg) != 0)
        return FailReconnect(hClient, dwSerial);
    return 0;
}

extern "C" INT WINAPI SmtpCancel(HCLIENT hClient) {
    if (hClient == INVALID_CLIENT) {
        if (SockIsBlocking()) {
            SockCancelBlockingCall();
            return 0;
        }
        SmtpSetLastError(WL_ERROR_OPERATION_NOT_BLOCKING);
        return SMTP_ERROR;
    }
    // Any thread may cancel: the flag is set while the library lock keeps
    // the record alive, and the owner's wait sees it within a slice.
    BOOL bOwner = FALSE;
    if (!CancelSessionOf(hClient, &bOwner))
        return SMTP_ERROR;
    // The socket library cancels only the calling thread's blocking call.
    if (bOwner && SockIsBlocking())
        SockCancelBlockingCall();
    return 0;
}

extern "C" INT WINAPI SmtpGetTimeout(HCLIENT hClient) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    return lpSession->nTimeout;
}

extern "C" INT WINAPI SmtpSetTimeout(HCLIENT hClient, INT nTimeout) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    lpSession->nTimeout = nTimeout > TIMEOUT_LIMIT ? TIMEOUT_LIMIT : nTimeout;
    return 0;
}

extern "C" BOOL WINAPI SmtpIsBlocking(HCLIENT hClient) {
    if (hClient == INVALID_CLIENT)
        return SockIsBlocking();
    SESSIONSHARED shared;
    if (!ReadSessionShared(hClient, &shared))
        return FALSE;
    return shared.bBlocking;
}

extern "C" BOOL WINAPI SmtpIsConnected(HCLIENT hClient) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    return lpSession->bConnected;
}

// The poll behind SmtpIsReadable and SmtpIsWritable; 0 seconds (or fewer)
// answers at once.
static BOOL PollSession(HCLIENT hClient, BOOL bWrite, INT nTimeout,
                        LPDWORD lpdwAvail) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    DWORD dwSerial = lpSession->dwSerial;
    if (lpdwAvail != nullptr)
        *lpdwAvail = 0;
    if (IsCallWaiting(lpSession)) {
        SmtpSetLastError(WL_ERROR_OPERATION_IN_PROGRESS);
        return FALSE;
    }
    // Reply bytes that arrived behind the last reply are already taken
    // from the socket: they count as readable at once.
    DWORD cbKept = lpSession->cbIoEnd - lpSession->cbIoStart;
    if (!bWrite && cbKept > 0) {
        if (lpdwAvail != nullptr)
            *lpdwAvail = cbKept;
        return TRUE;
    }
    INT nReady = PollSessionSocket(lpSession->hSocket, bWrite, nTimeout);
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr || nReady != 1)
        return FALSE;
    if (!bWrite && lpSession->bConnected && lpdwAvail != nullptr) {
        u_long ulAvail = 0;
        if (SockIoctlSocket(lpSession->hSocket, FIONREAD, &ulAvail) == 0)
            *lpdwAvail = (DWORD)ulAvail;
    }
    return TRUE;
}

extern "C" BOOL WINAPI SmtpIsReadable(HCLIENT hClient, INT nTimeout,
                                      LPDWORD lpdwAvail) {
    SessionCall call(hClient);
    return PollSession(hClient, FALSE, nTimeout, lpdwAvail);
}

extern "C" BOOL WINAPI SmtpIsWritable(HCLIENT hClient, INT nTimeout) {
    SessionCall call(hClient);
    return PollSession(hClient, TRUE, nTimeout, nullptr);
}

extern "C" BOOL WINAPI SmtpGetDeliveryOptions(HCLIENT hClient,
                                              LPDWORD lpdwOptions) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    if (!lpSession->bExtended) {
        SmtpSetLastError(WL_ERROR_OPTION_NOT_SUPPORTED);
        return FALSE;
    }
    if (lpdwOptions != nullptr)
        *lpdwOptions = lpSession->dwDeliveryOptions;
    return TRUE;
}

extern "C" BOOL WINAPI SmtpSetDeliveryOptions(HCLIENT hClient,
                                              DWORD dwOptions) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    if (!lpSession->bExtended ||
        !(lpSession->dwExtendedOptions & SMTP_EXTOPT_DSN)) {
        SmtpSetLastError(WL_ERROR_OPTION_NOT_SUPPORTED);
        return FALSE;
    }
    if ((dwOptions & SMTP_NOTIFY_NEVER) && dwOptions != SMTP_NOTIFY_NEVER) {
        SmtpSetLastError(WL_ERROR_INVALID_OPTION);
        return FALSE;
    }
    lpSession->dwDeliveryOptions = dwOptions;
    return TRUE;
}
