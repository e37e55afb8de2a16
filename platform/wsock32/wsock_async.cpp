// wsock_async.cpp - WSAAsyncSelect of the socket module "WSOCK32.DLL":
// socket notifications as posted window messages, made without threads of
// their own by the message pump of the thread that owns the window.
//
// WSAAsyncSelect(s, hWnd, wMsg, lEvent) puts the socket on the module's
// list of sockets with notifications, for the thread that owns hWnd, and
// into that thread's queue socket set (../user/queue.h) with the events
// its notifications wait for now. The thread's GetMessageA and PeekMessageA
// run the pump (AsyncPump) when the set reports an event; the pump looks at
// the thread's sockets with poll, posts what is due to their windows
// (message wMsg, wParam the socket, lParam WSAMAKESELECTREPLY(event,
// error)), and brings the set's events in line with what may come next. A
// thread that polls its queue descriptor (GetMessageQueueDescriptor)
// therefore sees it readable while a notification is due, and no longer
// once it has taken its messages. A window of another thread is fine: the
// notifications go to that thread's queue.
//
// What may come next follows Winsock 1.1's re-enabling rules:
// - FD_CONNECT once per connect, when a connect that was in progress when
//   the socket was selected, or was started afterwards, ends; with its
//   error (0, or WSAECONNREFUSED for a refused one). A connection already
//   established when the socket is selected gets none.
// - FD_WRITE once the connection stands (at once on a socket selected while
//   connected and writable), then only again after a send failed with
//   WSAEWOULDBLOCK, once the socket has room.
// - FD_READ when data can be read, then only again after a recv; a recv
//   that leaves data unread therefore brings the next FD_READ.
// - FD_CLOSE once, when the peer has ended the stream and everything before
//   the end was read (with FD_READ selected, a posted FD_READ waits for its
//   recv first), or when the connection failed (with its error, such as
//   WSAECONNRESET).
// - FD_ACCEPT when a connection waits on a listening socket, then only
//   again after accept. FD_OOB is taken in the mask but never posted.
// A new WSAAsyncSelect cancels the socket's previous one and starts from
// the socket as it is (data waiting gives FD_READ, an ended stream
// FD_CLOSE, a writable connection FD_WRITE); WSAAsyncSelect(s, hWnd, 0, 0)
// stops the notifications. The call makes the socket non-blocking, and
// FIONBIO 0 is refused while the mask is not 0. Notifications already
// posted stay in the queue, as in Winsock. When the window is gone, its
// notifications are dropped and the socket leaves the list; closesocket
// drops the socket's whole notification state.
//
// One lock (AsyncLock) guards the list and the notification fields of every
// record. It is taken before the window layer's lock, never while that is
// held: the pump runs without it, and posting and watching take it inside.
//
// This file sees <winsock.h> and never the POSIX socket headers; it calls
// the POSIX side through sockbackend.h.
#include <windows.h>
#include <winsock.h>

#include "../user/queue.h"
#include "sockbackend.h"
#include "wsock_internal.h"

// The events of Winsock 1.1's WSAAsyncSelect.
#define ASYNC_ALL_EVENTS                                                       \
    (FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE)

// The events a call re-enables after they were posted.
#define ASYNC_REENABLED_EVENTS (FD_READ | FD_WRITE | FD_ACCEPT)

// The poll results that end a connect in progress.
#define CONNECT_ENDED (POSIX_POLL_OUT | POSIX_POLL_ERROR | POSIX_POLL_HANGUP)

// The poll results that the read side looks at.
#define READ_SIDE                                                              \
    (POSIX_POLL_IN | POSIX_POLL_ERROR | POSIX_POLL_HANGUP |                    \
     POSIX_POLL_PEER_CLOSED)

// The poll results that stand for a condition of the socket itself, which
// stays until the socket changes.
#define SOCKET_CONDITION                                                       \
    (POSIX_POLL_ERROR | POSIX_POLL_HANGUP | POSIX_POLL_INVALID)

// The first socket on the list of sockets with notifications; written under
// the lock, read atomically by the pump's first look.
static SOCKET g_sFirstAsync = INVALID_SOCKET;

// What one round of the pump did for one socket.
struct PUMP_RESULT {
    int nPosted;
    BOOL bWindowGone;
};

