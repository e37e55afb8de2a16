// data.cpp - the message data stream: DATA, the text with CR LF line endings
// and doubled leading periods, the end-of-data marker, and the status and
// transfer statistics of a session.
//
// Transformed text goes through the session's output buffer (lpOutBuffer,
// alive while the DATA phase is open) to the session I/O seam:
// - a whole-message transfer (bGatherText) gathers the text there and sends
//   it when the buffer is full; what remains goes out with the end-of-data
//   marker in one send (or when the transfer ends, see FlushMessageText),
//   so its progress may run up to one buffer ahead of the wire;
// - a direct SmtpWrite in blocking mode sends all of its text before it
//   returns;
// - in asynchronous mode SmtpWrite never waits. A socket that is full
//   before any of the call's text went out fails the call with
//   WL_ERROR_OPERATION_WOULD_BLOCK; nothing of the caller's buffer is taken.
//   A socket that fills after part of the text went out ends the call with
//   success: the transformed bytes of the chunk that did not go out are kept
//   (cbKeptText) and sent before any later text, by the next SmtpWrite or by
//   SmtpCloseMessage, and the DATA phase stays open, so the next call never
//   sends DATA into the text. Such a call returns the number of bytes of the
//   caller's buffer it took (sent or kept), at most cbBuffer; the caller
//   passes the rest of its buffer again once the socket can take data
//   (SmtpIsWritable tells; no event reports it). A call that sent
//   everything returns the bytes it put on the wire, kept bytes of an
//   earlier call included, which is never less than cbBuffer, so a result
//   below cbBuffer always means "pass the rest again". SmtpCloseMessage
//   waits for room for the kept bytes and the marker, as it waits for the
//   reply.
#include "events/events.h"
#include "message/message.h"
#include "message/transform.h"
#include "session/connection.h"

#include <new>
#include <string.h>

// The chunk of an asynchronous write: at most this much transformed text is
// kept when the socket fills.
#define DATA_CHUNK_SIZE 4096

// The most text gathered before a send: large enough that a send moves a
// quarter of a mebibyte, small enough to stay out of the way of memory.
#define GATHER_BUFFER_SIZE (256 * 1024)

// Room kept free behind gathered text for the end-of-data marker.
#define MARKER_ROOM 8

// The end-of-data marker: an empty line ending, then a line holding ".".
static const char kEndOfData[] = "\r\n.\r\n";
// The same after a text that ended with a lone CR: its owed LF comes first.
static const char kEndOfDataAfterCr[] = "\n\r\n.\r\n";

// The estimate of the time left, in seconds, while no rate is known.
#define UNKNOWN_TIME_LEFT 3600

// Makes the output buffer hold at least cbWanted bytes, keeping its text.
static BOOL EnsureOutBuffer(LPSMTPSESSION lpSession, DWORD cbWanted) {
    if (lpSession->cbOutBuffer >= cbWanted)
        return TRUE;
    LPBYTE lpGrown = new (std::nothrow) BYTE[cbWanted];
    if (lpGrown == nullptr) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return FALSE;
    }
    if (lpSession->cbKeptText > 0)
        memcpy(lpGrown, lpSession->lpOutBuffer, (size_t)lpSession->cbKeptText);
    delete[] lpSession->lpOutBuffer;
    lpSession->lpOutBuffer = lpGrown;
    lpSession->cbOutBuffer = cbWanted;
    return TRUE;
}

// Room for the text of cbText input bytes: each byte may become two.
static DWORD OutBufferFor(DWORD cbText) {
    DWORD cbRoom = cbText < GATHER_BUFFER_SIZE / 2 ? 2 * cbText : 0;
    if (cbRoom == 0 || cbRoom > GATHER_BUFFER_SIZE)
        cbRoom = GATHER_BUFFER_SIZE;
    if (cbRoom < DATA_CHUNK_SIZE)
        cbRoom = DATA_CHUNK_SIZE;
    return cbRoom + MARKER_ROOM;
}

void ReleaseMessageText(LPSMTPSESSION lpSession) {
    delete[] lpSession->lpOutBuffer;
    lpSession->lpOutBuffer = nullptr;
    lpSession->cbOutBuffer = 0;
    lpSession->cbKeptText = 0;
}

// Closes the DATA phase after a failure; kept text goes with it.
static void EndDataMode(LPSMTPSESSION lpSession) {
    lpSession->bDataMode = FALSE;
    ReleaseMessageText(lpSession);
}

