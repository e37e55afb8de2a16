// window.cpp - window classes and windows of the platform layer:
// RegisterClassA/ExA, UnregisterClassA, CreateWindowExA, DestroyWindow,
// DefWindowProcA, CallWindowProcA, IsWindow, GetWindowThreadProcessId and
// the window values of Get/SetWindowLongPtrA and Get/SetWindowLongA.
//
// A window here has a procedure, an owner thread and the values Windows
// keeps with it (user data, id, instance, styles, geometry, extra memory);
// nothing is drawn. Messages reach it through the owner thread's queue
// (queue.cpp) or, from its own thread, by a direct call.
//
// Window handles are small values, never pointers: the slot index in the
// window table (1 to WINDOW_LIMIT) in the low 16 bits and the slot's
// generation (1 to 0x7FFF) above them. A slot's generation moves on each
// time its window is freed, and the slots are taken in turn rather than
// lowest first, so a stale handle names nothing until its slot has been
// reused 0x7FFF times.
#include "user_internal.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Windows one process has at a time: the Windows default quota of user
// objects per process.
#define WINDOW_LIMIT 10000

// Generations of a slot, the 15 bits above the index, so handles stay
// positive 32-bit values.
#define WINDOW_GENERATION_LIMIT 0x7FFF

// Registered classes: one per atom from 0xC000 to 0xFFFF, the range in
// which Windows numbers registered classes.
#define CLASS_ATOM_BASE 0xC000
#define CLASS_LIMIT 0x4000

// Longest class name with its terminator: the limit of Windows atom names.
#define CLASS_NAME_SIZE 256

// Extra window memory a class may ask for; far above what classes use,
// and it keeps a wrong value from making every window huge.
#define WINDOW_EXTRA_LIMIT 1024

struct WINDOW_CLASS {
    ATOM atom;
    BOOL bSystem; // one of the classes every process has; never removed
    UINT style;
    WNDPROC lpfnWndProc;
    int cbWndExtra;
    HINSTANCE hInstance;
    DWORD nWindows;
    char szName[CLASS_NAME_SIZE];
};

struct WINDOW_SLOT {
    WINDOW *lpWindow;
    WORD wGeneration; // 0 until first used, then 1..WINDOW_GENERATION_LIMIT
};

static WINDOW_CLASS *g_lpClasses[CLASS_LIMIT];
static BOOL g_bSystemClasses;
// Slot 0 is never used, so no handle is 0.
static WINDOW_SLOT g_Slots[WINDOW_LIMIT + 1];
// Where the search for a free slot starts: just after the last one taken.
static DWORD g_nNextSlot = 1;
// Windows that have a parent; while there are none, destroying a window
// need not look for children.
static DWORD g_nChildWindows;

// ---------------------------------------------------------------------------
// Window table
// ---------------------------------------------------------------------------

WINDOW *FindWindowLocked(HWND hWnd) {
    uintptr_t uValue = reinterpret_cast<uintptr_t>(hWnd);
    if (uValue > 0x7FFFFFFFu) {
        return NULL;
    }
    DWORD nIndex = static_cast<DWORD>(uValue & 0xFFFF);
    DWORD wGeneration = static_cast<DWORD>(uValue >> 16);
    if (nIndex == 0 || nIndex > WINDOW_LIMIT || wGeneration == 0) {
        return NULL;
    }
    const WINDOW_SLOT &slot = g_Slots[nIndex];
    if (slot.lpWindow == NULL || slot.wGeneration != wGeneration) {
        return NULL;
    }
    return slot.lpWindow;
}

// Puts a window into a free slot and gives it its handle; FALSE when all
// slots are in use. Under the lock.
static BOOL AddWindowLocked(WINDOW *lpWindow) {
    for (DWORD nTried = 0; nTried < WINDOW_LIMIT; nTried++) {
        DWORD nIndex = g_nNextSlot;
        g_nNextSlot = nIndex == WINDOW_LIMIT ? 1 : nIndex + 1;
        WINDOW_SLOT &slot = g_Slots[nIndex];
        if (slot.lpWindow != NULL) {
            continue;
        }
        if (slot.wGeneration == 0) {
            slot.wGeneration = 1;
        }
        slot.lpWindow = lpWindow;
        uintptr_t uValue =
            (static_cast<uintptr_t>(slot.wGeneration) << 16) | nIndex;
        lpWindow->hWnd = reinterpret_cast<HWND>(uValue);
        return TRUE;
    }
    return FALSE;
}

