// queue.cpp - the thread message queues of the platform layer: posted
// messages (PostThreadMessageA, PostMessageA, PostQuitMessage), sent
// messages (SendMessageA), timers (SetTimer, KillTimer), retrieval
// (PeekMessageA, GetMessageA), DispatchMessageA and TranslateMessage, and
// the descriptor a socket wait polls beside its socket, with the socket set
// that WSAAsyncSelect's notifications wake the thread through.
//
// As on Windows, a thread gets its queue the first time it calls one of
// these functions or creates a window; other threads can post and send to
// it from then on. The queue goes away when its thread ends, and with it
// the thread's windows.
//
// What a retrieval looks at, in this order: messages sent from other
// threads (all of them are delivered to their window procedures first,
// whatever the filter and also with PM_NOREMOVE), posted messages in the
// order they were posted, the quit request, and due timers. A quit request
// is a flag that is reported as WM_QUIT once no posted message passes the
// filter; a timer is due once its interval has run out and becomes a
// WM_TIMER message only when it is retrieved, so a late pump gets one
// WM_TIMER, not one per interval missed.
//
// A message sent to a window of another thread waits in the owner's queue
// until the owner retrieves messages; the sender waits meanwhile and, while
// it waits, delivers the messages other threads send to it, so two threads
// sending to each other do not deadlock. The message completes with 0 when
// the window goes or its thread ends before it is delivered.
//
// Descriptors. A queue's poll descriptor is an epoll set over an eventfd
// (readable while messages or a quit wait), a timerfd (armed for the
// earliest timer) and the queue's socket set, a second epoll set into which
// the socket module puts the sockets selected for the thread's windows with
// the events their notifications wait for. GetMessageA waits in poll on the
// socket set and a wake eventfd that every arrival for the thread writes
// (and the waiter clears before it looks at the queue), with the time of
// the next timer that passes its filter; messages that its filter leaves
// in the queue therefore do not keep it awake. Before looking at the queue,
// GetMessageA and PeekMessageA run the socket module's pump when the socket
// set reports an event; the pump posts the notifications that are due.
#include "queue.h"
#include "user_internal.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

// Posted messages one queue holds before posting fails with
// ERROR_NOT_ENOUGH_QUOTA: the Windows default limit.
#define QUEUE_MESSAGE_LIMIT 10000

// First size of a queue's message array; it doubles up to the limit.
#define QUEUE_INITIAL_SIZE 16

// Timers one queue holds: the Windows default quota of user objects per
// process, far above what a program sets at one time.
#define QUEUE_TIMER_LIMIT 10000

// How often GetMessageA looks at the sockets when its thread has no
// descriptors to wait on (the system had none left for it).
#define SOCKET_FALLBACK_MS 50

// The window filter that asks for thread messages only.
#define THREAD_MESSAGES_ONLY reinterpret_cast<HWND>(static_cast<intptr_t>(-1))

// A message sent from another thread. It lives on the sender's stack: the
// sender does not return before bDone is set.
struct SENT_MESSAGE {
    HWND hWnd;
    UINT uMsg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT lResult;
    BOOL bDone;
    BOOL bDelivered; // FALSE when the window or its thread went first
    THREAD_QUEUE *lpSender;
    SENT_MESSAGE *lpNext;
};

struct QUEUE_TIMER {
    HWND hWnd; // NULL for a thread timer
    UINT_PTR uId;
    UINT uElapse;
    TIMERPROC lpfnTimer;
    uint64_t qwDue; // monotonic milliseconds
    QUEUE_TIMER *lpNext;
};

struct THREAD_QUEUE {
    DWORD dwThreadId;
    MSG *lpMessages;
    DWORD nMessages;
    DWORD nCapacity;
    BOOL bQuit;
    int nExitCode;
    SENT_MESSAGE *lpSentFirst;
    SENT_MESSAGE *lpSentLast;
    QUEUE_TIMER *lpTimers;
    DWORD nTimers;
    // Signalled when anything arrives for the thread: a posted or sent
    // message, the quit request, a reply to a message the thread sent.
    pthread_cond_t condWake;
    // The poll descriptor (an epoll set of nEventFd, nTimerFd and
    // nSocketFd), made together with the others by the first
    // PlatformQueueEventFd, PlatformQueueWatchSocket or waiting GetMessageA;
    // all -1 until then.
    int nPollFd;
    int nEventFd;     // readable while messages or a quit wait
    int nTimerFd;     // armed at the earliest timer's due time
    int nSocketFd;    // epoll set of the sockets watched for the thread
    int nWakeFd;      // written on every arrival; cleared by GetMessageA
    BOOL bSignalled;  // nEventFd holds a count
    uint64_t qwArmed; // due time nTimerFd is armed for; 0 = disarmed
    THREAD_QUEUE *lpNext;
};

// Releases the thread's queue when the thread ends; the one object with a
// destructor in the layer, because thread exit is the only place to do it.
struct QUEUE_OWNER {
    THREAD_QUEUE *lpQueue;
    BOOL bGone; // the queue was released; a late call gets none
    ~QUEUE_OWNER();
};