// Ends a write whose text could not be sent (the seam set the error). A
// cancel replaces the connection, so the server discards the partial
// message; anything else closes the DATA phase.
static INT FailWrite(HCLIENT hClient, DWORD dwSerial) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (IsCancelRequested(lpSession) && !lpSession->bTimedOut) {
        SmtpReset(hClient);
        return FailWithEvent(hClient, dwSerial, SMTP_EVENT_CANCEL,
                             WL_ERROR_OPERATION_CANCELED);
    }
    EndDataMode(lpSession);
    return SMTP_ERROR;
}

// Sends all kept text, waiting for room within the send's limit. TRUE, or
// FALSE with the error set (the session may have gone). The text lives in
// the session, which the seam looks up again after every wait.
static BOOL SendKeptText(HCLIENT hClient, DWORD dwSerial) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    if (lpSession->cbKeptText == 0)
        return TRUE;
    IODEADLINE deadline;
    StartDeadline(lpSession, IO_LIMIT_SEND, &deadline);
    if (!SendStream(hClient, dwSerial, lpSession->lpOutBuffer,
                    (DWORD)lpSession->cbKeptText, &deadline))
        return FALSE;
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    lpSession->cbKeptText = 0;
    return TRUE;
}

// Transforms the caller's text from *lpnTaken on into the output buffer
// behind the kept text, as far as the room before the marker's; the bytes
// made.
static INT TransformIntoBuffer(LPSMTPSESSION lpSession, const BYTE *lpInput,
                               INT cbInput, INT *lpnTaken) {
    INT cbRoom =
        (INT)(lpSession->cbOutBuffer - MARKER_ROOM) - lpSession->cbKeptText;
    if (cbRoom <= 0)
        return 0;
    INT cbMade =
        TransformText(lpInput, cbInput, lpnTaken, &lpSession->nLineState,
                      reinterpret_cast<char *>(lpSession->lpOutBuffer) +
                          lpSession->cbKeptText,
                      cbRoom);
    lpSession->cbKeptText += cbMade;
    return cbMade;
}

// Gathers the transformed text of the caller's buffer, sending the output
// buffer whenever it fills. The bytes of text this call produced, or -1.
static INT GatherText(HCLIENT hClient, DWORD dwSerial, const BYTE *lpInput,
                      INT cbInput) {
    INT nTaken = 0;
    INT nTotal = 0;
    while (nTaken < cbInput) {
        LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        INT cbMade = TransformIntoBuffer(lpSession, lpInput, cbInput, &nTaken);
        nTotal += cbMade;
        if (cbMade == 0 && !SendKeptText(hClient, dwSerial))
            return FailWrite(hClient, dwSerial);
    }
    return nTotal;
}

// Sends the transformed text of the caller's buffer before returning, in
// pieces of the output buffer's size. The bytes put on the wire, or -1.
static INT SendTextNow(HCLIENT hClient, DWORD dwSerial, const BYTE *lpInput,
                       INT cbInput) {
    INT nTotal = 0;
    INT nTaken = 0;
    while (nTaken < cbInput) {
        LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        nTotal += TransformIntoBuffer(lpSession, lpInput, cbInput, &nTaken);
        if (!SendKeptText(hClient, dwSerial))
            return FailWrite(hClient, dwSerial);
    }
    return nTotal;
}

// Fails a write that found the socket full before any of its own text
// went out.
static INT FailWouldBlock(void) {
    SmtpSetLastError(WL_ERROR_OPERATION_WOULD_BLOCK);
    return SMTP_ERROR;
}

// Sends kept text without waiting and drops what went out. 1 when all of it
// went out, 0 when the socket is full, -1 on failure.
static INT SendKeptTextNow(HCLIENT hClient, DWORD dwSerial, INT *lpnTotal) {
    for (;;) {
        LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return -1;
        INT cbKept = lpSession->cbKeptText;
        if (cbKept == 0)
            return 1;
        INT nSent = SendStreamNow(hClient, dwSerial, lpSession->lpOutBuffer,
                                  (DWORD)cbKept);
        if (nSent < 0)
            return -1;
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return -1;
        if (nSent == 0)
            return 0;
        memmove(lpSession->lpOutBuffer, lpSession->lpOutBuffer + nSent,
                (size_t)(cbKept - nSent));
        lpSession->cbKeptText = cbKept - nSent;
        *lpnTotal += nSent;
    }
}