// Frees a window: its handle stops naming it, its class loses a window, and
// what its queue holds for it goes. Under the lock.
static void FreeWindowLocked(WINDOW *lpWindow) {
    DWORD nIndex = static_cast<DWORD>(
        reinterpret_cast<uintptr_t>(lpWindow->hWnd) & 0xFFFF);
    WINDOW_SLOT &slot = g_Slots[nIndex];
    slot.lpWindow = NULL;
    slot.wGeneration = slot.wGeneration == WINDOW_GENERATION_LIMIT
                           ? 1
                           : static_cast<WORD>(slot.wGeneration + 1);
    lpWindow->lpClass->nWindows--;
    if (lpWindow->hWndParent != NULL) {
        g_nChildWindows--;
    }
    ForgetWindowLocked(lpWindow->lpQueue, lpWindow->hWnd);
    free(lpWindow);
}

void ReleaseQueueWindowsLocked(THREAD_QUEUE *lpQueue) {
    for (DWORD nIndex = 1; nIndex <= WINDOW_LIMIT; nIndex++) {
        WINDOW *lpWindow = g_Slots[nIndex].lpWindow;
        if (lpWindow != NULL && lpWindow->lpQueue == lpQueue) {
            FreeWindowLocked(lpWindow);
        }
    }
}

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------

// A class name given as an atom (MAKEINTATOM) rather than as a string.
static BOOL IsAtomName(LPCSTR lpszName) {
    return reinterpret_cast<uintptr_t>(lpszName) <= 0xFFFF;
}

// Adds a class to the table; 0 with the last error set when the table is
// full or there is no memory. Under the lock.
static ATOM AddClassLocked(const WNDCLASSEXA *lpWndClass, BOOL bSystem) {
    for (DWORD nIndex = 0; nIndex < CLASS_LIMIT; nIndex++) {
        if (g_lpClasses[nIndex] != NULL) {
            continue;
        }
        WINDOW_CLASS *lpClass =
            static_cast<WINDOW_CLASS *>(calloc(1, sizeof(WINDOW_CLASS)));
        if (lpClass == NULL) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        lpClass->atom = static_cast<ATOM>(CLASS_ATOM_BASE + nIndex);
        lpClass->bSystem = bSystem;
        lpClass->style = lpWndClass->style;
        lpClass->lpfnWndProc = lpWndClass->lpfnWndProc;
        lpClass->cbWndExtra = lpWndClass->cbWndExtra;
        lpClass->hInstance = lpWndClass->hInstance;
        strcpy(lpClass->szName, lpWndClass->lpszClassName); // length checked
        g_lpClasses[nIndex] = lpClass;
        return lpClass->atom;
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
}

// The classes every process has: "Message" (the class of message-only
// windows) and "STATIC", both with the default procedure; applications use
// them for hidden windows that only receive messages. Under the lock.
static void AddSystemClassesLocked(void) {
    if (g_bSystemClasses) {
        return;
    }
    g_bSystemClasses = TRUE;
    static const char *const alpszNames[] = {"Message", "STATIC"};
    for (const char *lpszName : alpszNames) {
        WNDCLASSEXA wc;
        memset(&wc, 0, sizeof(wc));
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = lpszName;
        AddClassLocked(&wc, TRUE);
    }
}

// The class a name or atom names; class names compare without case, as on
// Windows. Under the lock.
static WINDOW_CLASS *FindClassLocked(LPCSTR lpszName) {
    AddSystemClassesLocked();
    if (IsAtomName(lpszName)) {
        uintptr_t uAtom = reinterpret_cast<uintptr_t>(lpszName);
        if (uAtom < CLASS_ATOM_BASE) {
            return NULL;
        }
        return g_lpClasses[uAtom - CLASS_ATOM_BASE];
    }
    for (DWORD nIndex = 0; nIndex < CLASS_LIMIT; nIndex++) {
        WINDOW_CLASS *lpClass = g_lpClasses[nIndex];
        if (lpClass != NULL && strcasecmp(lpClass->szName, lpszName) == 0) {
            return lpClass;
        }
    }
    return NULL;
}

// Classes are process-wide and named by name alone; the instance is kept
// but does not separate classes.
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA *lpWndClass) {
    if (lpWndClass == NULL || lpWndClass->cbSize != sizeof(WNDCLASSEXA) ||
        lpWndClass->lpfnWndProc == NULL || lpWndClass->cbWndExtra < 0 ||
        lpWndClass->cbWndExtra > WINDOW_EXTRA_LIMIT ||
        lpWndClass->cbClsExtra < 0 || IsAtomName(lpWndClass->lpszClassName) ||
        lpWndClass->lpszClassName[0] == '\0' ||
        strlen(lpWndClass->lpszClassName) >= CLASS_NAME_SIZE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    pthread_mutex_lock(&g_UserLock);
    ATOM atom = 0;
    if (FindClassLocked(lpWndClass->lpszClassName) != NULL) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    } else {
        atom = AddClassLocked(lpWndClass, FALSE);
    }
    pthread_mutex_unlock(&g_UserLock);
    return atom;
}

