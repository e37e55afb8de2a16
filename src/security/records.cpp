// records.cpp - the socket side of the secure channel: the wait of a secure
// read or write, with the session's cancel and time limit, and the sending
// of one provider output (a handshake token or an encrypted record) whole.
//
// A record counted by the provider cannot be made again, so one that the
// socket takes only in part is finished here: on a socket in asynchronous
// mode that is full, the rest waits for room, within the session's time
// limit, instead of being dropped.
#include "security/records.h"
#include "events/events.h"
#include "frame/frame.h"
#include "net/wrappers.h"
#include "session/connection.h"

// The session's time limit for one wait: 0 waits without limit.
static INT WaitSeconds(LPSMTPSESSION lpSession) {
    return lpSession->nTimeout != 0 ? lpSession->nTimeout : -1;
}

BOOL WaitForSecureSocket(HCLIENT hClient, DWORD dwSerial, BOOL bWrite) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    lpSession->bCanceled = FALSE;
    lpSession->bBlocking = TRUE;
    INT nReady =
        WaitForSocket(lpSession->hSocket, bWrite, WaitSeconds(lpSession));
    DWORD dwWaitError = (DWORD)SockGetLastError();
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    lpSession->bBlocking = FALSE;
    // A cancel is seen before the outcome of the wait it may have ended.
    if (lpSession->bCanceled) {
        SmtpSetLastError(WL_ERROR_OPERATION_CANCELED);
        RaiseEvent(hClient, SMTP_EVENT_CANCEL, WL_ERROR_OPERATION_CANCELED);
        SmtpSetLastError(WL_ERROR_OPERATION_CANCELED);
        return FALSE;
    }
    if (nReady == 0) {
        lpSession->bTimedOut = TRUE;
        SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
        RaiseEvent(hClient, SMTP_EVENT_TIMEOUT, WL_ERROR_OPERATION_TIMEOUT);
        SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
        return FALSE;
    }
    if (nReady < 0) {
        if (dwWaitError != 0)
            SmtpSetLastError(dwWaitError);
        return FALSE;
    }
    return TRUE;
}

BOOL SendSecureBytes(HCLIENT hClient, DWORD dwSerial, const void *lpBuffer,
                     DWORD cbBuffer) {
    const char *lpNext = static_cast<const char *>(lpBuffer);
    DWORD cbLeft = cbBuffer;
    while (cbLeft > 0) {
        LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return FALSE;
        INT nSent = SockSend(lpSession->hSocket, lpNext, (INT)cbLeft, 0);
        if (nSent > 0) {
            lpNext += nSent;
            cbLeft -= (DWORD)nSent;
            continue;
        }
        DWORD dwError = (DWORD)SockGetLastError();
        if (nSent < 0 && dwError == WSAEWOULDBLOCK) {
            if (!WaitForSecureSocket(hClient, dwSerial, TRUE))
                return FALSE;
            continue;
        }
        SmtpSetLastError(dwError != 0 ? dwError : WL_ERROR_CONNECTION_CLOSED);
        return FALSE;
    }
    return TRUE;
}
