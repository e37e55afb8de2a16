// data.cpp - the message data stream: DATA, the text with CR LF line endings
// and doubled leading periods, the end-of-data marker, and the status and
// transfer statistics of a session.
#include "events/events.h"
#include "message/message.h"
#include "net/wrappers.h"
#include "security/secure.h"
#include "session/connection.h"

// A chunk of message text is built in the session's I/O buffer, which it
// fills completely: no terminator is kept.
#define DATA_CHUNK_SIZE SESSION_TEXT_SIZE

// The end-of-data marker: an empty line ending, then a line holding ".".
static const char kEndOfData[] = "\r\n.\r\n";
// The same after a text that ended with a lone CR: its owed LF comes first.
static const char kEndOfDataAfterCr[] = "\n\r\n.\r\n";

// The estimate of the time left, in seconds, while no rate is known.
#define UNKNOWN_TIME_LEFT 3600

// Fills lpChunk with the line transformation of the input from *lpnTaken on,
// until the input is used up or the chunk is full. Each step emits one byte
// and takes the input byte or leaves it for the next step; the state
// between steps lives in *lpnLineState, so a line ending or a leading
// period split between chunks or calls is handled like one in a single
// piece. Returns the bytes emitted.
static INT TransformText(const BYTE *lpInput, INT cbInput, INT *lpnTaken,
                         UINT *lpnLineState, char *lpChunk) {
    INT nTaken = *lpnTaken;
    UINT nState = *lpnLineState;
    INT n = 0;
    while (nTaken < cbInput && n < DATA_CHUNK_SIZE) {
        BYTE c = lpInput[nTaken];
        if (nState == LINE_AFTER_CR) {
            // The owed LF; a LF of the input is that LF.
            lpChunk[n++] = '\n';
            if (c == '\n')
                nTaken++;
            nState = LINE_START;
        } else if (c == '\n') {
            // A lone LF gets its CR first.
            lpChunk[n++] = '\r';
            nState = LINE_AFTER_CR;
        } else if (c == '\r') {
            lpChunk[n++] = '\r';
            nTaken++;
            nState = LINE_AFTER_CR;
        } else if (c == '.' && nState == LINE_START) {
            // A period at the start of a line goes out twice: this one,
            // then the input's own from the middle of the line.
            lpChunk[n++] = '.';
            nState = LINE_MIDDLE;
        } else {
            lpChunk[n++] = (char)c;
            nTaken++;
            nState = LINE_MIDDLE;
        }
    }
    *lpnTaken = nTaken;
    *lpnLineState = nState;
    return n;
}

// Sets the error of a socket call that failed; a socket library that reports
// nothing leaves the connection unusable all the same.
static void SetSocketFailure(DWORD dwSocketError) {
    SmtpSetLastError(dwSocketError != 0 ? dwSocketError
                                        : WL_ERROR_CONNECTION_CLOSED);
}

// Ends a write that stops the DATA phase; the error is already set.
static INT FailWrite(LPSMTPSESSION lpSession) {
    lpSession->bDataMode = FALSE;
    return SMTP_ERROR;
}