ATOM WINAPI RegisterClassA(const WNDCLASSA *lpWndClass) {
    if (lpWndClass == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.style = lpWndClass->style;
    wc.lpfnWndProc = lpWndClass->lpfnWndProc;
    wc.cbClsExtra = lpWndClass->cbClsExtra;
    wc.cbWndExtra = lpWndClass->cbWndExtra;
    wc.hInstance = lpWndClass->hInstance;
    wc.hIcon = lpWndClass->hIcon;
    wc.hCursor = lpWndClass->hCursor;
    wc.hbrBackground = lpWndClass->hbrBackground;
    wc.lpszMenuName = lpWndClass->lpszMenuName;
    wc.lpszClassName = lpWndClass->lpszClassName;
    return RegisterClassExA(&wc);
}

BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
    (void)hInstance;
    if (lpClassName == NULL) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    pthread_mutex_lock(&g_UserLock);
    WINDOW_CLASS *lpClass = FindClassLocked(lpClassName);
    DWORD dwError = 0;
    if (lpClass == NULL || lpClass->bSystem) {
        dwError = ERROR_CLASS_DOES_NOT_EXIST;
    } else if (lpClass->nWindows != 0) {
        dwError = ERROR_CLASS_HAS_WINDOWS;
    } else {
        g_lpClasses[lpClass->atom - CLASS_ATOM_BASE] = NULL;
        free(lpClass);
    }
    pthread_mutex_unlock(&g_UserLock);
    if (dwError != 0) {
        SetLastError(dwError);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Creating and destroying windows
// ---------------------------------------------------------------------------

// The last part of a window's life: WM_NCDESTROY, then the handle goes.
static void FinishWindow(HWND hWnd) {
    SendMessageA(hWnd, WM_NCDESTROY, 0, 0);
    pthread_mutex_lock(&g_UserLock);
    WINDOW *lpWindow = FindWindowLocked(hWnd);
    if (lpWindow != NULL) {
        FreeWindowLocked(lpWindow);
    }
    pthread_mutex_unlock(&g_UserLock);
}

// The window is made and gets WM_NCCREATE and then WM_CREATE, each with the
// creation values in a CREATESTRUCTA. A FALSE answer to WM_NCCREATE ends it
// with WM_NCDESTROY, a -1 answer to WM_CREATE destroys it as DestroyWindow
// does; either way, and when the procedure destroys the window itself, the
// result is NULL.
HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName,
                            LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent,
                            HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
    if (lpClassName == NULL) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return NULL;
    }
    THREAD_QUEUE *lpQueue = GetOwnQueue();
    if (lpQueue == NULL) {
        return NULL;
    }
    HWND hWndOwner = hWndParent == HWND_MESSAGE ? NULL : hWndParent;
    pthread_mutex_lock(&g_UserLock);
    DWORD dwError = 0;
    WINDOW_CLASS *lpClass = FindClassLocked(lpClassName);
    WINDOW *lpWindow = NULL;
    if (lpClass == NULL) {
        dwError = ERROR_CANNOT_FIND_WND_CLASS;
    } else if (hWndOwner != NULL && FindWindowLocked(hWndOwner) == NULL) {
        dwError = ERROR_INVALID_WINDOW_HANDLE;
    } else if (hWndParent == NULL && (dwStyle & WS_CHILD) != 0) {
        dwError = ERROR_TLW_WITH_WSCHILD;
    } else {
        lpWindow = static_cast<WINDOW *>(calloc(
            1, sizeof(WINDOW) + static_cast<size_t>(lpClass->cbWndExtra)));
        if (lpWindow == NULL) {
            dwError = ERROR_NOT_ENOUGH_MEMORY;
        } else if (!AddWindowLocked(lpWindow)) {
            free(lpWindow);
            lpWindow = NULL;
            dwError = ERROR_NO_MORE_USER_HANDLES;
        }
    }
    HWND hWnd = NULL;
    if (lpWindow != NULL) {
        lpWindow->dwThreadId = GetCurrentThreadId();
        lpWindow->lpQueue = lpQueue;
        lpWindow->lpClass = lpClass;
        lpWindow->lpfnWndProc = lpClass->lpfnWndProc;
        lpWindow->hWndParent = hWndOwner;
        lpWindow->hInstance = hInstance;
        lpWindow->nId = reinterpret_cast<LONG_PTR>(hMenu);
        lpWindow->dwStyle = dwStyle;
        lpWindow->dwExStyle = dwExStyle;
        lpWindow->x = X;
        lpWindow->y = Y;
        lpWindow->cx = nWidth;
        lpWindow->cy = nHeight;
        lpWindow->cbExtra = lpClass->cbWndExtra;
        lpClass->nWindows++;
        if (hWndOwner != NULL) {
            g_nChildWindows++;
        }
        hWnd = lpWindow->hWnd;
    }
    pthread_mutex_unlock(&g_UserLock);
    if (hWnd == NULL) {
        SetLastError(dwError);
        return NULL;
    }

    CREATESTRUCTA cs;
    memset(&cs, 0, sizeof(cs));
    cs.lpCreateParams = lpParam;
    cs.hInstance = hInstance;
    cs.hMenu = hMenu;
    cs.hwndParent = hWndParent;
    cs.cy = nHeight;
    cs.cx = nWidth;
    cs.y = Y;
    cs.x = X;
    cs.style = static_cast<LONG>(dwStyle);
    cs.lpszName = lpWindowName;
    cs.lpszClass = lpClassName;
    cs.dwExStyle = dwExStyle;
    if (!SendMessageA(hWnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        FinishWindow(hWnd);
        return NULL;
    }
    if (SendMessageA(hWnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hWnd);
        return NULL;
    }
    return IsWindow(hWnd) ? hWnd : NULL;
}

// A child of a window that is being destroyed and is not yet on its way.
static HWND FindChildToDestroy(HWND hWnd) {
    pthread_mutex_lock(&g_UserLock);
    HWND hWndChild = NULL;
    for (DWORD nIndex = 1;
         g_nChildWindows != 0 && nIndex <= WINDOW_LIMIT && hWndChild == NULL;
         nIndex++) {
        const WINDOW *lpWindow = g_Slots[nIndex].lpWindow;
        if (lpWindow != NULL && lpWindow->hWndParent == hWnd &&
            !lpWindow->bDestroying &&
            lpWindow->dwThreadId == GetCurrentThreadId()) {
            hWndChild = lpWindow->hWnd;
        }
    }
    pthread_mutex_unlock(&g_UserLock);
    return hWndChild;
}

// Only the owner thread destroys a window: it gets WM_DESTROY, its children
// are destroyed, it gets WM_NCDESTROY, and then its handle is invalid and
// its queued messages and timers are gone. A DestroyWindow for a window
// already being destroyed (from one of those messages) does nothing more.
BOOL WINAPI DestroyWindow(HWND hWnd) {
    pthread_mutex_lock(&g_UserLock);
    WINDOW *lpWindow = FindWindowLocked(hWnd);
    DWORD dwError = 0;
    BOOL bBegun = FALSE;
    if (lpWindow == NULL) {
        dwError = ERROR_INVALID_WINDOW_HANDLE;
    } else if (lpWindow->dwThreadId != GetCurrentThreadId()) {
        dwError = ERROR_ACCESS_DENIED;
    } else {
        bBegun = lpWindow->bDestroying;
        lpWindow->bDestroying = TRUE;
    }
    pthread_mutex_unlock(&g_UserLock);
    if (dwError != 0) {
        SetLastError(dwError);
        return FALSE;
    }
    if (bBegun) {
        return TRUE;
    }
    SendMessageA(hWnd, WM_DESTROY, 0, 0);
    for (HWND hWndChild = FindChildToDestroy(hWnd); hWndChild != NULL;
         hWndChild = FindChildToDestroy(hWnd)) {
        DestroyWindow(hWndChild);
    }
    FinishWindow(hWnd);
    return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam,
                              LPARAM lParam) {
    (void)wParam;
    (void)lParam;
    switch (Msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    default:
        return 0;
    }
}

LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg,
                               WPARAM wParam, LPARAM lParam) {
    return CallProcedure(lpPrevWndFunc, hWnd, Msg, wParam, lParam);
}