static CRITICAL_SECTION *AsyncLock(void) {
    static CRITICAL_SECTION s_Lock;
    static const BOOL s_bMade = (InitializeCriticalSection(&s_Lock), TRUE);
    (void)s_bMade;
    return &s_Lock;
}

// ---------------------------------------------------------------------------
// The list and the queue's socket set
// ---------------------------------------------------------------------------

static void LinkLocked(SOCKET s, SOCKET_RECORD *lpRecord) {
    lpRecord->sPrevAsync = INVALID_SOCKET;
    lpRecord->sNextAsync = g_sFirstAsync;
    if (g_sFirstAsync != INVALID_SOCKET) {
        PlatformFindSocket(g_sFirstAsync)->sPrevAsync = s;
    }
    __atomic_store_n(&g_sFirstAsync, s, __ATOMIC_RELEASE);
    lpRecord->bListed = TRUE;
    lpRecord->nWatched = 0;
}

// Takes the socket off the list and out of its queue's socket set.
static void UnlinkLocked(SOCKET s, SOCKET_RECORD *lpRecord) {
    if (!lpRecord->bListed) {
        return;
    }
    if (lpRecord->nWatched != 0) {
        PlatformQueueWatchSocket(lpRecord->dwAsyncThread, static_cast<int>(s),
                                 0);
        lpRecord->nWatched = 0;
    }
    SOCKET sPrev = lpRecord->sPrevAsync;
    SOCKET sNext = lpRecord->sNextAsync;
    if (sPrev != INVALID_SOCKET) {
        PlatformFindSocket(sPrev)->sNextAsync = sNext;
    } else {
        __atomic_store_n(&g_sFirstAsync, sNext, __ATOMIC_RELEASE);
    }
    if (sNext != INVALID_SOCKET) {
        PlatformFindSocket(sNext)->sPrevAsync = sPrev;
    }
    lpRecord->bListed = FALSE;
}

// TRUE when the socket has a connection (always for datagram sockets). A
// stream socket counts once a connect or accept made one, or once it has a
// peer without a connect of this module in progress or failed.
static BOOL IsConnected(SOCKET s, SOCKET_RECORD *lpRecord) {
    if (lpRecord->nKind != POSIX_KIND_STREAM || lpRecord->bConnected) {
        return TRUE;
    }
    if (lpRecord->bConnectPending || lpRecord->nConnectError != 0 ||
        lpRecord->bListening) {
        return FALSE;
    }
    POSIX_ENDPOINT peer;
    if (!POSIX_FAILED(PosixGetName(static_cast<int>(s), 1, &peer))) {
        lpRecord->bConnected = TRUE;
    }
    return lpRecord->bConnected;
}

// The PLATFORM_WATCH_* events the socket's next notification waits for;
// 0 when none can come before a call re-enables one.
static int WatchEvents(SOCKET s, SOCKET_RECORD *lpRecord) {
    if (!lpRecord->bListed || lpRecord->bQuiet) {
        return 0;
    }
    if (lpRecord->bConnectOwed) {
        // A connect that ended, well or not, reports writability (an ended
        // one also a hang-up), also when someone else saw its end first.
        return PLATFORM_WATCH_WRITE;
    }
    BOOL bStream = lpRecord->nKind == POSIX_KIND_STREAM;
    if (bStream && !IsConnected(s, lpRecord)) {
        return lpRecord->bListening && (lpRecord->lEnabled & FD_ACCEPT)
                   ? PLATFORM_WATCH_READ
                   : 0;
    }
    int nEvents = 0;
    if (lpRecord->lEnabled & FD_WRITE) {
        nEvents |= PLATFORM_WATCH_WRITE;
    }
    if (!lpRecord->bEndSeen) {
        if (lpRecord->lEnabled & FD_READ) {
            nEvents |= PLATFORM_WATCH_READ;
            if (bStream) {
                nEvents |= PLATFORM_WATCH_PEER_CLOSED;
            }
        } else if (bStream && (lpRecord->lEvent & FD_CLOSE) &&
                   !(lpRecord->lEvent & FD_READ) && !lpRecord->bCloseReported) {
            // Without FD_READ nobody waits for the data before the end.
            nEvents |= PLATFORM_WATCH_PEER_CLOSED;
        }
    }
    return nEvents;
}