// Waits in blocking mode until the socket can take data, with the session's
// time limit (none when it is 0), and handles a cancel, a time-out or a
// failed wait, which end the write (FALSE, the error set). The session may
// be released during the wait; *lppSession is looked up again and is null
// when it has gone.
static BOOL WaitToSend(HCLIENT hClient, LPSMTPSESSION *lppSession) {
    LPSMTPSESSION lpSession = *lppSession;
    lpSession->bBlocking = TRUE;
    lpSession->nStatus = SESSION_STATUS_WRITING;
    INT nSeconds = lpSession->nTimeout != 0 ? lpSession->nTimeout : -1;
    INT nReady = WaitForSocket(lpSession->hSocket, TRUE, nSeconds);
    DWORD dwWaitError = (DWORD)SockGetLastError();
    *lppSession = lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    lpSession->bBlocking = FALSE;
    lpSession->nStatus = SESSION_STATUS_IDLE;

    // A cancel is seen before the outcome of the wait it may have ended.
    if (lpSession->bCanceled) {
        SmtpReset(hClient);
        SmtpSetLastError(WL_ERROR_OPERATION_CANCELED);
        RaiseEvent(hClient, SMTP_EVENT_CANCEL, WL_ERROR_OPERATION_CANCELED);
        SmtpSetLastError(WL_ERROR_OPERATION_CANCELED);
        return FALSE;
    }
    if (nReady == 0) {
        lpSession->bDataMode = FALSE;
        lpSession->bTimedOut = TRUE;
        SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
        RaiseEvent(hClient, SMTP_EVENT_TIMEOUT, WL_ERROR_OPERATION_TIMEOUT);
        SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
        return FALSE;
    }
    if (nReady < 0) {
        lpSession->bDataMode = FALSE;
        SetSocketFailure(dwWaitError);
        return FALSE;
    }
    return TRUE;
}

// Sends one chunk from the I/O buffer, with the rest after a short send,
// and adds what went out to *lpnTotal. 0, or SMTP_ERROR with the error set.
static INT SendChunk(HCLIENT hClient, INT cbChunk, INT *lpnTotal) {
    INT nOffset = 0;
    while (nOffset < cbChunk) {
        LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        if (lpSession->hAsyncWnd == nullptr && !WaitToSend(hClient, &lpSession))
            return SMTP_ERROR;

        BOOL bSecure = lpSession->bSecure;
        const char *lpRest = lpSession->szIoBuffer + nOffset;
        INT nSent;
        DWORD dwSocketError = 0;
        if (bSecure) {
            nSent = WriteEncrypted(hClient, lpRest, cbChunk - nOffset);
        } else {
            nSent = SockSend(lpSession->hSocket, lpRest, cbChunk - nOffset, 0);
            if (nSent <= 0)
                dwSocketError = (DWORD)SockGetLastError();
        }
        lpSession = FindSessionByHandle(hClient);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        if (nSent > 0) {
            *lpnTotal += nSent;
            nOffset += nSent;
            continue;
        }

        if (bSecure)
            return FailWrite(lpSession); // WriteEncrypted set the error
        if (dwSocketError == WSAEWOULDBLOCK) {
            if (lpSession->hAsyncWnd == nullptr)
                continue; // back to the wait
            // Asynchronous mode: the socket is full. The bytes of this
            // chunk from nOffset on, and the caller's input not yet taken,
            // are not sent; keeping them for the next call (so that no byte
            // is lost or sent twice and the DATA phase stays open) comes
            // with the asynchronous write.
            SmtpSetLastError(WL_ERROR_OPERATION_WOULD_BLOCK);
            return SMTP_ERROR;
        }
        SetSocketFailure(dwSocketError);
        return FailWrite(lpSession);
    }
    return 0;
}

extern "C" INT WINAPI SmtpWrite(HCLIENT hClient, LPCVOID lpBuffer,
                                INT cbBuffer) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwError = 0;
    if (lpBuffer == nullptr || cbBuffer < 1)
        dwError = WL_ERROR_INVALID_PARAMETER;
    else if (lpSession->hSocket == INVALID_SOCKET)
        dwError = WL_ERROR_CONNECTION_CLOSED;
    else if (SockIsBlocking())
        dwError = WL_ERROR_OPERATION_IN_PROGRESS;
    else if (!lpSession->bMessageCreated)
        dwError = WL_ERROR_NO_RETURN_ADDRESS;
    else if (lpSession->nRecipients == 0)
        dwError = WL_ERROR_NO_VALID_RECIPIENTS;
    if (dwError != 0) {
        SmtpSetLastError(dwError);
        return SMTP_ERROR;
    }

    if (!lpSession->bDataMode) {
        INT nResult = SmtpCommandA(hClient, "DATA", nullptr);
        lpSession = FindSessionByHandle(hClient);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        if (nResult < 300 || nResult > 399) {
            SmtpSetLastError(WL_ERROR_UNEXPECTED_SERVER_RESPONSE);
            return SMTP_ERROR;
        }
        lpSession->bDataMode = TRUE;
        lpSession->nLineState = LINE_START;
    }

    const BYTE *lpInput = static_cast<const BYTE *>(lpBuffer);
    INT nTaken = 0;
    INT nTotal = 0;
    while (nTaken < cbBuffer) {
        lpSession = FindSessionByHandle(hClient);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        INT cbChunk =
            TransformText(lpInput, cbBuffer, &nTaken, &lpSession->nLineState,
                          lpSession->szIoBuffer);
        if (SendChunk(hClient, cbChunk, &nTotal) != 0)
            return SMTP_ERROR;
    }
    return nTotal;
}

