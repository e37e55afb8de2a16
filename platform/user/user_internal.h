// user_internal.h - what the window table (window.cpp) and the thread
// queues (queue.cpp) share: the one lock over both, the window record that
// the queues read, and the calls each side makes into the other.
#ifndef SMTPCLIENT_PLATFORM_USER_INTERNAL_H
#define SMTPCLIENT_PLATFORM_USER_INTERNAL_H

#include <smtpwin.h>
#include <windows.h>

#include <pthread.h>

struct THREAD_QUEUE;
struct WINDOW_CLASS;

// One window. The record lives from CreateWindowExA until the window is
// freed at the end of DestroyWindow (or when its thread ends); nobody keeps
// a pointer to it outside the lock, so a window procedure may destroy its
// own window at any time.
struct WINDOW {
    HWND hWnd;
    DWORD dwThreadId;
    THREAD_QUEUE *lpQueue; // the owner thread's queue; outlives the window
    WINDOW_CLASS *lpClass;
    WNDPROC lpfnWndProc;
    HWND hWndParent; // NULL for top-level and message-only windows
    HINSTANCE hInstance;
    LONG_PTR nId;
    LONG_PTR lUserData;
    DWORD dwStyle;
    DWORD dwExStyle;
    int x, y, cx, cy;
    BOOL bDestroying; // DestroyWindow has begun; the handle is still valid
    int cbExtra;
    BYTE abExtra[1]; // cbExtra bytes of extra window memory follow
};

// Guards the window and class tables and every thread queue. Window
// procedures, timer callbacks and anything else of the application are
// always called without it.
extern pthread_mutex_t g_UserLock;

// queue.cpp -----------------------------------------------------------------

// The calling thread's queue, made on first use; NULL (last error set) when
// there is no memory for it. Takes the lock itself: call it without.
THREAD_QUEUE *GetOwnQueue(void);

// Drops what a queue holds for a window that is being freed: its posted
// messages and its timers; messages sent to it that wait for delivery are
// completed with 0. Under the lock.
void ForgetWindowLocked(THREAD_QUEUE *lpQueue, HWND hWnd);

// Calls a window procedure the way every path here does: a NULL procedure
// handles nothing and returns 0.
LRESULT CallProcedure(WNDPROC lpfnWndProc, HWND hWnd, UINT uMsg, WPARAM wParam,
                      LPARAM lParam);

// window.cpp ----------------------------------------------------------------

// The live window a handle names, or NULL for a handle that is not one now
// (never was, or was destroyed). Under the lock.
WINDOW *FindWindowLocked(HWND hWnd);

// Frees every window of a queue whose thread has ended, without calling
// their procedures (there is no thread left to run them). Under the lock.
void ReleaseQueueWindowsLocked(THREAD_QUEUE *lpQueue);

#endif
