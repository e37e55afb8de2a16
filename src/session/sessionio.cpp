// sessionio.cpp - the session I/O seam: the only code that waits on a
// session's socket, sends through it or receives from it (see sessionio.h
// for the waiting rules). The secure stream (src/security/stream.cpp) and
// the handshake make and read records; the bytes go through here.
#include "session/sessionio.h"
#include "events/events.h"
#include "net/wrappers.h"
#include "security/secure.h"

BOOL IsCallWaiting(const SMTPSESSION *lpSession) {
    return lpSession->bBlocking || lpSession->bInExchange || SockIsBlocking();
}

BOOL IsCancelRequested(const SMTPSESSION *lpSession) {
    return __atomic_load_n(&lpSession->bCanceled, __ATOMIC_ACQUIRE);
}

void RequestCancel(LPSMTPSESSION lpSession) {
    __atomic_store_n(&lpSession->bCanceled, TRUE, __ATOMIC_RELEASE);
}

void ClearCancel(LPSMTPSESSION lpSession) {
    __atomic_store_n(&lpSession->bCanceled, FALSE, __ATOMIC_RELEASE);
}

void StartDeadline(const SMTPSESSION *lpSession, IO_LIMIT nLimit,
                   IODEADLINE *lpDeadline) {
    INT nSeconds = lpSession->nTimeout;
    if (nSeconds == 0 && nLimit == IO_LIMIT_REPLY)
        nSeconds = DEFAULT_WAIT_SECONDS;
    lpDeadline->dwStart = GetTickCount();
    lpDeadline->dwLimitMs =
        nSeconds > 0 ? (DWORD)nSeconds * 1000 : (DWORD)INFINITE;
}

// Milliseconds left before the deadline; INFINITE without a limit.
static DWORD TimeLeft(const IODEADLINE *lpDeadline) {
    if (lpDeadline->dwLimitMs == INFINITE)
        return INFINITE;
    // Unsigned arithmetic: a wrap of the tick count still gives the
    // elapsed time.
    DWORD dwElapsed = GetTickCount() - lpDeadline->dwStart;
    return dwElapsed >= lpDeadline->dwLimitMs
               ? 0
               : lpDeadline->dwLimitMs - dwElapsed;
}

void ShareDeadline(const IODEADLINE *lpWhole, UINT nParts, IODEADLINE *lpPart) {
    DWORD dwLeft = TimeLeft(lpWhole);
    lpPart->dwStart = GetTickCount();
    lpPart->dwLimitMs =
        dwLeft == INFINITE || nParts <= 1 ? dwLeft : dwLeft / nParts;
}

BOOL DeadlinePassed(const IODEADLINE *lpDeadline) {
    return TimeLeft(lpDeadline) == 0;
}

// One select on the socket for at most dwMs milliseconds.
static INT SelectSocket(SOCKET hSocket, BOOL bWrite, DWORD dwMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(hSocket, &set);
    struct timeval tv;
    tv.tv_sec = (long)(dwMs / 1000);
    tv.tv_usec = (long)(dwMs % 1000) * 1000;
    return SockSelect(1, bWrite ? nullptr : &set, bWrite ? &set : nullptr,
                      nullptr, &tv);
}

// The wait of a connect for at most dwMs milliseconds: writable once the
// connection stands; a connect that failed shows in the exception set, as
// Winsock reports it, and *lpdwFailure is then the socket's own error.
static INT SelectConnect(SOCKET hSocket, DWORD dwMs, DWORD *lpdwFailure) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_SET(hSocket, &writable);
    FD_ZERO(&failed);
    FD_SET(hSocket, &failed);
    struct timeval tv;
    tv.tv_sec = (long)(dwMs / 1000);
    tv.tv_usec = (long)(dwMs % 1000) * 1000;
    *lpdwFailure = 0;
    INT nReady = SockSelect(1, nullptr, &writable, &failed, &tv);
    // The sets hold only the ready sockets afterwards, and there is one
    // (the membership macro would call into a socket library the build
    // does not link). The exception set also reports urgent data of a
    // connection that stands: only the socket's own error is a failure.
    if (nReady > 0 && failed.fd_count != 0) {
        INT nError = 0;
        int cbError = sizeof(nError);
        if (SockGetSockOpt(hSocket, SOL_SOCKET, SO_ERROR,
                           reinterpret_cast<char *>(&nError), &cbError) != 0)
            nError = SockGetLastError();
        if (nError == 0 && writable.fd_count == 0)
            nError = WSAECONNREFUSED;
        *lpdwFailure = (DWORD)nError;
    }
    return nReady;
}