// The asynchronous write: chunk by chunk, never waiting (see the header).
static INT WriteWithoutWaiting(HCLIENT hClient, DWORD dwSerial,
                               const BYTE *lpInput, INT cbInput) {
    INT nTotal = 0;
    INT nKept = SendKeptTextNow(hClient, dwSerial, &nTotal);
    if (nKept < 0)
        return FailWrite(hClient, dwSerial);
    if (nKept == 0)
        return FailWouldBlock();

    INT nTaken = 0;
    while (nTaken < cbInput) {
        LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        // A chunk of which nothing goes out is given back: the input and
        // the line state as they were before it.
        INT nTakenBefore = nTaken;
        UINT nStateBefore = lpSession->nLineState;
        INT cbChunk = TransformText(
            lpInput, cbInput, &nTaken, &lpSession->nLineState,
            reinterpret_cast<char *>(lpSession->lpOutBuffer), DATA_CHUNK_SIZE);
        INT nSent = SendStreamNow(hClient, dwSerial, lpSession->lpOutBuffer,
                                  (DWORD)cbChunk);
        if (nSent < 0)
            return FailWrite(hClient, dwSerial);
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        nTotal += nSent;
        if (nSent == cbChunk)
            continue;
        if (nSent == 0) {
            lpSession->nLineState = nStateBefore;
            return nTakenBefore == 0 ? FailWouldBlock() : nTakenBefore;
        }
        memmove(lpSession->lpOutBuffer, lpSession->lpOutBuffer + nSent,
                (size_t)(cbChunk - nSent));
        lpSession->cbKeptText = cbChunk - nSent;
        return nTaken;
    }
    return nTotal;
}

extern "C" INT WINAPI SmtpWrite(HCLIENT hClient, LPCVOID lpBuffer,
                                INT cbBuffer) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    DWORD dwError = 0;
    if (lpBuffer == nullptr || cbBuffer < 1)
        dwError = WL_ERROR_INVALID_PARAMETER;
    else if (lpSession->hSocket == INVALID_SOCKET)
        dwError = WL_ERROR_CONNECTION_CLOSED;
    else if (IsCallWaiting(lpSession))
        dwError = WL_ERROR_OPERATION_IN_PROGRESS;
    else if (!lpSession->bMessageCreated)
        dwError = WL_ERROR_NO_RETURN_ADDRESS;
    else if (lpSession->nRecipients == 0)
        dwError = WL_ERROR_NO_VALID_RECIPIENTS;
    if (dwError != 0) {
        SmtpSetLastError(dwError);
        return SMTP_ERROR;
    }
    // A cancel of open message text replaces the connection, as when it
    // ends the wait of a send.
    if (lpSession->bDataMode && IsCancelRequested(lpSession) &&
        !lpSession->bTimedOut)
        return FailWrite(hClient, dwSerial);
    // Nothing more goes out on a connection that timed out, was cancelled
    // or was lost: text sent in part there would otherwise go again.
    if (!CheckStreamUsable(lpSession))
        return SMTP_ERROR;

    if (!lpSession->bDataMode) {
        INT nResult = SmtpCommandA(hClient, "DATA", nullptr);
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        if (nResult != DATA_GO_AHEAD_CODE) {
            // A connection that failed keeps its own error; a refusal (or a
            // code that is not the go-ahead) is this one.
            if (!IsStreamBroken(lpSession))
                SmtpSetLastError(WL_ERROR_UNEXPECTED_SERVER_RESPONSE);
            DWORD dwError = SmtpGetLastError();
            ReleaseMessageText(lpSession);
            SmtpSetLastError(dwError);
            return SMTP_ERROR;
        }
        lpSession->bDataMode = TRUE;
        lpSession->nLineState = LINE_START;
        lpSession->cbKeptText = 0; // text of an earlier DATA phase
    }

    const BYTE *lpInput = static_cast<const BYTE *>(lpBuffer);
    BOOL bAsync = lpSession->hAsyncWnd != nullptr;
    DWORD cbWanted =
        bAsync ? DATA_CHUNK_SIZE + MARKER_ROOM : OutBufferFor((DWORD)cbBuffer);
    if (lpSession->bGatherText && cbWanted < lpSession->cbOutBuffer)
        cbWanted = lpSession->cbOutBuffer;
    if (!EnsureOutBuffer(lpSession, cbWanted))
        return SMTP_ERROR;
    if (bAsync)
        return WriteWithoutWaiting(hClient, dwSerial, lpInput, cbBuffer);
    if (lpSession->bGatherText)
        return GatherText(hClient, dwSerial, lpInput, cbBuffer);
    return SendTextNow(hClient, dwSerial, lpInput, cbBuffer);
}

