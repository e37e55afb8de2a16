// queue.cpp - the thread message queues of the platform layer:
// PostThreadMessageA, PostMessageA, PeekMessageA, GetMessageA,
// PostQuitMessage, TranslateMessage and DispatchMessageA.
//
// As on Windows, a thread gets its queue the first time it calls one of
// these functions; another thread can post to it from then on. The queue
// goes away when its thread ends. Posted messages are kept in order; a quit
// request is a flag that is reported as WM_QUIT once the queue holds no
// other message the caller asks for.
//
// Windows are not part of this file yet: a message can only be posted to a
// thread (PostMessageA with no window posts to the calling thread), and a
// window filter other than NULL and -1 names no window.
#include <smtpwin.h>
#include <windows.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

// Posted messages one queue holds before posting fails with
// ERROR_NOT_ENOUGH_QUOTA: the Windows default limit.
#define QUEUE_MESSAGE_LIMIT 10000

// First size of a queue's message array; it doubles up to the limit.
#define QUEUE_INITIAL_SIZE 16

// The window filter that asks for thread messages only.
#define THREAD_MESSAGES_ONLY reinterpret_cast<HWND>(static_cast<intptr_t>(-1))

struct THREAD_QUEUE {
    DWORD dwThreadId;
    MSG *lpMessages;
    DWORD nMessages;
    DWORD nCapacity;
    BOOL bQuit;
    int nExitCode;
    pthread_cond_t condPosted;
    THREAD_QUEUE *lpNext;
};

// Releases the thread's queue when the thread ends; the one object with a
// destructor in the layer, because thread exit is the only place to do it.
struct QUEUE_OWNER {
    THREAD_QUEUE *lpQueue;
    ~QUEUE_OWNER();
};

// One lock guards the list of queues and every queue's contents.
static pthread_mutex_t g_QueueLock = PTHREAD_MUTEX_INITIALIZER;
static THREAD_QUEUE *g_lpQueues;
static thread_local QUEUE_OWNER t_QueueOwner;

QUEUE_OWNER::~QUEUE_OWNER() {
    if (lpQueue == NULL) {
        return;
    }
    pthread_mutex_lock(&g_QueueLock);
    for (THREAD_QUEUE **lplpLink = &g_lpQueues; *lplpLink != NULL;
         lplpLink = &(*lplpLink)->lpNext) {
        if (*lplpLink == lpQueue) {
            *lplpLink = lpQueue->lpNext;
            break;
        }
    }
    pthread_mutex_unlock(&g_QueueLock);
    pthread_cond_destroy(&lpQueue->condPosted);
    free(lpQueue->lpMessages);
    free(lpQueue);
    lpQueue = NULL;
}

// The calling thread's queue, made on first use; NULL (last error set) when
// there is no memory for it.
static THREAD_QUEUE *GetOwnQueue(void) {
    if (t_QueueOwner.lpQueue != NULL) {
        return t_QueueOwner.lpQueue;
    }
    THREAD_QUEUE *lpQueue =
        static_cast<THREAD_QUEUE *>(calloc(1, sizeof(THREAD_QUEUE)));
    if (lpQueue == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    lpQueue->dwThreadId = GetCurrentThreadId();
    pthread_cond_init(&lpQueue->condPosted, NULL);
    pthread_mutex_lock(&g_QueueLock);
    lpQueue->lpNext = g_lpQueues;
    g_lpQueues = lpQueue;
    pthread_mutex_unlock(&g_QueueLock);
    t_QueueOwner.lpQueue = lpQueue;
    return lpQueue;
}

// The queue of another thread; under the lock.
static THREAD_QUEUE *FindQueueLocked(DWORD dwThreadId) {
    for (THREAD_QUEUE *lpQueue = g_lpQueues; lpQueue != NULL;
         lpQueue = lpQueue->lpNext) {
        if (lpQueue->dwThreadId == dwThreadId) {
            return lpQueue;
        }
    }
    return NULL;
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
    return TRUE;
}

// Window filters that can be met: any message, or thread messages only.
// The window module will add its windows here.
static BOOL IsWindowFilterValid(HWND hWnd) {
    return hWnd == NULL || hWnd == THREAD_MESSAGES_ONLY;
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

// Takes the first message that passes the filter (or the pending quit), and
// removes it when asked. Under the lock.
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
        }
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam,
                               LPARAM lParam) {
    // The calling thread always has a queue once it posts to itself.
    if (idThread == GetCurrentThreadId() && GetOwnQueue() == NULL) {
        return FALSE;
    }
    MSG msg;
    memset(&msg, 0, sizeof(msg));
    msg.message = Msg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    pthread_mutex_lock(&g_QueueLock);
    THREAD_QUEUE *lpQueue = FindQueueLocked(idThread);
    BOOL bPosted = FALSE;
    if (lpQueue == NULL) {
        SetLastError(ERROR_INVALID_THREAD_ID);
    } else if (AppendMessageLocked(lpQueue, msg)) {
        pthread_cond_signal(&lpQueue->condPosted);
        bPosted = TRUE;
    }
    pthread_mutex_unlock(&g_QueueLock);
    return bPosted;
}

BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == NULL) {
        return PostThreadMessageA(GetCurrentThreadId(), Msg, wParam, lParam);
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin,
                         UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (lpMsg == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindowFilterValid(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    THREAD_QUEUE *lpQueue = GetOwnQueue();
    if (lpQueue == NULL) {
        return FALSE;
    }
    pthread_mutex_lock(&g_QueueLock);
    BOOL bFound =
        TakeMessageLocked(lpQueue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax,
                          (wRemoveMsg & PM_REMOVE) != 0);
    pthread_mutex_unlock(&g_QueueLock);
    return bFound;
}

// Waits until a message passes the filter; 0 for WM_QUIT, -1 on error.
BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin,
                        UINT wMsgFilterMax) {
    if (lpMsg == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!IsWindowFilterValid(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    THREAD_QUEUE *lpQueue = GetOwnQueue();
    if (lpQueue == NULL) {
        return -1;
    }
    pthread_mutex_lock(&g_QueueLock);
    while (!TakeMessageLocked(lpQueue, lpMsg, hWnd, wMsgFilterMin,
                              wMsgFilterMax, TRUE)) {
        pthread_cond_wait(&lpQueue->condPosted, &g_QueueLock);
    }
    pthread_mutex_unlock(&g_QueueLock);
    return lpMsg->message != WM_QUIT;
}

void WINAPI PostQuitMessage(int nExitCode) {
    THREAD_QUEUE *lpQueue = GetOwnQueue();
    if (lpQueue == NULL) {
        return;
    }
    pthread_mutex_lock(&g_QueueLock);
    lpQueue->bQuit = TRUE;
    lpQueue->nExitCode = nExitCode;
    pthread_cond_signal(&lpQueue->condPosted);
    pthread_mutex_unlock(&g_QueueLock);
}

// No keyboard input exists here, so there is nothing to translate.
BOOL WINAPI TranslateMessage(const MSG *lpMsg) {
    (void)lpMsg;
    return FALSE;
}

// Thread messages have no window procedure to go to.
LRESULT WINAPI DispatchMessageA(const MSG *lpMsg) {
    (void)lpMsg;
    return 0;
}