pthread_mutex_t g_UserLock = PTHREAD_MUTEX_INITIALIZER;
static THREAD_QUEUE *g_lpQueues;
static UINT_PTR g_uNextThreadTimer;
// The socket module's notification pump, once installed; read and written
// atomically.
static PLATFORM_SOCKET_PUMP g_pfnSocketPump;
static thread_local QUEUE_OWNER t_QueueOwner;

static uint64_t MonotonicMilliseconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u +
           static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

static void CompleteSentLocked(SENT_MESSAGE *lpSent, LRESULT lResult,
                               BOOL bDelivered) {
    lpSent->lResult = lResult;
    lpSent->bDelivered = bDelivered;
    lpSent->bDone = TRUE;
    pthread_cond_broadcast(&lpSent->lpSender->condWake);
}

QUEUE_OWNER::~QUEUE_OWNER() {
    if (lpQueue == NULL) {
        return;
    }
    THREAD_QUEUE *lpDying = lpQueue;
    pthread_mutex_lock(&g_UserLock);
    for (THREAD_QUEUE **lplpLink = &g_lpQueues; *lplpLink != NULL;
         lplpLink = &(*lplpLink)->lpNext) {
        if (*lplpLink == lpDying) {
            *lplpLink = lpDying->lpNext;
            break;
        }
    }
    ReleaseQueueWindowsLocked(lpDying);
    while (lpDying->lpSentFirst != NULL) {
        SENT_MESSAGE *lpSent = lpDying->lpSentFirst;
        lpDying->lpSentFirst = lpSent->lpNext;
        CompleteSentLocked(lpSent, 0, FALSE);
    }
    pthread_mutex_unlock(&g_UserLock);
    while (lpDying->lpTimers != NULL) {
        QUEUE_TIMER *lpTimer = lpDying->lpTimers;
        lpDying->lpTimers = lpTimer->lpNext;
        free(lpTimer);
    }
    if (lpDying->nPollFd >= 0) {
        close(lpDying->nPollFd);
        close(lpDying->nEventFd);
        close(lpDying->nTimerFd);
        close(lpDying->nSocketFd);
        close(lpDying->nWakeFd);
    }
    pthread_cond_destroy(&lpDying->condWake);
    free(lpDying->lpMessages);
    free(lpDying);
    lpQueue = NULL;
    bGone = TRUE;
}