extern "C" INT WINAPI SmtpCloseMessage(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;

    // A text that ended with a lone CR still owes its LF; sending the marker
    // right after the CR would put a bare CR on the wire.
    BOOL bOwedLf =
        lpSession->bDataMode && lpSession->nLineState == LINE_AFTER_CR;
    const char *lpMarker = bOwedLf ? kEndOfDataAfterCr : kEndOfData;
    INT cbMarker = bOwedLf ? (INT)sizeof(kEndOfDataAfterCr) - 1
                           : (INT)sizeof(kEndOfData) - 1;
    if (lpSession->bSecure) {
        if (WriteEncrypted(hClient, lpMarker, cbMarker) < 0)
            return SMTP_ERROR;
    } else if (SockSend(lpSession->hSocket, lpMarker, cbMarker, 0) !=
               cbMarker) {
        // A short send without a socket error: the socket could not take
        // the marker now.
        if (SetLastSocketError() == 0)
            SmtpSetLastError(WL_ERROR_OPERATION_WOULD_BLOCK);
        return SMTP_ERROR;
    }

    lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (bOwedLf)
        lpSession->nLineState = LINE_START;
    lpSession->bDataMode = FALSE;
    lpSession->bReplyPending = TRUE;
    lpSession->dwEndTime = GetTickCount();
    return SmtpGetResultCode(hClient);
}

extern "C" INT WINAPI SmtpGetStatus(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSession(hClient, FALSE);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    return (INT)lpSession->nStatus;
}

extern "C" INT WINAPI SmtpGetTransferStatus(HCLIENT hClient,
                                            LPSMTPTRANSFERSTATUS lpStatus) {
    LPSMTPSESSION lpSession = FindSession(hClient, FALSE);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (lpStatus == nullptr) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    // Another thread may be sending: each field is read once.
    SMTPTRANSFERSTATUS status = {};
    status.dwBytesTotal = lpSession->dwBytesTotal;
    status.dwBytesCopied = lpSession->dwBytesCopied;
    DWORD dwStartTime = lpSession->dwStartTime;
    DWORD dwEndTime = lpSession->dwEndTime;
    if (status.dwBytesCopied > status.dwBytesTotal)
        status.dwBytesTotal = status.dwBytesCopied;

    if (dwStartTime != 0) {
        // Unsigned arithmetic: a wrap of the tick count between start and
        // end still gives the right difference.
        DWORD dwNow = dwEndTime != 0 ? dwEndTime : GetTickCount();
        status.dwTimeElapsed = (dwNow - dwStartTime) / 1000;
    }
    if (status.dwTimeElapsed != 0) {
        status.dwBytesPerSecond = status.dwBytesCopied / status.dwTimeElapsed;
        if (status.dwBytesCopied > 0 && status.dwBytesPerSecond > 0)
            status.dwTimeEstimated =
                (status.dwBytesTotal - status.dwBytesCopied) /
                status.dwBytesPerSecond;
        else
            status.dwTimeEstimated = UNKNOWN_TIME_LEFT;
    }
    *lpStatus = status;
    return 0;
}