static int ToPollEvents(int nWatch) {
    int nEvents = 0;
    if (nWatch & PLATFORM_WATCH_READ) {
        nEvents |= POSIX_POLL_IN;
    }
    if (nWatch & PLATFORM_WATCH_WRITE) {
        nEvents |= POSIX_POLL_OUT;
    }
    if (nWatch & PLATFORM_WATCH_PEER_CLOSED) {
        nEvents |= POSIX_POLL_PEER_CLOSED;
    }
    return nEvents;
}

// Brings the queue's socket set in line with the socket's state. A queue
// that could not take it (no descriptors left) is asked again next time;
// its thread's pump looks at the socket at every call meanwhile.
static void UpdateWatchLocked(SOCKET s, SOCKET_RECORD *lpRecord) {
    int nEvents = WatchEvents(s, lpRecord);
    if (nEvents == lpRecord->nWatched) {
        return;
    }
    lpRecord->nWatched = PlatformQueueWatchSocket(lpRecord->dwAsyncThread,
                                                  static_cast<int>(s), nEvents)
                             ? nEvents
                             : -1;
}

// Starts the notifications of a socket for a window of thread dwThread,
// from the socket's state as it is.
static void StartLocked(SOCKET s, SOCKET_RECORD *lpRecord, HWND hWnd, UINT wMsg,
                        LONG lEvent, DWORD dwThread) {
    lpRecord->hWnd = hWnd;
    lpRecord->wMsg = wMsg;
    __atomic_store_n(&lpRecord->lEvent, lEvent, __ATOMIC_RELAXED);
    lpRecord->bNonBlocking = TRUE;
    lpRecord->dwAsyncThread = dwThread;
    lpRecord->lEnabled = lEvent & ASYNC_REENABLED_EVENTS;
    lpRecord->bConnectOwed = lpRecord->bConnectPending;
    lpRecord->bEndSeen = FALSE;
    lpRecord->bCloseReported = FALSE;
    lpRecord->bQuiet = FALSE;
    LinkLocked(s, lpRecord);
    UpdateWatchLocked(s, lpRecord);
}

// ---------------------------------------------------------------------------
// The pump
// ---------------------------------------------------------------------------

// Posts one notification when the mask asks for it.
static void NotifyLocked(SOCKET s, const SOCKET_RECORD *lpRecord, LONG lEvent,
                         int nError, PUMP_RESULT *lpResult) {
    if (!(lpRecord->lEvent & lEvent)) {
        return;
    }
    LPARAM lParam = static_cast<LPARAM>(static_cast<DWORD>(WSAMAKESELECTREPLY(
        static_cast<WORD>(lEvent), static_cast<WORD>(nError))));
    if (PostMessageA(lpRecord->hWnd, lpRecord->wMsg, static_cast<WPARAM>(s),
                     lParam)) {
        lpResult->nPosted++;
    } else if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) {
        lpResult->bWindowGone = TRUE;
    }
    // A full queue drops the notification, as it drops any posted message.
}

// The stream ended (nError 0) or failed: FD_CLOSE, once.
static void EndStreamLocked(SOCKET s, SOCKET_RECORD *lpRecord, int nError,
                            PUMP_RESULT *lpResult) {
    lpRecord->bEndSeen = TRUE;
    if (!lpRecord->bCloseReported && (lpRecord->lEvent & FD_CLOSE)) {
        lpRecord->bCloseReported = TRUE;
        NotifyLocked(s, lpRecord, FD_CLOSE, nError, lpResult);
    }
}

// Data, the end of the stream or a failure on a connection: a look at the
// next byte without taking it tells them apart.
static void PumpReadSideLocked(SOCKET s, SOCKET_RECORD *lpRecord, int nReturned,
                               PUMP_RESULT *lpResult) {
    BOOL bStream = lpRecord->nKind == POSIX_KIND_STREAM;
    char chNext;
    int nResult = PosixReceive(static_cast<int>(s), &chNext, 1, POSIX_MSG_PEEK,
                               NULL, NULL);
    if (nResult > 0 || (nResult == 0 && !bStream)) {
        if (lpRecord->lEnabled & FD_READ) {
            lpRecord->lEnabled &= ~FD_READ;
            NotifyLocked(s, lpRecord, FD_READ, 0, lpResult);
        } else if (bStream && !(lpRecord->lEvent & FD_READ) &&
                   (nReturned & (POSIX_POLL_PEER_CLOSED | POSIX_POLL_HANGUP))) {
            EndStreamLocked(s, lpRecord, 0, lpResult);
        }
        return;
    }
    // A datagram socket's errors (an ICMP report) end nothing.
    if (nResult == -WSAEWOULDBLOCK || !bStream) {
        return;
    }
    EndStreamLocked(s, lpRecord, nResult == 0 ? 0 : -nResult, lpResult);
}