THREAD_QUEUE *GetOwnQueue(void) {
    if (t_QueueOwner.lpQueue != NULL) {
        return t_QueueOwner.lpQueue;
    }
    if (t_QueueOwner.bGone) {
        // Only a destructor running after the queue's can get here.
        SetLastError(ERROR_INVALID_THREAD_ID);
        return NULL;
    }
    THREAD_QUEUE *lpQueue =
        static_cast<THREAD_QUEUE *>(calloc(1, sizeof(THREAD_QUEUE)));
    if (lpQueue == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    lpQueue->dwThreadId = GetCurrentThreadId();
    lpQueue->nPollFd = -1;
    lpQueue->nEventFd = -1;
    lpQueue->nTimerFd = -1;
    lpQueue->nSocketFd = -1;
    lpQueue->nWakeFd = -1;
    // Timed waits for timers run on the monotonic clock, like the timers.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&lpQueue->condWake, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_lock(&g_UserLock);
    lpQueue->lpNext = g_lpQueues;
    g_lpQueues = lpQueue;
    pthread_mutex_unlock(&g_UserLock);
    t_QueueOwner.lpQueue = lpQueue;
    return lpQueue;
}

// The queue of a thread; under the lock.
static THREAD_QUEUE *FindQueueLocked(DWORD dwThreadId) {
    for (THREAD_QUEUE *lpQueue = g_lpQueues; lpQueue != NULL;
         lpQueue = lpQueue->lpNext) {
        if (lpQueue->dwThreadId == dwThreadId) {
            return lpQueue;
        }
    }
    return NULL;
}

// Due time of the queue's earliest timer, 0 when it has none.
static uint64_t EarliestTimerLocked(const THREAD_QUEUE *lpQueue) {
    uint64_t qwEarliest = 0;
    for (const QUEUE_TIMER *lpTimer = lpQueue->lpTimers; lpTimer != NULL;
         lpTimer = lpTimer->lpNext) {
        if (qwEarliest == 0 || lpTimer->qwDue < qwEarliest) {
            qwEarliest = lpTimer->qwDue;
        }
    }
    return qwEarliest;
}

// Brings the poll descriptor in line with the queue: the eventfd holds a
// count exactly while messages or a quit wait, and the timerfd is armed for
// the earliest timer (it stays readable once that time has come, until the
// timer is retrieved or killed and the timerfd is armed anew, which clears
// it). Called after every change to a queue; under the lock.
static void UpdateSignalLocked(THREAD_QUEUE *lpQueue) {
    if (lpQueue->nPollFd < 0) {
        return;
    }
    BOOL bPending = lpQueue->nMessages != 0 || lpQueue->lpSentFirst != NULL ||
                    lpQueue->bQuit;
    if (bPending && !lpQueue->bSignalled) {
        uint64_t qwOne = 1;
        ssize_t nDone = write(lpQueue->nEventFd, &qwOne, sizeof(qwOne));
        lpQueue->bSignalled = nDone == static_cast<ssize_t>(sizeof(qwOne));
    } else if (!bPending && lpQueue->bSignalled) {
        uint64_t qwCount;
        ssize_t nDone = read(lpQueue->nEventFd, &qwCount, sizeof(qwCount));
        (void)nDone; // non-blocking; a count is there while bSignalled
        lpQueue->bSignalled = FALSE;
    }
    uint64_t qwDue = EarliestTimerLocked(lpQueue);
    if (qwDue != lpQueue->qwArmed) {
        struct itimerspec its;
        memset(&its, 0, sizeof(its));
        its.it_value.tv_sec = static_cast<time_t>(qwDue / 1000);
        its.it_value.tv_nsec = static_cast<long>(qwDue % 1000) * 1000000L;
        // An absolute time in the past expires at once; all zero disarms.
        if (timerfd_settime(lpQueue->nTimerFd, TFD_TIMER_ABSTIME, &its, NULL) ==
            0) {
            lpQueue->qwArmed = qwDue;
        }
    }
}

// Makes the queue's descriptors; FALSE when the system has no descriptors
// left. Under the lock.
static BOOL CreatePollDescriptorLocked(THREAD_QUEUE *lpQueue) {
    int nEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int nTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    int nSocketFd = epoll_create1(EPOLL_CLOEXEC);
    int nWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int nPollFd = epoll_create1(EPOLL_CLOEXEC);
    const int anFds[] = {nEventFd, nTimerFd, nSocketFd, nWakeFd, nPollFd};
    BOOL bMade = TRUE;
    for (int nFd : anFds) {
        bMade = bMade && nFd >= 0;
    }
    // The wake descriptor is waited on by GetMessageA alone; the other
    // three make up the poll descriptor.
    const int anMembers[] = {nEventFd, nTimerFd, nSocketFd};
    for (int nFd : anMembers) {
        struct epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        ev.events = EPOLLIN;
        ev.data.fd = nFd;
        bMade = bMade && epoll_ctl(nPollFd, EPOLL_CTL_ADD, nFd, &ev) == 0;
    }
    if (!bMade) {
        for (int nFd : anFds) {
            if (nFd >= 0) {
                close(nFd);
            }
        }
        return FALSE;
    }
    lpQueue->nEventFd = nEventFd;
    lpQueue->nTimerFd = nTimerFd;
    lpQueue->nSocketFd = nSocketFd;
    lpQueue->nWakeFd = nWakeFd;
    lpQueue->nPollFd = nPollFd;
    lpQueue->bSignalled = FALSE;
    lpQueue->qwArmed = 0;
    return TRUE;
}

// The queue's descriptors, made on first use and brought in line with the
// queue; FALSE when they cannot be made. Under the lock.
static BOOL EnsurePollDescriptorLocked(THREAD_QUEUE *lpQueue) {
    if (lpQueue->nPollFd >= 0) {
        return TRUE;
    }
    if (!CreatePollDescriptorLocked(lpQueue)) {
        return FALSE;
    }
    UpdateSignalLocked(lpQueue);
    return TRUE;
}

// Wakes the queue's thread after something arrived for it; under the lock.
static void WakeQueueLocked(THREAD_QUEUE *lpQueue) {
    pthread_cond_broadcast(&lpQueue->condWake);
    UpdateSignalLocked(lpQueue);
    if (lpQueue->nWakeFd >= 0) {
        uint64_t qwOne = 1;
        ssize_t nDone = write(lpQueue->nWakeFd, &qwOne, sizeof(qwOne));
        (void)nDone; // a full count already wakes the waiter
    }
}

// Clears the wake descriptor before GetMessageA looks at the queue: what
// arrives afterwards writes it again. Under the lock.
static void ClearWakeLocked(THREAD_QUEUE *lpQueue) {
    if (lpQueue->nWakeFd >= 0) {
        uint64_t qwCount;
        ssize_t nDone = read(lpQueue->nWakeFd, &qwCount, sizeof(qwCount));
        (void)nDone; // non-blocking; nothing to read is fine
    }
}

// Appends a message; under the lock. FALSE with the last error set when
// the queue is full or cannot grow.
static BOOL AppendMessageLocked(THREAD_QUEUE *lpQueue, const MSG &msg) {
    if (lpQueue->nMessages == lpQueue->nCapacity) {
        if (lpQueue->nCapacity >= QUEUE_MESSAGE_LIMIT) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        DWORD nCapacity = lpQueue->nCapacity == 0 ? QUEUE_INITIAL_SIZE
                                                  : lpQueue->nCapacity * 2;
        if (nCapacity > QUEUE_MESSAGE_LIMIT) {
            nCapacity = QUEUE_MESSAGE_LIMIT;
        }
        MSG *lpMessages = static_cast<MSG *>(
            realloc(lpQueue->lpMessages, nCapacity * sizeof(MSG)));
        if (lpMessages == NULL) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        lpQueue->lpMessages = lpMessages;
        lpQueue->nCapacity = nCapacity;
    }
    lpQueue->lpMessages[lpQueue->nMessages++] = msg;
    WakeQueueLocked(lpQueue);
    return TRUE;
}

static BOOL PostToQueueLocked(THREAD_QUEUE *lpQueue, HWND hWnd, UINT Msg,
                              WPARAM wParam, LPARAM lParam) {
    MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.hwnd = hWnd;
    msg.message = Msg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    return AppendMessageLocked(lpQueue, msg);
}

void ForgetWindowLocked(THREAD_QUEUE *lpQueue, HWND hWnd) {
    DWORD nKept = 0;
    for (DWORD i = 0; i < lpQueue->nMessages; i++) {
        if (lpQueue->lpMessages[i].hwnd != hWnd) {
            lpQueue->lpMessages[nKept++] = lpQueue->lpMessages[i];
        }
    }
    lpQueue->nMessages = nKept;
    for (QUEUE_TIMER **lplpLink = &lpQueue->lpTimers; *lplpLink != NULL;) {
        QUEUE_TIMER *lpTimer = *lplpLink;
        if (lpTimer->hWnd == hWnd) {
            *lplpLink = lpTimer->lpNext;
            lpQueue->nTimers--;
            free(lpTimer);
        } else {
            lplpLink = &lpTimer->lpNext;
        }
    }
    SENT_MESSAGE *lpLast = NULL;
    for (SENT_MESSAGE **lplpLink = &lpQueue->lpSentFirst; *lplpLink != NULL;) {
        SENT_MESSAGE *lpSent = *lplpLink;
        if (lpSent->hWnd == hWnd) {
            *lplpLink = lpSent->lpNext;
            CompleteSentLocked(lpSent, 0, FALSE);
        } else {
            lpLast = lpSent;
            lplpLink = &lpSent->lpNext;
        }
    }
    lpQueue->lpSentLast = lpLast;
    UpdateSignalLocked(lpQueue);
}

LRESULT CallProcedure(WNDPROC lpfnWndProc, HWND hWnd, UINT uMsg, WPARAM wParam,
                      LPARAM lParam) {
    if (lpfnWndProc == NULL) {
        return 0;
    }
    return lpfnWndProc(hWnd, uMsg, wParam, lParam);
}

// Delivers the oldest message sent to this thread by another one: calls the
// window procedure without the lock and hands the result to the waiting
// sender. Under the lock, which it gives up for the call.
static void DeliverSentLocked(THREAD_QUEUE *lpQueue) {
    SENT_MESSAGE *lpSent = lpQueue->lpSentFirst;
    lpQueue->lpSentFirst = lpSent->lpNext;
    if (lpQueue->lpSentFirst == NULL) {
        lpQueue->lpSentLast = NULL;
    }
    UpdateSignalLocked(lpQueue);
    WINDOW *lpWindow = FindWindowLocked(lpSent->hWnd);
    if (lpWindow == NULL) {
        CompleteSentLocked(lpSent, 0, FALSE);
        return;
    }
    WNDPROC lpfnWndProc = lpWindow->lpfnWndProc;
    pthread_mutex_unlock(&g_UserLock);
    LRESULT lResult = CallProcedure(lpfnWndProc, lpSent->hWnd, lpSent->uMsg,
                                    lpSent->wParam, lpSent->lParam);
    pthread_mutex_lock(&g_UserLock);
    CompleteSentLocked(lpSent, lResult, TRUE);
}

static void DeliverAllSentLocked(THREAD_QUEUE *lpQueue) {
    while (lpQueue->lpSentFirst != NULL) {
        DeliverSentLocked(lpQueue);
    }
}

static BOOL MatchesFilter(HWND hWndMsg, UINT uMessage, HWND hWnd,
                          UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (hWnd == THREAD_MESSAGES_ONLY && hWndMsg != NULL) {
        return FALSE;
    }
    if (hWnd != NULL && hWnd != THREAD_MESSAGES_ONLY && hWndMsg != hWnd) {
        return FALSE;
    }
    if (wMsgFilterMin == 0 && wMsgFilterMax == 0) {
        return TRUE;
    }
    return uMessage >= wMsgFilterMin && uMessage <= wMsgFilterMax;
}

// The error a window filter gets, or 0 when it can be met: any message,
// thread messages only, or a live window of the calling thread. Under the
// lock.
static DWORD CheckWindowFilterLocked(HWND hWnd) {
    if (hWnd == NULL || hWnd == THREAD_MESSAGES_ONLY) {
        return 0;
    }
    WINDOW *lpWindow = FindWindowLocked(hWnd);
    if (lpWindow == NULL) {
        return ERROR_INVALID_WINDOW_HANDLE;
    }
    if (lpWindow->dwThreadId != GetCurrentThreadId()) {
        return ERROR_WINDOW_OF_OTHER_THREAD;
    }
    return 0;
}

// Takes a due timer that passes the filter as a WM_TIMER message; when
// removing, its next interval starts now. Under the lock.
static BOOL TakeTimerLocked(THREAD_QUEUE *lpQueue, LPMSG lpMsg, HWND hWnd,
                            UINT wMsgFilterMin, UINT wMsgFilterMax,
                            BOOL bRemove) {
    uint64_t qwNow = MonotonicMilliseconds();
    for (QUEUE_TIMER *lpTimer = lpQueue->lpTimers; lpTimer != NULL;
         lpTimer = lpTimer->lpNext) {
        if (lpTimer->qwDue > qwNow ||
            !MatchesFilter(lpTimer->hWnd, WM_TIMER, hWnd, wMsgFilterMin,
                           wMsgFilterMax)) {
            continue;
        }
        memset(lpMsg, 0, sizeof(*lpMsg));
        lpMsg->hwnd = lpTimer->hWnd;
        lpMsg->message = WM_TIMER;
        lpMsg->wParam = lpTimer->uId;
        lpMsg->lParam = reinterpret_cast<LPARAM>(lpTimer->lpfnTimer);
        lpMsg->time = GetTickCount();
        if (bRemove) {
            lpTimer->qwDue = qwNow + lpTimer->uElapse;
            UpdateSignalLocked(lpQueue);
        }
        return TRUE;
    }
    return FALSE;
}

// Takes the first posted message that passes the filter, else the pending
// quit, else a due timer, and removes it when asked. Under the lock.
static BOOL TakeMessageLocked(THREAD_QUEUE *lpQueue, LPMSG lpMsg, HWND hWnd,
                              UINT wMsgFilterMin, UINT wMsgFilterMax,
                              BOOL bRemove) {
    for (DWORD i = 0; i < lpQueue->nMessages; i++) {
        const MSG &msg = lpQueue->lpMessages[i];
        if (!MatchesFilter(msg.hwnd, msg.message, hWnd, wMsgFilterMin,
                           wMsgFilterMax)) {
            continue;
        }
        *lpMsg = msg;
        if (bRemove) {
            memmove(&lpQueue->lpMessages[i], &lpQueue->lpMessages[i + 1],
                    (lpQueue->nMessages - i - 1) * sizeof(MSG));
            lpQueue->nMessages--;
            UpdateSignalLocked(lpQueue);
        }
        return TRUE;
    }
    if (lpQueue->bQuit &&
        MatchesFilter(NULL, WM_QUIT, hWnd, wMsgFilterMin, wMsgFilterMax)) {
        memset(lpMsg, 0, sizeof(*lpMsg));
        lpMsg->message = WM_QUIT;
        lpMsg->wParam = static_cast<WPARAM>(lpQueue->nExitCode);
        lpMsg->time = GetTickCount();
        if (bRemove) {
            lpQueue->bQuit = FALSE;
            UpdateSignalLocked(lpQueue);
        }
        return TRUE;
    }
    return TakeTimerLocked(lpQueue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax,
                           bRemove);
}

// Due time of the queue's earliest timer that passes the filter, 0 when
// there is none. Under the lock.
static uint64_t NextFilteredTimerLocked(const THREAD_QUEUE *lpQueue, HWND hWnd,
                                        UINT wMsgFilterMin,
                                        UINT wMsgFilterMax) {
    uint64_t qwWake = 0;
    for (const QUEUE_TIMER *lpTimer = lpQueue->lpTimers; lpTimer != NULL;
         lpTimer = lpTimer->lpNext) {
        if (MatchesFilter(lpTimer->hWnd, WM_TIMER, hWnd, wMsgFilterMin,
                          wMsgFilterMax) &&
            (qwWake == 0 || lpTimer->qwDue < qwWake)) {
            qwWake = lpTimer->qwDue;
        }
    }
    return qwWake;
}

// Waits for the queue's thread to be woken - by an arrival or by an event
// of the socket set - at most until the next timer that passes the filter
// is due. Under the lock, which it gives up while it waits. Without
// descriptors it waits on the condition, and looks at the sockets every
// SOCKET_FALLBACK_MS while a socket pump is installed.
static void WaitForWakeLocked(THREAD_QUEUE *lpQueue, HWND hWnd,
                              UINT wMsgFilterMin, UINT wMsgFilterMax) {
    uint64_t qwWake =
        NextFilteredTimerLocked(lpQueue, hWnd, wMsgFilterMin, wMsgFilterMax);
    if (EnsurePollDescriptorLocked(lpQueue)) {
        int nTimeoutMs = -1;
        if (qwWake != 0) {
            uint64_t qwNow = MonotonicMilliseconds();
            uint64_t qwLeft = qwWake > qwNow ? qwWake - qwNow : 0;
            nTimeoutMs = qwLeft > INT_MAX ? INT_MAX : static_cast<int>(qwLeft);
        }
        struct pollfd aEntries[2];
        memset(aEntries, 0, sizeof(aEntries));
        aEntries[0].fd = lpQueue->nWakeFd;
        aEntries[0].events = POLLIN;
        aEntries[1].fd = lpQueue->nSocketFd;
        aEntries[1].events = POLLIN;
        pthread_mutex_unlock(&g_UserLock);
        poll(aEntries, 2, nTimeoutMs); // an interrupted wait looks again
        pthread_mutex_lock(&g_UserLock);
        return;
    }
    if (__atomic_load_n(&g_pfnSocketPump, __ATOMIC_ACQUIRE) != NULL) {
        uint64_t qwPump = MonotonicMilliseconds() + SOCKET_FALLBACK_MS;
        if (qwWake == 0 || qwPump < qwWake) {
            qwWake = qwPump;
        }
    }
    if (qwWake == 0) {
        pthread_cond_wait(&lpQueue->condWake, &g_UserLock);
        return;
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(qwWake / 1000);
    ts.tv_nsec = static_cast<long>(qwWake % 1000) * 1000000L;
    pthread_cond_timedwait(&lpQueue->condWake, &g_UserLock, &ts);
}

// Runs the socket module's pump when the thread's socket set reports an
// event, or when the thread has no socket set. Without the lock.
static void PumpSockets(THREAD_QUEUE *lpQueue) {
    PLATFORM_SOCKET_PUMP pfnPump =
        __atomic_load_n(&g_pfnSocketPump, __ATOMIC_ACQUIRE);
    if (pfnPump == NULL) {
        return;
    }
    // The set, once made, stays open until the thread ends.
    pthread_mutex_lock(&g_UserLock);
    int nSocketFd = lpQueue->nSocketFd;
    pthread_mutex_unlock(&g_UserLock);
    if (nSocketFd >= 0) {
        struct pollfd entry;
        memset(&entry, 0, sizeof(entry));
        entry.fd = nSocketFd;
        entry.events = POLLIN;
        if (poll(&entry, 1, 0) <= 0) {
            return;
        }
    }
    pfnPump();
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam,
                               LPARAM lParam) {
    // The calling thread always has a queue once it posts to itself.
    if (idThread == GetCurrentThreadId() && GetOwnQueue() == NULL) {
        return FALSE;
    }
    pthread_mutex_lock(&g_UserLock);
    THREAD_QUEUE *lpQueue = FindQueueLocked(idThread);
    BOOL bPosted = FALSE;
    if (lpQueue == NULL) {
        SetLastError(ERROR_INVALID_THREAD_ID);
    } else {
        bPosted = PostToQueueLocked(lpQueue, NULL, Msg, wParam, lParam);
    }
    pthread_mutex_unlock(&g_UserLock);
    return bPosted;
}

// A NULL window posts a thread message to the calling thread; a window gets
// the message in its owner thread's queue.
BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == NULL) {
        return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
    }
    pthread_mutex_lock(&g_UserLock);
    WINDOW *lpWindow = FindWindowLocked(hWnd);
    BOOL bPosted = FALSE;
    if (lpWindow == NULL) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    } else {
        bPosted =
            PostToQueueLocked(lpWindow->lpQueue, hWnd, Msg, wParam, lParam);
    }
    pthread_mutex_unlock(&g_UserLock);
    return bPosted;
}

