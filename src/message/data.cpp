// data.cpp - the message data stream: DATA, the text with CR LF line endings
// and doubled leading periods, the end-of-data marker, and the status and
// transfer statistics of a session.
//
// In asynchronous mode SmtpWrite never waits. A socket that is full before
// any of the call's text went out fails the call with
// WL_ERROR_OPERATION_WOULD_BLOCK; nothing of the caller's buffer is taken.
// A socket that fills after part of the text went out ends the call with
// success: the transformed bytes of the chunk that did not go out are kept
// in the session (szKeptText) and sent before any later text, by the next
// SmtpWrite or by SmtpCloseMessage, and the DATA phase stays open, so the
// next call never sends DATA into the text. Such a call returns the number
// of bytes of the caller's buffer it took (sent or kept), at most cbBuffer;
// the caller passes the rest of its buffer again once the socket can take
// data (SmtpIsWritable tells; no event reports it). A call that sent
// everything returns the bytes it put on the wire, kept bytes of an earlier
// call included, which is never less than cbBuffer, so a result below
// cbBuffer always means "pass the rest again". SmtpCloseMessage waits for
// room for the kept bytes and the marker, as it waits for the reply.
#include "events/events.h"
#include "message/message.h"
#include "net/wrappers.h"
#include "security/secure.h"
#include "session/connection.h"

#include <string.h>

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

// Closes the DATA phase after a failure; kept text goes with it.
static void EndDataMode(LPSMTPSESSION lpSession) {
    lpSession->bDataMode = FALSE;
    lpSession->cbKeptText = 0;
}

// Ends a write that stops the DATA phase; the error is already set.
static INT FailWrite(LPSMTPSESSION lpSession) {
    EndDataMode(lpSession);
    return SMTP_ERROR;
}

// Waits in blocking mode until the socket can take data, with the session's
// time limit (none when it is 0), and handles a cancel, a time-out or a
// failed wait, which end the write (FALSE, the error set). The session may
// be released during the wait; *lppSession is looked up again and is null
// when it has gone.
static BOOL WaitToSend(HCLIENT hClient, DWORD dwSerial,
                       LPSMTPSESSION *lppSession) {
    LPSMTPSESSION lpSession = *lppSession;
    lpSession->bBlocking = TRUE;
    lpSession->nStatus = SESSION_STATUS_WRITING;
    INT nSeconds = lpSession->nTimeout != 0 ? lpSession->nTimeout : -1;
    INT nReady = WaitForSocket(lpSession->hSocket, TRUE, nSeconds);
    DWORD dwWaitError = (DWORD)SockGetLastError();
    *lppSession = lpSession = FindSessionAgain(hClient, dwSerial);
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
        EndDataMode(lpSession);
        lpSession->bTimedOut = TRUE;
        SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
        RaiseEvent(hClient, SMTP_EVENT_TIMEOUT, WL_ERROR_OPERATION_TIMEOUT);
        SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
        return FALSE;
    }
    if (nReady < 0) {
        EndDataMode(lpSession);
        SetSocketFailure(dwWaitError);
        return FALSE;
    }
    return TRUE;
}

// How a send of message bytes ended.
enum SEND_OUTCOME {
    SEND_DONE,        // every byte went out
    SEND_WOULD_BLOCK, // asynchronous mode: the socket is full for now
    SEND_FAILED       // the error is set; the session may have gone
};

// Sends lpData[*lpnOffset..cbData), where lpData lies in the session record
// or outlives the call, and adds what went out to *lpnOffset and *lpnTotal.
// Blocking mode waits before every send. Asynchronous mode sends at once
// and gives up when the socket is full, unless bMayWait: then it waits
// for room as blocking mode does. lpData is used only after the session
// has been found again.
static SEND_OUTCOME SendText(HCLIENT hClient, DWORD dwSerial,
                             const char *lpData, INT cbData, BOOL bMayWait,
                             INT *lpnOffset, INT *lpnTotal) {
    BOOL bFull = FALSE;
    while (*lpnOffset < cbData) {
        LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SEND_FAILED;
        BOOL bBlockingMode = lpSession->hAsyncWnd == nullptr;
        if ((bBlockingMode || bFull) &&
            !WaitToSend(hClient, dwSerial, &lpSession))
            return SEND_FAILED;

        BOOL bSecure = lpSession->bSecure;
        const char *lpRest = lpData + *lpnOffset;
        INT nSent;
        DWORD dwSocketError = 0;
        if (bSecure) {
            nSent = WriteEncrypted(hClient, lpRest, cbData - *lpnOffset);
        } else {
            nSent =
                SockSend(lpSession->hSocket, lpRest, cbData - *lpnOffset, 0);
            if (nSent <= 0)
                dwSocketError = (DWORD)SockGetLastError();
        }
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SEND_FAILED;
        if (nSent > 0) {
            *lpnTotal += nSent;
            *lpnOffset += nSent;
            bFull = FALSE;
            continue;
        }

        if (bSecure) {
            FailWrite(lpSession); // WriteEncrypted set the error
            return SEND_FAILED;
        }
        if (dwSocketError == WSAEWOULDBLOCK) {
            if (lpSession->hAsyncWnd == nullptr)
                continue; // back to the wait
            if (!bMayWait)
                return SEND_WOULD_BLOCK;
            bFull = TRUE;
            continue;
        }
        SetSocketFailure(dwSocketError);
        FailWrite(lpSession);
        return SEND_FAILED;
    }
    return SEND_DONE;
}