BOOL WINAPI IsWindow(HWND hWnd) {
    pthread_mutex_lock(&g_UserLock);
    BOOL bWindow = FindWindowLocked(hWnd) != NULL;
    pthread_mutex_unlock(&g_UserLock);
    return bWindow;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    pthread_mutex_lock(&g_UserLock);
    WINDOW *lpWindow = FindWindowLocked(hWnd);
    DWORD dwThreadId = lpWindow != NULL ? lpWindow->dwThreadId : 0;
    pthread_mutex_unlock(&g_UserLock);
    if (dwThreadId == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId != NULL) {
        *lpdwProcessId = GetCurrentProcessId();
    }
    return dwThreadId;
}

// ---------------------------------------------------------------------------
// Window values
// ---------------------------------------------------------------------------

// Reads or writes one window value. cbValue is the width the caller works
// in: sizeof(LONG_PTR) for the Ptr calls, sizeof(LONG) for the 32-bit ones,
// which on a 64-bit build cannot reach the values that hold pointers (the
// procedure, the instance, the parent), as on 64-bit Windows. Extra window
// memory is read and written cbValue bytes at nIndex. Returns FALSE with
// the error in *lpdwError; *lplPrevious gets the value before the call.
static BOOL AccessWindowValueLocked(WINDOW *lpWindow, int nIndex,
                                    size_t cbValue, BOOL bSet,
                                    LONG_PTR lNewValue, LONG_PTR *lplPrevious,
                                    DWORD *lpdwError) {
    BOOL bNarrow = cbValue < sizeof(LONG_PTR);
    if (nIndex >= 0) {
        if (static_cast<size_t>(nIndex) + cbValue >
            static_cast<size_t>(lpWindow->cbExtra)) {
            *lpdwError = ERROR_INVALID_INDEX;
            return FALSE;
        }
        BYTE *lpbValue = lpWindow->abExtra + nIndex;
        if (bNarrow) {
            LONG lValue;
            memcpy(&lValue, lpbValue, sizeof(lValue));
            *lplPrevious = lValue;
            LONG lNew = static_cast<LONG>(lNewValue);
            if (bSet) {
                memcpy(lpbValue, &lNew, sizeof(lNew));
            }
        } else {
            memcpy(lplPrevious, lpbValue, sizeof(LONG_PTR));
            if (bSet) {
                memcpy(lpbValue, &lNewValue, sizeof(LONG_PTR));
            }
        }
        return TRUE;
    }
    BOOL bPointer = nIndex == GWLP_WNDPROC || nIndex == GWLP_HINSTANCE ||
                    nIndex == GWLP_HWNDPARENT;
    if (bPointer && bNarrow) {
        *lpdwError = ERROR_INVALID_INDEX;
        return FALSE;
    }
    switch (nIndex) {
    case GWLP_WNDPROC:
        if (bSet && lpWindow->dwThreadId != GetCurrentThreadId()) {
            *lpdwError = ERROR_ACCESS_DENIED;
            return FALSE;
        }
        *lplPrevious = reinterpret_cast<LONG_PTR>(lpWindow->lpfnWndProc);
        if (bSet) {
            lpWindow->lpfnWndProc = reinterpret_cast<WNDPROC>(lNewValue);
        }
        return TRUE;
    case GWLP_HINSTANCE:
        *lplPrevious = reinterpret_cast<LONG_PTR>(lpWindow->hInstance);
        if (bSet) {
            lpWindow->hInstance = reinterpret_cast<HINSTANCE>(lNewValue);
        }
        return TRUE;
    case GWLP_HWNDPARENT:
        *lplPrevious = reinterpret_cast<LONG_PTR>(lpWindow->hWndParent);
        if (bSet) {
            HWND hWndParent = reinterpret_cast<HWND>(lNewValue);
            g_nChildWindows +=
                (hWndParent != NULL) - (lpWindow->hWndParent != NULL);
            lpWindow->hWndParent = hWndParent;
        }
        return TRUE;
    case GWLP_ID:
        *lplPrevious = lpWindow->nId;
        if (bSet) {
            lpWindow->nId = lNewValue;
        }
        return TRUE;
    case GWLP_USERDATA:
        *lplPrevious = lpWindow->lUserData;
        if (bSet) {
            lpWindow->lUserData = lNewValue;
        }
        return TRUE;
    case GWL_STYLE:
        *lplPrevious = static_cast<LONG>(lpWindow->dwStyle);
        if (bSet) {
            lpWindow->dwStyle = static_cast<DWORD>(lNewValue);
        }
        return TRUE;
    case GWL_EXSTYLE:
        *lplPrevious = static_cast<LONG>(lpWindow->dwExStyle);
        if (bSet) {
            lpWindow->dwExStyle = static_cast<DWORD>(lNewValue);
        }
        return TRUE;
    default:
        *lpdwError = ERROR_INVALID_INDEX;
        return FALSE;
    }
}