// Same thread: the procedure is called at once. Another thread: the message
// waits in the owner's queue and the caller waits for its result,
// delivering what other threads send to it meanwhile. 0 with
// ERROR_INVALID_WINDOW_HANDLE when the window is not one, or goes (or its
// thread ends) before the message is delivered.
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    THREAD_QUEUE *lpOwn = GetOwnQueue();
    if (lpOwn == NULL) {
        return 0;
    }
    pthread_mutex_lock(&g_UserLock);
    WINDOW *lpWindow = FindWindowLocked(hWnd);
    if (lpWindow == NULL) {
        pthread_mutex_unlock(&g_UserLock);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpWindow->lpQueue == lpOwn) {
        WNDPROC lpfnWndProc = lpWindow->lpfnWndProc;
        pthread_mutex_unlock(&g_UserLock);
        return CallProcedure(lpfnWndProc, hWnd, Msg, wParam, lParam);
    }
    SENT_MESSAGE sent;
    memset(&sent, 0, sizeof(sent));
    sent.hWnd = hWnd;
    sent.uMsg = Msg;
    sent.wParam = wParam;
    sent.lParam = lParam;
    sent.lpSender = lpOwn;
    THREAD_QUEUE *lpTarget = lpWindow->lpQueue;
    if (lpTarget->lpSentLast == NULL) {
        lpTarget->lpSentFirst = &sent;
    } else {
        lpTarget->lpSentLast->lpNext = &sent;
    }
    lpTarget->lpSentLast = &sent;
    WakeQueueLocked(lpTarget);
    while (!sent.bDone) {
        if (lpOwn->lpSentFirst != NULL) {
            DeliverSentLocked(lpOwn);
        } else {
            pthread_cond_wait(&lpOwn->condWake, &g_UserLock);
        }
    }
    pthread_mutex_unlock(&g_UserLock);
    if (!sent.bDelivered) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    }
    return sent.lResult;
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin,
                         UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (lpMsg == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    THREAD_QUEUE *lpQueue = GetOwnQueue();
    if (lpQueue == NULL) {
        return FALSE;
    }
    PumpSockets(lpQueue);
    pthread_mutex_lock(&g_UserLock);
    DeliverAllSentLocked(lpQueue);
    // Checked after the delivery: a sent message may destroy the window.
    DWORD dwError = CheckWindowFilterLocked(hWnd);
    BOOL bFound = FALSE;
    if (dwError == 0) {
        bFound =
            TakeMessageLocked(lpQueue, lpMsg, hWnd, wMsgFilterMin,
                              wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0);
    }
    pthread_mutex_unlock(&g_UserLock);
    if (dwError != 0) {
        SetLastError(dwError);
    }
    return bFound;
}

