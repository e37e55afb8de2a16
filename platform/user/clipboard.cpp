// clipboard.cpp - the clipboard: OpenClipboard, CloseClipboard,
// EmptyClipboard, SetClipboardData, GetClipboardData and
// IsClipboardFormatAvailable.
//
// There is no desktop clipboard to share here, so the clipboard belongs to
// the process: every thread sees the same data, and one thread at a time has
// it open. The rules are those of Windows: OpenClipboard fails while another
// thread has the clipboard open (or this thread has it open for another
// window); emptying it and setting data need it open by the calling thread;
// the data is a global memory block that the clipboard owns from
// SetClipboardData on and frees when it is emptied or replaced; data stays
// on the clipboard until then, also after the clipboard is closed.
//
// Formats are plain numbers and nothing is converted between them: text set
// as CF_TEXT is read back as CF_TEXT. A format set with no data (the
// delayed rendering of Windows) is listed as available, but no owner window
// is asked to render it, so its data reads as NULL. No clipboard messages
// are sent to owner or viewer windows.
#include "user_internal.h"

#include <pthread.h>

// Formats held at once: far more than an application puts on the clipboard
// together, and a bound on the linear searches.
#define CLIPBOARD_FORMAT_LIMIT 64

struct CLIPBOARD_FORMAT {
    UINT uFormat;
    HANDLE hData; // NULL for a format set without data
};

static pthread_mutex_t g_ClipboardLock = PTHREAD_MUTEX_INITIALIZER;
static DWORD g_dwOpenThread; // 0 while the clipboard is closed
static HWND g_hOpenWindow;   // the window it was opened for, or NULL
static CLIPBOARD_FORMAT g_Formats[CLIPBOARD_FORMAT_LIMIT];
static UINT g_nFormats;

// A thread that ends with the clipboard open closes it, as the system does
// for a Windows thread, so the clipboard never stays locked by nobody.
namespace {
struct CLIPBOARD_EXIT_NOTICE {
    bool bArmed = false;
    ~CLIPBOARD_EXIT_NOTICE() {
        if (bArmed)
            CloseClipboard();
    }
};
} // namespace

static thread_local CLIPBOARD_EXIT_NOTICE t_ClipboardExit;

// The entry of a format, or NULL. Under the clipboard lock.
static CLIPBOARD_FORMAT *FindFormatLocked(UINT uFormat) {
    for (UINT i = 0; i < g_nFormats; i++)
        if (g_Formats[i].uFormat == uFormat)
            return &g_Formats[i];
    return NULL;
}

// Takes the clipboard lock when the calling thread has the clipboard open;
// otherwise sets ERROR_CLIPBOARD_NOT_OPEN and returns FALSE without it.
static BOOL LockOpenClipboard(void) {
    pthread_mutex_lock(&g_ClipboardLock);
    if (g_dwOpenThread != 0 && g_dwOpenThread == GetCurrentThreadId())
        return TRUE;
    pthread_mutex_unlock(&g_ClipboardLock);
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
}

BOOL WINAPI OpenClipboard(HWND hWndNewOwner) {
    if (hWndNewOwner != NULL && !IsWindow(hWndNewOwner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    DWORD dwThreadId = GetCurrentThreadId();
    pthread_mutex_lock(&g_ClipboardLock);
    if (g_dwOpenThread != 0 &&
        (g_dwOpenThread != dwThreadId || g_hOpenWindow != hWndNewOwner)) {
        pthread_mutex_unlock(&g_ClipboardLock);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    g_dwOpenThread = dwThreadId;
    g_hOpenWindow = hWndNewOwner;
    pthread_mutex_unlock(&g_ClipboardLock);
    t_ClipboardExit.bArmed = true;
    return TRUE;
}

BOOL WINAPI CloseClipboard(void) {
    if (!LockOpenClipboard())
        return FALSE;
    g_dwOpenThread = 0;
    g_hOpenWindow = NULL;
    pthread_mutex_unlock(&g_ClipboardLock);
    return TRUE;
}

BOOL WINAPI EmptyClipboard(void) {
    if (!LockOpenClipboard())
        return FALSE;
    for (UINT i = 0; i < g_nFormats; i++) {
        if (g_Formats[i].hData != NULL)
            GlobalFree(g_Formats[i].hData);
        g_Formats[i].hData = NULL;
    }
    g_nFormats = 0;
    pthread_mutex_unlock(&g_ClipboardLock);
    return TRUE;
}

// Returns hMem; NULL with the last error set on failure, and NULL with the
// last error 0 for a format set without data. Data already there in the
// format is freed; on failure hMem stays the caller's.
HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem) {
    if (uFormat == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (hMem != NULL && GlobalFlags(hMem) == GMEM_INVALID_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    if (!LockOpenClipboard())
        return NULL;
    CLIPBOARD_FORMAT *lpEntry = FindFormatLocked(uFormat);
    if (lpEntry == NULL) {
        if (g_nFormats == CLIPBOARD_FORMAT_LIMIT) {
            pthread_mutex_unlock(&g_ClipboardLock);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        lpEntry = &g_Formats[g_nFormats++];
        lpEntry->uFormat = uFormat;
        lpEntry->hData = NULL;
    }
    HANDLE hOld = lpEntry->hData;
    lpEntry->hData = hMem;
    pthread_mutex_unlock(&g_ClipboardLock);
    if (hOld != NULL && hOld != hMem)
        GlobalFree(hOld);
    if (hMem == NULL)
        SetLastError(ERROR_SUCCESS);
    return hMem;
}

// The clipboard's own block of a format: the caller may lock and read it,
// but must not free it. NULL when the format is not there or has no data.
HANDLE WINAPI GetClipboardData(UINT uFormat) {
    if (!LockOpenClipboard())
        return NULL;
    CLIPBOARD_FORMAT *lpEntry = FindFormatLocked(uFormat);
    HANDLE hData = lpEntry != NULL ? lpEntry->hData : NULL;
    pthread_mutex_unlock(&g_ClipboardLock);
    if (hData == NULL)
        SetLastError(ERROR_INVALID_PARAMETER);
    return hData;
}

// Needs no open clipboard.
BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
    pthread_mutex_lock(&g_ClipboardLock);
    BOOL bAvailable = format != 0 && FindFormatLocked(format) != NULL;
    pthread_mutex_unlock(&g_ClipboardLock);
    return bAvailable;
}