// Looks at one socket of the calling thread and posts what is due.
static void PumpSocketLocked(SOCKET s, SOCKET_RECORD *lpRecord) {
    int nWatch = WatchEvents(s, lpRecord);
    if (nWatch == 0) {
        UpdateWatchLocked(s, lpRecord);
        return;
    }
    POSIX_POLL_ENTRY entry;
    entry.fd = static_cast<int>(s);
    entry.nEvents = ToPollEvents(nWatch);
    entry.nReturned = 0;
    if (PosixPoll(&entry, 1, 0) <= 0) {
        return;
    }
    int nReturned = entry.nReturned;
    PUMP_RESULT result = {0, FALSE};
    if (lpRecord->bConnectOwed) {
        if (lpRecord->bConnectPending && (nReturned & CONNECT_ENDED)) {
            lpRecord->nConnectError = PlatformReadConnectResult(s, &entry);
            lpRecord->bConnectPending = FALSE;
        }
        if (!lpRecord->bConnectPending) {
            lpRecord->bConnectOwed = FALSE;
            lpRecord->bConnected = lpRecord->nConnectError == 0;
            NotifyLocked(s, lpRecord, FD_CONNECT, lpRecord->nConnectError,
                         &result);
        }
    }
    if (lpRecord->bConnectOwed) {
        // Still in progress: nothing else can come yet.
    } else if (lpRecord->bListening) {
        if ((lpRecord->lEnabled & FD_ACCEPT) && (nReturned & POSIX_POLL_IN)) {
            lpRecord->lEnabled &= ~FD_ACCEPT;
            NotifyLocked(s, lpRecord, FD_ACCEPT, 0, &result);
        }
    } else if (IsConnected(s, lpRecord)) {
        if ((lpRecord->lEnabled & FD_WRITE) && (nReturned & POSIX_POLL_OUT)) {
            lpRecord->lEnabled &= ~FD_WRITE;
            NotifyLocked(s, lpRecord, FD_WRITE, 0, &result);
        }
        if (!lpRecord->bEndSeen && (nReturned & READ_SIDE)) {
            PumpReadSideLocked(s, lpRecord, nReturned, &result);
        }
    }
    if (result.bWindowGone) {
        UnlinkLocked(s, lpRecord);
        return;
    }
    // An error or hang-up that no notification stands for, and that stays
    // (a look at the data clears a datagram socket's error), would keep the
    // queue readable for ever: the socket rests until a call re-enables.
    if (result.nPosted == 0 && (nReturned & SOCKET_CONDITION) &&
        WatchEvents(s, lpRecord) == nWatch && PosixPoll(&entry, 1, 0) > 0 &&
        (entry.nReturned & SOCKET_CONDITION)) {
        lpRecord->bQuiet = TRUE;
    }
    UpdateWatchLocked(s, lpRecord);
}

// The pump that GetMessageA and PeekMessageA run (queue.h): every socket
// whose window belongs to the calling thread. The thread's last error is
// kept: the pump runs inside calls that do not report one.
static void AsyncPump(void) {
    if (__atomic_load_n(&g_sFirstAsync, __ATOMIC_ACQUIRE) == INVALID_SOCKET) {
        return;
    }
    DWORD dwError = GetLastError();
    DWORD dwThread = GetCurrentThreadId();
    EnterCriticalSection(AsyncLock());
    SOCKET s = g_sFirstAsync;
    while (s != INVALID_SOCKET) {
        SOCKET_RECORD *lpRecord = PlatformFindSocket(s);
        SOCKET sNext = lpRecord->sNextAsync; // s may leave the list
        if (lpRecord->dwAsyncThread == dwThread) {
            PumpSocketLocked(s, lpRecord);
        }
        s = sNext;
    }
    LeaveCriticalSection(AsyncLock());
    SetLastError(dwError);
}