// Waits until a message passes the filter; 0 for WM_QUIT, -1 on error
// (also when the filter's window is destroyed during the wait).
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin,
                        UINT wMsgFilterMax) {
    if (lpMsg == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    THREAD_QUEUE *lpQueue = GetOwnQueue();
    if (lpQueue == NULL) {
        return -1;
    }
    DWORD dwError = 0;
    for (;;) {
        PumpSockets(lpQueue);
        pthread_mutex_lock(&g_UserLock);
        ClearWakeLocked(lpQueue);
        DeliverAllSentLocked(lpQueue);
        dwError = CheckWindowFilterLocked(hWnd);
        BOOL bDone = dwError != 0 ||
                     TakeMessageLocked(lpQueue, lpMsg, hWnd, wMsgFilterMin,
                                       wMsgFilterMax, TRUE);
        if (!bDone) {
            WaitForWakeLocked(lpQueue, hWnd, wMsgFilterMin, wMsgFilterMax);
        }
        pthread_mutex_unlock(&g_UserLock);
        if (bDone) {
            break;
        }
    }
    if (dwError != 0) {
        SetLastError(dwError);
        return -1;
    }
    return lpMsg->message != WM_QUIT;
}

void WINAPI PostQuitMessage(int nExitCode) {
    THREAD_QUEUE *lpQueue = GetOwnQueue();
    if (lpQueue == NULL) {
        return;
    }
    pthread_mutex_lock(&g_UserLock);
    lpQueue->bQuit = TRUE;
    lpQueue->nExitCode = nExitCode;
    WakeQueueLocked(lpQueue);
    pthread_mutex_unlock(&g_UserLock);
}

// No keyboard input exists here, so there is nothing to translate.
BOOL WINAPI TranslateMessage(const MSG *lpMsg) {
    (void)lpMsg;
    return FALSE;
}

// A window message goes to its window's procedure; a WM_TIMER message that
// carries a callback goes to the callback instead. Thread messages have no
// procedure to go to.
LRESULT WINAPI DispatchMessageA(const MSG *lpMsg) {
    if (lpMsg == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        TIMERPROC lpfnTimer = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        lpfnTimer(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
        return 0;
    }
    if (lpMsg->hwnd == NULL) {
        return 0;
    }
    pthread_mutex_lock(&g_UserLock);
    WINDOW *lpWindow = FindWindowLocked(lpMsg->hwnd);
    WNDPROC lpfnWndProc = lpWindow != NULL ? lpWindow->lpfnWndProc : NULL;
    pthread_mutex_unlock(&g_UserLock);
    if (lpWindow == NULL) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CallProcedure(lpfnWndProc, lpMsg->hwnd, lpMsg->message,
                         lpMsg->wParam, lpMsg->lParam);
}

// The timer a window (or, with NULL, the calling thread) has under an id.
static QUEUE_TIMER *FindTimerLocked(THREAD_QUEUE *lpQueue, HWND hWnd,
                                    UINT_PTR uId) {
    for (QUEUE_TIMER *lpTimer = lpQueue->lpTimers; lpTimer != NULL;
         lpTimer = lpTimer->lpNext) {
        if (lpTimer->hWnd == hWnd && lpTimer->uId == uId) {
            return lpTimer;
        }
    }
    return NULL;
}

// A new id for a thread timer: nonzero and not in use by the thread.
static UINT_PTR NewThreadTimerIdLocked(THREAD_QUEUE *lpQueue) {
    for (;;) {
        if (++g_uNextThreadTimer == 0) {
            g_uNextThreadTimer = 1;
        }
        if (FindTimerLocked(lpQueue, NULL, g_uNextThreadTimer) == NULL) {
            return g_uNextThreadTimer;
        }
    }
}

// A window timer belongs to its window (which must be the caller's) and
// keeps the id given; setting it again restarts it. A thread timer (NULL
// window) gets a new id unless the id given names one of the thread's
// timers, which is then restarted.
UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse,
                         TIMERPROC lpTimerFunc) {
    THREAD_QUEUE *lpQueue = GetOwnQueue();
    if (lpQueue == NULL) {
        return 0;
    }
    if (uElapse < USER_TIMER_MINIMUM) {
        uElapse = USER_TIMER_MINIMUM;
    } else if (uElapse > USER_TIMER_MAXIMUM) {
        uElapse = USER_TIMER_MAXIMUM;
    }
    pthread_mutex_lock(&g_UserLock);
    DWORD dwError = 0;
    if (hWnd != NULL) {
        WINDOW *lpWindow = FindWindowLocked(hWnd);
        if (lpWindow == NULL) {
            dwError = ERROR_INVALID_WINDOW_HANDLE;
        } else if (lpWindow->lpQueue != lpQueue) {
            dwError = ERROR_ACCESS_DENIED;
        }
    }
    QUEUE_TIMER *lpTimer = NULL;
    if (dwError == 0) {
        lpTimer = FindTimerLocked(lpQueue, hWnd, nIDEvent);
        if (lpTimer == NULL && lpQueue->nTimers >= QUEUE_TIMER_LIMIT) {
            dwError = ERROR_NOT_ENOUGH_QUOTA;
        } else if (lpTimer == NULL) {
            lpTimer =
                static_cast<QUEUE_TIMER *>(calloc(1, sizeof(QUEUE_TIMER)));
            if (lpTimer == NULL) {
                dwError = ERROR_NOT_ENOUGH_MEMORY;
            } else {
                lpTimer->hWnd = hWnd;
                lpTimer->uId =
                    hWnd != NULL ? nIDEvent : NewThreadTimerIdLocked(lpQueue);
                lpTimer->lpNext = lpQueue->lpTimers;
                lpQueue->lpTimers = lpTimer;
                lpQueue->nTimers++;
            }
        }
    }
    UINT_PTR uId = 0;
    if (lpTimer != NULL) {
        lpTimer->uElapse = uElapse;
        lpTimer->lpfnTimer = lpTimerFunc;
        lpTimer->qwDue = MonotonicMilliseconds() + uElapse;
        uId = lpTimer->uId;
        WakeQueueLocked(lpQueue);
    }
    pthread_mutex_unlock(&g_UserLock);
    if (dwError != 0) {
        SetLastError(dwError);
        return 0;
    }
    // A window timer with id 0 still reports success with a nonzero value.
    return uId != 0 ? uId : 1;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    THREAD_QUEUE *lpQueue = GetOwnQueue();
    if (lpQueue == NULL) {
        return FALSE;
    }
    pthread_mutex_lock(&g_UserLock);
    DWORD dwError = 0;
    if (hWnd != NULL) {
        WINDOW *lpWindow = FindWindowLocked(hWnd);
        if (lpWindow == NULL) {
            dwError = ERROR_INVALID_WINDOW_HANDLE;
        } else if (lpWindow->lpQueue != lpQueue) {
            dwError = ERROR_ACCESS_DENIED;
        }
    }
    if (dwError == 0) {
        QUEUE_TIMER **lplpLink = &lpQueue->lpTimers;
        while (*lplpLink != NULL &&
               ((*lplpLink)->hWnd != hWnd || (*lplpLink)->uId != uIDEvent)) {
            lplpLink = &(*lplpLink)->lpNext;
        }
        if (*lplpLink == NULL) {
            dwError = ERROR_INVALID_PARAMETER;
        } else {
            QUEUE_TIMER *lpTimer = *lplpLink;
            *lplpLink = lpTimer->lpNext;
            lpQueue->nTimers--;
            free(lpTimer);
            UpdateSignalLocked(lpQueue);
        }
    }
    pthread_mutex_unlock(&g_UserLock);
    if (dwError != 0) {
        SetLastError(dwError);
        return FALSE;
    }
    return TRUE;
}

int PlatformQueueEventFd(void) {
    THREAD_QUEUE *lpQueue = GetOwnQueue();
    if (lpQueue == NULL) {
        return -1;
    }
    pthread_mutex_lock(&g_UserLock);
    EnsurePollDescriptorLocked(lpQueue);
    int nPollFd = lpQueue->nPollFd;
    pthread_mutex_unlock(&g_UserLock);
    return nPollFd;
}

int WINAPI GetMessageQueueDescriptor(void) {
    return PlatformQueueEventFd();
}

struct WATCH_MAPPING {
    int nWatch;
    uint32_t nEpoll;
};

static const WATCH_MAPPING kWatchMap[] = {
    {PLATFORM_WATCH_READ, EPOLLIN},
    {PLATFORM_WATCH_WRITE, EPOLLOUT},
    {PLATFORM_WATCH_PEER_CLOSED, EPOLLRDHUP},
};

// Adds, changes or removes one descriptor of a socket set.
static BOOL ChangeSocketSet(int nSocketFd, int fd, int nEvents) {
    if (nEvents == 0) {
        return epoll_ctl(nSocketFd, EPOLL_CTL_DEL, fd, NULL) == 0 ||
               errno == ENOENT;
    }
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    for (const WATCH_MAPPING &mapping : kWatchMap) {
        if (nEvents & mapping.nWatch) {
            ev.events |= mapping.nEpoll;
        }
    }
    ev.data.fd = fd;
    if (epoll_ctl(nSocketFd, EPOLL_CTL_MOD, fd, &ev) == 0) {
        return TRUE;
    }
    return errno == ENOENT && epoll_ctl(nSocketFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

BOOL PlatformQueueWatchSocket(DWORD dwThreadId, int fd, int nEvents) {
    pthread_mutex_lock(&g_UserLock);
    THREAD_QUEUE *lpQueue = FindQueueLocked(dwThreadId);
    BOOL bDone = FALSE;
    if (lpQueue != NULL &&
        (nEvents == 0 || EnsurePollDescriptorLocked(lpQueue))) {
        bDone = lpQueue->nSocketFd < 0 ||
                ChangeSocketSet(lpQueue->nSocketFd, fd, nEvents);
    }
    pthread_mutex_unlock(&g_UserLock);
    return bDone;
}

void PlatformQueueSetSocketPump(PLATFORM_SOCKET_PUMP pfnPump) {
    __atomic_store_n(&g_pfnSocketPump, pfnPump, __ATOMIC_RELEASE);
}