// Sends the text kept by an earlier asynchronous write and drops what went
// out from the kept text. Waits for room when bMayWait, else stops with
// SEND_WOULD_BLOCK when the socket is full.
static SEND_OUTCOME SendKeptText(HCLIENT hClient, DWORD dwSerial, BOOL bMayWait,
                                 INT *lpnTotal) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SEND_FAILED;
    INT cbKept = lpSession->cbKeptText;
    INT nOffset = 0;
    SEND_OUTCOME outcome = SendText(hClient, dwSerial, lpSession->szKeptText,
                                    cbKept, bMayWait, &nOffset, lpnTotal);
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SEND_FAILED;
    if (outcome == SEND_FAILED) {
        lpSession->cbKeptText = 0; // the DATA phase ended with the failure
        return outcome;
    }
    memmove(lpSession->szKeptText, lpSession->szKeptText + nOffset,
            (size_t)(cbKept - nOffset));
    lpSession->cbKeptText = cbKept - nOffset;
    return outcome;
}

// Fails a write that found the socket full before any of its own text
// went out.
static INT FailWouldBlock(void) {
    SmtpSetLastError(WL_ERROR_OPERATION_WOULD_BLOCK);
    return SMTP_ERROR;
}

extern "C" INT WINAPI SmtpWrite(HCLIENT hClient, LPCVOID lpBuffer,
                                INT cbBuffer) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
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
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        if (nResult < 300 || nResult > 399) {
            SmtpSetLastError(WL_ERROR_UNEXPECTED_SERVER_RESPONSE);
            return SMTP_ERROR;
        }
        lpSession->bDataMode = TRUE;
        lpSession->nLineState = LINE_START;
        lpSession->cbKeptText = 0; // text of an earlier DATA phase
    }

    INT nTotal = 0;
    if (lpSession->cbKeptText > 0) {
        SEND_OUTCOME outcome = SendKeptText(hClient, dwSerial, FALSE, &nTotal);
        if (outcome == SEND_FAILED)
            return SMTP_ERROR;
        if (outcome == SEND_WOULD_BLOCK)
            return FailWouldBlock();
    }

    const BYTE *lpInput = static_cast<const BYTE *>(lpBuffer);
    INT nTaken = 0;
    while (nTaken < cbBuffer) {
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        // A chunk of which nothing goes out is given back: the input and
        // the line state as they were before it.
        INT nTakenBefore = nTaken;
        UINT nStateBefore = lpSession->nLineState;
        INT cbChunk =
            TransformText(lpInput, cbBuffer, &nTaken, &lpSession->nLineState,
                          lpSession->szIoBuffer);
        INT nOffset = 0;
        SEND_OUTCOME outcome =
            SendText(hClient, dwSerial, lpSession->szIoBuffer, cbChunk, FALSE,
                     &nOffset, &nTotal);
        if (outcome == SEND_FAILED)
            return SMTP_ERROR;
        if (outcome == SEND_DONE)
            continue;

        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        if (nOffset == 0) {
            lpSession->nLineState = nStateBefore;
            return nTakenBefore == 0 ? FailWouldBlock() : nTakenBefore;
        }
        memcpy(lpSession->szKeptText, lpSession->szIoBuffer + nOffset,
               (size_t)(cbChunk - nOffset));
        lpSession->cbKeptText = cbChunk - nOffset;
        return nTaken;
    }
    return nTotal;
}

// Sends the end-of-data marker in one socket send (blocking mode) or, in
// asynchronous mode, waiting for room as often as the socket needs, so
// that the marker never goes out in part. TRUE, or FALSE with the error
// set.
static BOOL SendMarker(HCLIENT hClient, DWORD dwSerial, const char *lpMarker,
                       INT cbMarker) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    if (lpSession->bSecure)
        return WriteEncrypted(hClient, lpMarker, cbMarker) >= 0;
    if (lpSession->hAsyncWnd != nullptr) {
        INT nOffset = 0, nTotal = 0;
        return SendText(hClient, dwSerial, lpMarker, cbMarker, TRUE, &nOffset,
                        &nTotal) == SEND_DONE;
    }
    if (SockSend(lpSession->hSocket, lpMarker, cbMarker, 0) != cbMarker) {
        // A short send without a socket error: the socket could not take
        // the marker now.
        if (SetLastSocketError() == 0)
            SmtpSetLastError(WL_ERROR_OPERATION_WOULD_BLOCK);
        return FALSE;
    }
    return TRUE;
}

extern "C" INT WINAPI SmtpCloseMessage(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    // A handler run while this session (or another of the thread) waits
    // must not end the message: the waiting call still owns the kept text
    // and the marker, which would go out twice or outside DATA.
    if (lpSession->bBlocking || SockIsBlocking()) {
        SmtpSetLastError(WL_ERROR_OPERATION_IN_PROGRESS);
        return SMTP_ERROR;
    }

    // Text kept by an asynchronous write goes first; the reply is waited
    // for in any mode, so this waits for room as well.
    if (lpSession->bDataMode && lpSession->cbKeptText > 0) {
        INT nTotal = 0;
        if (SendKeptText(hClient, dwSerial, TRUE, &nTotal) != SEND_DONE)
            return SMTP_ERROR;
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
    }

    // A text that ended with a lone CR still owes its LF; sending the marker
    // right after the CR would put a bare CR on the wire.
    BOOL bOwedLf =
        lpSession->bDataMode && lpSession->nLineState == LINE_AFTER_CR;
    const char *lpMarker = bOwedLf ? kEndOfDataAfterCr : kEndOfData;
    INT cbMarker = bOwedLf ? (INT)sizeof(kEndOfDataAfterCr) - 1
                           : (INT)sizeof(kEndOfData) - 1;
    if (!SendMarker(hClient, dwSerial, lpMarker, cbMarker))
        return SMTP_ERROR;

    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (bOwedLf)
        lpSession->nLineState = LINE_START;
    lpSession->bDataMode = FALSE;
    lpSession->cbKeptText = 0;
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