// The common path of the four calls: 0 with the last error set on failure;
// as on Windows, success leaves the last error alone, so a caller tells a
// previous value of 0 from a failure by clearing it first.
static LONG_PTR AccessWindowValue(HWND hWnd, int nIndex, size_t cbValue,
                                  BOOL bSet, LONG_PTR lNewValue) {
    pthread_mutex_lock(&g_UserLock);
    WINDOW *lpWindow = FindWindowLocked(hWnd);
    DWORD dwError = ERROR_INVALID_WINDOW_HANDLE;
    LONG_PTR lPrevious = 0;
    BOOL bDone = lpWindow != NULL &&
                 AccessWindowValueLocked(lpWindow, nIndex, cbValue, bSet,
                                         lNewValue, &lPrevious, &dwError);
    pthread_mutex_unlock(&g_UserLock);
    if (!bDone) {
        SetLastError(dwError);
        return 0;
    }
    return lPrevious;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex) {
    return AccessWindowValue(hWnd, nIndex, sizeof(LONG_PTR), FALSE, 0);
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    return AccessWindowValue(hWnd, nIndex, sizeof(LONG_PTR), TRUE, dwNewLong);
}

LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex) {
    return static_cast<LONG>(
        AccessWindowValue(hWnd, nIndex, sizeof(LONG), FALSE, 0));
}

LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex, LONG dwNewLong) {
    return static_cast<LONG>(
        AccessWindowValue(hWnd, nIndex, sizeof(LONG), TRUE, dwNewLong));
}