INT PollSessionSocket(SOCKET hSocket, BOOL bWrite, INT nSeconds) {
    return SelectSocket(hSocket, bWrite,
                        nSeconds > 0 ? (DWORD)nSeconds * 1000 : 0);
}

void MarkStreamLost(LPSMTPSESSION lpSession, DWORD dwError) {
    if (lpSession->dwStreamError == 0)
        lpSession->dwStreamError =
            dwError != 0 ? dwError : WL_ERROR_CONNECTION_CLOSED;
}

void DiscardReceivedBytes(LPSMTPSESSION lpSession) {
    lpSession->cbIoStart = 0;
    lpSession->cbIoEnd = 0;
}

void ResetStreamState(LPSMTPSESSION lpSession) {
    DiscardReceivedBytes(lpSession);
    lpSession->dwStreamError = 0;
}

// Why the connection can carry nothing more, or 0 when it can.
static DWORD StreamFailure(const SMTPSESSION *lpSession) {
    if (lpSession->bTimedOut)
        return WL_ERROR_OPERATION_TIMEOUT;
    if (IsCancelRequested(lpSession))
        return WL_ERROR_OPERATION_CANCELED;
    if (lpSession->dwStreamError != 0)
        return lpSession->dwStreamError;
    if (lpSession->hSocket == INVALID_SOCKET)
        return WL_ERROR_CONNECTION_CLOSED;
    return 0;
}

BOOL IsStreamBroken(const SMTPSESSION *lpSession) {
    return StreamFailure(lpSession) != 0;
}

BOOL CheckStreamUsable(const SMTPSESSION *lpSession) {
    DWORD dwError = StreamFailure(lpSession);
    if (dwError == 0)
        return TRUE;
    SmtpSetLastError(dwError);
    return FALSE;
}

// The error of a socket call that failed; a socket library that reports
// nothing leaves the connection unusable all the same.
static void FailSocketCall(LPSMTPSESSION lpSession, DWORD dwSocketError) {
    DWORD dwError =
        dwSocketError != 0 ? dwSocketError : WL_ERROR_CONNECTION_CLOSED;
    MarkStreamLost(lpSession, dwError);
    SmtpSetLastError(dwError);
}

// Ends an operation whose wait ran out or was cancelled: the operation is
// over when its event is raised, so the session shows no wait any more.
static void EndWaitWith(HCLIENT hClient, LPSMTPSESSION lpSession, UINT nEvent,
                        DWORD dwError) {
    StoreShared(lpSession->bBlocking, FALSE);
    StoreShared(lpSession->nStatus, SESSION_STATUS_IDLE);
    FailWithEvent(hClient, lpSession->dwSerial, nEvent, dwError);
}

// Ends a wait whose operation ran out of time.
static BOOL TimeOutWait(HCLIENT hClient, LPSMTPSESSION lpSession) {
    lpSession->bTimedOut = TRUE;
    EndWaitWith(hClient, lpSession, SMTP_EVENT_TIMEOUT,
                WL_ERROR_OPERATION_TIMEOUT);
    return FALSE;
}