BOOL PrepareMessageText(HCLIENT hClient, DWORD cbMessage) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    return EnsureOutBuffer(lpSession, OutBufferFor(cbMessage));
}

INT FlushMessageText(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    if (!lpSession->bDataMode || lpSession->cbKeptText == 0)
        return 0;
    if (!SendKeptText(hClient, dwSerial))
        return FailWrite(hClient, dwSerial);
    return 0;
}

extern "C" INT WINAPI SmtpCloseMessage(HCLIENT hClient) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    // A handler run while this session (or another of the thread) waits
    // must not end the message: the waiting call still owns the kept text
    // and the marker, which would go out twice or outside DATA.
    if (IsCallWaiting(lpSession)) {
        SmtpSetLastError(WL_ERROR_OPERATION_IN_PROGRESS);
        return SMTP_ERROR;
    }
    // Nothing more goes out on a connection that timed out, was cancelled
    // or was lost.
    if (!CheckStreamUsable(lpSession))
        return SMTP_ERROR;

    // A text that ended with a lone CR still owes its LF; sending the marker
    // right after the CR would put a bare CR on the wire.
    BOOL bOwedLf =
        lpSession->bDataMode && lpSession->nLineState == LINE_AFTER_CR;
    const char *lpMarker = bOwedLf ? kEndOfDataAfterCr : kEndOfData;
    INT cbMarker = bOwedLf ? (INT)sizeof(kEndOfDataAfterCr) - 1
                           : (INT)sizeof(kEndOfData) - 1;
    IODEADLINE deadline;
    StartDeadline(lpSession, IO_LIMIT_SEND, &deadline);
    BOOL bSent;
    if (lpSession->bDataMode && lpSession->cbKeptText > 0) {
        // Kept or gathered text goes first, in the same send as the marker;
        // the reply is waited for in any mode, so this waits for room too.
        if (!EnsureOutBuffer(lpSession,
                             (DWORD)(lpSession->cbKeptText + cbMarker)))
            return SMTP_ERROR;
        memcpy(lpSession->lpOutBuffer + lpSession->cbKeptText, lpMarker,
               (size_t)cbMarker);
        bSent =
            SendStream(hClient, dwSerial, lpSession->lpOutBuffer,
                       (DWORD)(lpSession->cbKeptText + cbMarker), &deadline);
    } else {
        bSent =
            SendStream(hClient, dwSerial, lpMarker, (DWORD)cbMarker, &deadline);
    }
    if (!bSent) {
        // The marker stays owed (bDataMode as it was); the kept text may have
        // gone out in part and never goes again. A cancel that stopped the
        // send is reported as every cancel is.
        DWORD dwError = SmtpGetLastError();
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession != nullptr)
            lpSession->cbKeptText = 0;
        if (lpSession != nullptr && IsCancelRequested(lpSession) &&
            FullErrorCode(dwError) == WL_ERROR_OPERATION_CANCELED)
            return FailWithEvent(hClient, dwSerial, SMTP_EVENT_CANCEL,
                                 WL_ERROR_OPERATION_CANCELED);
        SmtpSetLastError(dwError);
        return SMTP_ERROR;
    }

    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (bOwedLf)
        lpSession->nLineState = LINE_START;
    lpSession->bDataMode = FALSE;
    ReleaseMessageText(lpSession);
    lpSession->bReplyPending = TRUE;
    StoreShared(lpSession->dwEndTime, GetTickCount());
    // Only a 2xx reply accepts the message.
    return RequireReply(SmtpGetResultCode(hClient), 200, 299);
}

extern "C" INT WINAPI SmtpGetStatus(HCLIENT hClient) {
    SESSIONSHARED shared;
    if (!ReadSessionShared(hClient, &shared))
        return SMTP_ERROR;
    return (INT)shared.nStatus;
}

extern "C" INT WINAPI SmtpGetTransferStatus(HCLIENT hClient,
                                            LPSMTPTRANSFERSTATUS lpStatus) {
    SESSIONSHARED shared;
    if (!ReadSessionShared(hClient, &shared))
        return SMTP_ERROR;
    if (lpStatus == nullptr) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    // Another thread may be sending: the fields were read once each.
    SMTPTRANSFERSTATUS status = {};
    status.dwBytesTotal = shared.dwBytesTotal;
    status.dwBytesCopied = shared.dwBytesCopied;
    DWORD dwStartTime = shared.dwStartTime;
    DWORD dwEndTime = shared.dwEndTime;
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