// ---------------------------------------------------------------------------
// WSAAsyncSelect and the socket calls' news
// ---------------------------------------------------------------------------

int WINAPI WsAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, LONG lEvent) {
    if (!PlatformSocketsStarted()) {
        SetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    SOCKET_RECORD *lpRecord = PlatformFindSocket(s);
    if (lpRecord == NULL) {
        SetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    if ((lEvent & ~ASYNC_ALL_EVENTS) != 0) {
        SetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    DWORD dwThread = 0;
    if (lEvent != 0) {
        dwThread = GetWindowThreadProcessId(hWnd, NULL);
        if (dwThread == 0) {
            SetLastError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        PlatformQueueSetSocketPump(AsyncPump);
    }
    EnterCriticalSection(AsyncLock());
    UnlinkLocked(s, lpRecord);
    if (lEvent != 0) {
        StartLocked(s, lpRecord, hWnd, wMsg, lEvent, dwThread);
    } else {
        lpRecord->hWnd = NULL;
        lpRecord->wMsg = 0;
        __atomic_store_n(&lpRecord->lEvent, 0, __ATOMIC_RELAXED);
    }
    LeaveCriticalSection(AsyncLock());
    return 0;
}

void PlatformAsyncForget(SOCKET s, SOCKET_RECORD *lpRecord) {
    if (__atomic_load_n(&lpRecord->lEvent, __ATOMIC_RELAXED) == 0) {
        return;
    }
    EnterCriticalSection(AsyncLock());
    UnlinkLocked(s, lpRecord);
    lpRecord->hWnd = NULL;
    lpRecord->wMsg = 0;
    __atomic_store_n(&lpRecord->lEvent, 0, __ATOMIC_RELAXED);
    LeaveCriticalSection(AsyncLock());
}

void PlatformAsyncReenable(SOCKET s, SOCKET_RECORD *lpRecord, LONG lEvents) {
    if (__atomic_load_n(&lpRecord->lEvent, __ATOMIC_RELAXED) == 0) {
        return;
    }
    EnterCriticalSection(AsyncLock());
    if (lpRecord->bListed) {
        lpRecord->lEnabled |=
            lEvents & lpRecord->lEvent & ASYNC_REENABLED_EVENTS;
        lpRecord->bQuiet = FALSE;
        UpdateWatchLocked(s, lpRecord);
    }
    LeaveCriticalSection(AsyncLock());
}

void PlatformAsyncConnectStarted(SOCKET s, SOCKET_RECORD *lpRecord) {
    if (__atomic_load_n(&lpRecord->lEvent, __ATOMIC_RELAXED) == 0) {
        return;
    }
    EnterCriticalSection(AsyncLock());
    if (lpRecord->bListed) {
        lpRecord->bConnectOwed = TRUE;
        lpRecord->bEndSeen = FALSE;
        lpRecord->bCloseReported = FALSE;
        lpRecord->bQuiet = FALSE;
        lpRecord->lEnabled |= lpRecord->lEvent & FD_WRITE;
        UpdateWatchLocked(s, lpRecord);
    }
    LeaveCriticalSection(AsyncLock());
}

// Winsock gives the accepted socket the listening socket's window, message
// and mask; its notifications start from the new connection's state.
void PlatformAsyncInherit(SOCKET s, SOCKET_RECORD *lpAccepted,
                          const SOCKET_RECORD *lpListener) {
    if (__atomic_load_n(&lpListener->lEvent, __ATOMIC_RELAXED) == 0) {
        return;
    }
    EnterCriticalSection(AsyncLock());
    if (lpListener->bListed) {
        StartLocked(s, lpAccepted, lpListener->hWnd, lpListener->wMsg,
                    lpListener->lEvent, lpListener->dwAsyncThread);
    } else {
        // The listener's window is gone: the settings without notifications.
        lpAccepted->hWnd = lpListener->hWnd;
        lpAccepted->wMsg = lpListener->wMsg;
        __atomic_store_n(&lpAccepted->lEvent, lpListener->lEvent,
                         __ATOMIC_RELAXED);
    }
    LeaveCriticalSection(AsyncLock());
}