BOOL WaitSessionSocket(HCLIENT hClient, DWORD dwSerial, IO_WAIT_KIND nKind,
                       const IODEADLINE *lpDeadline) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    BOOL bWasBlocking = lpSession->bBlocking;
    UINT nWasStatus = lpSession->nStatus;
    StoreShared(lpSession->bBlocking, TRUE);
    if (nKind == IO_WAIT_WRITE)
        StoreShared(lpSession->nStatus, SESSION_STATUS_WRITING);
    BOOL bWrite = nKind != IO_WAIT_READ;

    for (;;) {
        // A cancel is seen before the outcome of the wait it may have ended
        // (a cancel from the blocking hook makes the select fail).
        if (IsCancelRequested(lpSession)) {
            // The exchange the wait was part of is left unfinished: a reply
            // may still come, a line or a record may have gone out in part.
            MarkStreamLost(lpSession, WL_ERROR_OPERATION_CANCELED);
            // Message text that a cancel stops is answered by replacing the
            // connection first; the data stream raises the event after it.
            if (lpSession->bDataMode) {
                StoreShared(lpSession->bBlocking, FALSE);
                StoreShared(lpSession->nStatus, SESSION_STATUS_IDLE);
                SmtpSetLastError(WL_ERROR_OPERATION_CANCELED);
                return FALSE;
            }
            EndWaitWith(hClient, lpSession, SMTP_EVENT_CANCEL,
                        WL_ERROR_OPERATION_CANCELED);
            return FALSE;
        }
        DWORD dwLeft = TimeLeft(lpDeadline);
        // A deadline already passed ends the operation even when the socket
        // is ready: a server that keeps the socket busy with bytes that
        // never complete a reply (empty records, say) cannot stretch it.
        if (dwLeft == 0 && nKind != IO_WAIT_CONNECT)
            return TimeOutWait(hClient, lpSession);
        DWORD dwSlice = dwLeft < IO_SLICE_MS ? dwLeft : IO_SLICE_MS;
        DWORD dwConnectFailure = 0;
        INT nReady =
            nKind == IO_WAIT_CONNECT
                ? SelectConnect(lpSession->hSocket, dwSlice, &dwConnectFailure)
                : SelectSocket(lpSession->hSocket, bWrite, dwSlice);
        DWORD dwSocketError = nReady < 0 ? (DWORD)SockGetLastError() : 0;
        // A handler run during the wait may have released the session.
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return FALSE;
        if (IsCancelRequested(lpSession))
            continue;
        // The thread's blocking call was cancelled (SmtpCancel with no
        // handle, from the blocking hook): that is a cancel of this session.
        if (nReady < 0 && dwSocketError == WSAEINTR) {
            RequestCancel(lpSession);
            continue;
        }
        if (nReady > 0) {
            StoreShared(lpSession->bBlocking, bWasBlocking);
            StoreShared(lpSession->nStatus, nWasStatus);
            // A refused connect is reported at once, not at the deadline.
            if (dwConnectFailure != 0) {
                SmtpSetLastError(dwConnectFailure);
                return FALSE;
            }
            return TRUE;
        }
        if (nReady < 0) {
            StoreShared(lpSession->bBlocking, bWasBlocking);
            StoreShared(lpSession->nStatus, nWasStatus);
            if (nKind == IO_WAIT_CONNECT) {
                SmtpSetLastError(dwSocketError != 0
                                     ? dwSocketError
                                     : WL_ERROR_CONNECTION_REFUSED);
                return FALSE;
            }
            FailSocketCall(lpSession, dwSocketError);
            return FALSE;
        }
        if (dwLeft == 0) {
            if (nKind == IO_WAIT_CONNECT) {
                StoreShared(lpSession->bBlocking, bWasBlocking);
                StoreShared(lpSession->nStatus, nWasStatus);
                SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
                return FALSE;
            }
            return TimeOutWait(hClient, lpSession);
        }
    }
}

INT ReceiveSessionBytes(HCLIENT hClient, DWORD dwSerial, LPVOID lpBuffer,
                        INT cbBuffer, const IODEADLINE *lpDeadline) {
    for (;;) {
        if (lpDeadline != nullptr &&
            !WaitSessionSocket(hClient, dwSerial, IO_WAIT_READ, lpDeadline))
            return -1;
        LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return -1;
        INT nRead = SockRecv(lpSession->hSocket, static_cast<char *>(lpBuffer),
                             cbBuffer, 0);
        if (nRead > 0)
            return nRead;
        if (nRead == 0) {
            MarkStreamLost(lpSession, WL_ERROR_CONNECTION_CLOSED);
            return 0;
        }
        DWORD dwSocketError = (DWORD)SockGetLastError();
        if (dwSocketError == WSAEWOULDBLOCK) {
            if (lpDeadline == nullptr) {
                SmtpSetLastError(WL_ERROR_OPERATION_WOULD_BLOCK);
                return -1;
            }
            continue; // readable, yet nothing there: wait again
        }
        FailSocketCall(lpSession, dwSocketError);
        return -1;
    }
}

