// subclass.cpp - the process-wide table of notification windows whose window
// procedure the library replaced with AsyncWindowProc. One entry per window
// counts the sessions that use it; the window gets its previous procedure
// back when the count falls to 0, or at the final uninitialisation. The
// table is shared by every thread and guarded by a lock of its own, which
// is taken after the process lock when both are held and never the other
// way round.
#include "events/subclass.h"
#include "frame/frame.h"

// The table grows by this many slots at a time and never shrinks until the
// final uninitialisation.
#define SUBCLASS_TABLE_GROWTH 256

typedef struct SUBCLASSENTRY {
    HWND hWnd;               // the window whose procedure was replaced
    WNDPROC lpfnPrevWndProc; // the procedure it had before
    LONG nRefCount;          // sessions using the entry
} SUBCLASSENTRY, *LPSUBCLASSENTRY;

static LPSUBCLASSENTRY *g_lpSubclassTable; // empty slots hold null
static UINT g_nSubclassSlots;

// The lock is made by the first thread that needs it and lives as long as
// the process; a state word lets threads that meet at the start wait for
// the one that makes it.
static CRITICAL_SECTION g_csSubclass;
static volatile LONG g_nSubclassLockState; // 0 none, 1 being made, 2 ready

static void LockSubclassTable(void) {
    if (InterlockedCompareExchange(&g_nSubclassLockState, 1, 0) == 0) {
        InitializeCriticalSection(&g_csSubclass);
        InterlockedExchange(&g_nSubclassLockState, 2);
    }
    while (InterlockedCompareExchange(&g_nSubclassLockState, 2, 2) != 2)
        Sleep(0);
    EnterCriticalSection(&g_csSubclass);
}

static void UnlockSubclassTable(void) {
    LeaveCriticalSection(&g_csSubclass);
}

// The slot of the first entry of hWnd, or g_nSubclassSlots; under the lock.
static UINT FindEntryLocked(HWND hWnd) {
    UINT nSlot = 0;
    while (nSlot < g_nSubclassSlots && (g_lpSubclassTable[nSlot] == nullptr ||
                                        g_lpSubclassTable[nSlot]->hWnd != hWnd))
        nSlot++;
    return nSlot;
}

static WNDPROC CurrentWndProc(HWND hWnd) {
    return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(hWnd, GWLP_WNDPROC));
}

static void SetWndProc(HWND hWnd, WNDPROC lpfnWndProc) {
    SetWindowLongPtrA(hWnd, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(lpfnWndProc));
}

// Puts the window's previous procedure back and frees the entry of a slot;
// under the lock.
static void RestoreEntryLocked(UINT nSlot) {
    LPSUBCLASSENTRY lpEntry = g_lpSubclassTable[nSlot];
    SetWndProc(lpEntry->hWnd, lpEntry->lpfnPrevWndProc);
    delete lpEntry;
    g_lpSubclassTable[nSlot] = nullptr;
}

// The session stops using the entry of its current window; under the lock.
static void LetGoLocked(LPSMTPSESSION lpSession) {
    if (lpSession->hAsyncWnd == nullptr ||
        lpSession->lpfnPrevWndProc == nullptr)
        return;
    UINT nSlot = FindEntryLocked(lpSession->hAsyncWnd);
    lpSession->lpfnPrevWndProc = nullptr;
    if (nSlot == g_nSubclassSlots)
        return; // restored by the final uninitialisation meanwhile
    if (--g_lpSubclassTable[nSlot]->nRefCount <= 0)
        RestoreEntryLocked(nSlot);
}

// The entry of hWnd, made (and the window's procedure replaced) when there
// is none yet; null when the table or the entry cannot be allocated. Under
// the lock.
static LPSUBCLASSENTRY TakeEntryLocked(HWND hWnd) {
    UINT nEmpty = g_nSubclassSlots;
    for (UINT nSlot = 0; nSlot < g_nSubclassSlots; nSlot++) {
        LPSUBCLASSENTRY lpEntry = g_lpSubclassTable[nSlot];
        if (lpEntry == nullptr) {
            if (nEmpty == g_nSubclassSlots)
                nEmpty = nSlot;
        } else if (lpEntry->hWnd == hWnd) {
            return lpEntry;
        }
    }

    if (nEmpty == g_nSubclassSlots) {
        UINT nGrown = g_nSubclassSlots + SUBCLASS_TABLE_GROWTH;
        LPSUBCLASSENTRY *lpGrown = new (std::nothrow) LPSUBCLASSENTRY[nGrown]();
        if (lpGrown == nullptr)
            return nullptr;
        for (UINT i = 0; i < g_nSubclassSlots; i++)
            lpGrown[i] = g_lpSubclassTable[i];
        delete[] g_lpSubclassTable;
        g_lpSubclassTable = lpGrown;
        g_nSubclassSlots = nGrown;
    }

    LPSUBCLASSENTRY lpEntry = new (std::nothrow) SUBCLASSENTRY();
    if (lpEntry == nullptr)
        return nullptr;
    lpEntry->hWnd = hWnd;
    lpEntry->lpfnPrevWndProc = CurrentWndProc(hWnd);
    lpEntry->nRefCount = 0;
    g_lpSubclassTable[nEmpty] = lpEntry;
    SetWndProc(hWnd, AsyncWindowProc);
    return lpEntry;
}

BOOL SubclassAsyncWindow(HCLIENT hClient, HWND hWnd) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    if (hWnd != nullptr) {
        if (!IsWindow(hWnd)) {
            SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (GetWindowThreadProcessId(hWnd, nullptr) != lpSession->dwThreadId) {
            SmtpSetLastError(WL_ERROR_NOT_HANDLE_OWNER);
            return FALSE;
        }
    }

    LockSubclassTable();
    LetGoLocked(lpSession);
    lpSession->hAsyncWnd = hWnd;
    if (hWnd == nullptr) {
        UnlockSubclassTable();
        return TRUE;
    }
    LPSUBCLASSENTRY lpEntry = TakeEntryLocked(hWnd);
    if (lpEntry == nullptr) {
        UnlockSubclassTable();
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return FALSE;
    }
    lpSession->lpfnPrevWndProc = lpEntry->lpfnPrevWndProc;
    lpEntry->nRefCount++;
    UnlockSubclassTable();
    return TRUE;
}

WNDPROC FindPreviousWndProc(HWND hWnd) {
    LockSubclassTable();
    UINT nSlot = FindEntryLocked(hWnd);
    WNDPROC lpfnPrevWndProc = nSlot < g_nSubclassSlots
                                  ? g_lpSubclassTable[nSlot]->lpfnPrevWndProc
                                  : nullptr;
    UnlockSubclassTable();
    return lpfnPrevWndProc;
}

void RestoreSubclassedWindows(void) {
    LockSubclassTable();
    for (UINT nSlot = 0; nSlot < g_nSubclassSlots; nSlot++)
        if (g_lpSubclassTable[nSlot] != nullptr)
            RestoreEntryLocked(nSlot);
    delete[] g_lpSubclassTable;
    g_lpSubclassTable = nullptr;
    g_nSubclassSlots = 0;
    UnlockSubclassTable();
}

void GetSubclassTableState(HWND hWnd, UINT *lpnSlots, LONG *lpnRefCount) {
    LockSubclassTable();
    UINT nSlot = FindEntryLocked(hWnd);
    *lpnSlots = g_nSubclassSlots;
    *lpnRefCount =
        nSlot < g_nSubclassSlots ? g_lpSubclassTable[nSlot]->nRefCount : 0;
    UnlockSubclassTable();
}