BOOL SendSessionBytes(HCLIENT hClient, DWORD dwSerial, LPCVOID lpBuffer,
                      DWORD cbBuffer, const IODEADLINE *lpDeadline) {
    const char *lpNext = static_cast<const char *>(lpBuffer);
    DWORD cbLeft = cbBuffer;
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    // Message text in blocking mode waits for room before every send, as on
    // a blocking socket; command lines and handshake records go at once (a
    // wait that finds the socket ready would only cost a call), and every
    // send waits when the socket is full.
    BOOL bWait = lpSession->hAsyncWnd == nullptr && lpSession->bDataMode;
    while (cbLeft > 0) {
        if (bWait &&
            !WaitSessionSocket(hClient, dwSerial, IO_WAIT_WRITE, lpDeadline))
            return FALSE;
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return FALSE;
        // Winsock counts in ints; a larger buffer goes in several sends.
        INT cbSend = cbLeft > 0x40000000u ? 0x40000000 : (INT)cbLeft;
        INT nSent = SockSend(lpSession->hSocket, lpNext, cbSend, 0);
        if (nSent > 0) {
            lpNext += nSent;
            cbLeft -= (DWORD)nSent;
            bWait = TRUE;
            continue;
        }
        DWORD dwSocketError = (DWORD)SockGetLastError();
        if (nSent < 0 && dwSocketError == WSAEWOULDBLOCK) {
            bWait = TRUE;
            continue;
        }
        FailSocketCall(lpSession, dwSocketError);
        return FALSE;
    }
    return TRUE;
}

BOOL SendWithoutWait(SOCKET hSocket, LPCVOID lpBuffer, INT cbBuffer) {
    return SockSend(hSocket, static_cast<const char *>(lpBuffer), cbBuffer,
                    0) == cbBuffer;
}

// A failure of the secure stream (a record that does not decrypt or cannot
// be made or sent whole, a failed renegotiation or receive) leaves it
// unusable; a time-out and a cancel are remembered as such. The last error
// stays the failure's.
static void MarkSecureFailure(HCLIENT hClient, DWORD dwSerial) {
    DWORD dwError = SmtpGetLastError();
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession != nullptr && !lpSession->bTimedOut &&
        !IsCancelRequested(lpSession))
        MarkStreamLost(lpSession, dwError);
    SmtpSetLastError(dwError);
}

INT ReceiveStream(HCLIENT hClient, DWORD dwSerial, LPVOID lpBuffer,
                  INT cbBuffer, const IODEADLINE *lpDeadline) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return -1;
    if (!lpSession->bSecure)
        return ReceiveSessionBytes(hClient, dwSerial, lpBuffer, cbBuffer,
                                   lpDeadline);
    INT nRead = ReadSecureStream(hClient, lpBuffer, cbBuffer, lpDeadline);
    if (nRead < 0)
        MarkSecureFailure(hClient, dwSerial);
    return nRead;
}

BOOL SendStream(HCLIENT hClient, DWORD dwSerial, LPCVOID lpBuffer,
                DWORD cbBuffer, const IODEADLINE *lpDeadline) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    if (!lpSession->bSecure)
        return SendSessionBytes(hClient, dwSerial, lpBuffer, cbBuffer,
                                lpDeadline);
    if (WriteSecureStream(hClient, lpBuffer, cbBuffer, lpDeadline))
        return TRUE;
    MarkSecureFailure(hClient, dwSerial);
    return FALSE;
}

INT SendStreamNow(HCLIENT hClient, DWORD dwSerial, LPCVOID lpBuffer,
                  DWORD cbBuffer) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return -1;
    if (lpSession->bSecure) {
        IODEADLINE deadline;
        StartDeadline(lpSession, IO_LIMIT_SEND, &deadline);
        return SendStream(hClient, dwSerial, lpBuffer, cbBuffer, &deadline)
                   ? (INT)cbBuffer
                   : -1;
    }
    INT cbSend = cbBuffer > 0x40000000u ? 0x40000000 : (INT)cbBuffer;
    INT nSent = SockSend(lpSession->hSocket,
                         static_cast<const char *>(lpBuffer), cbSend, 0);
    if (nSent > 0)
        return nSent;
    DWORD dwSocketError = (DWORD)SockGetLastError();
    if (nSent < 0 && dwSocketError == WSAEWOULDBLOCK)
        return 0;
    FailSocketCall(lpSession, dwSocketError);
    return -1;
}
