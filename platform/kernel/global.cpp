// global.cpp - global memory blocks: GlobalAlloc, GlobalLock, GlobalUnlock,
// GlobalFree, GlobalSize and GlobalFlags.
//
// A fixed block's handle is the address of its memory, as on Windows. A
// moveable block's handle is a value of its own, never the address of its
// memory: the caller reaches the memory with GlobalLock, which counts the
// locks, and gives it back with GlobalUnlock. A moveable block of 0 bytes
// is made discarded, as Windows makes it: it has a handle but no memory.
//
// Every live block is recorded in one table keyed by its handle, so a
// handle that names no block (never did, or was freed) is refused with
// ERROR_INVALID_HANDLE instead of being used as an address.
#include <windows.h>

#include <new>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

// Flags a block may be made with. Besides the three that matter here
// (fixed or moveable, zero-filled) the ones that Windows keeps only for
// compatibility are accepted and have no effect.
#define GLOBAL_VALID_FLAGS                                                     \
    (GMEM_MOVEABLE | GMEM_NOCOMPACT | GMEM_NODISCARD | GMEM_ZEROINIT |         \
     GMEM_DISCARDABLE | GMEM_NOT_BANKED | GMEM_SHARE | GMEM_NOTIFY)

// Largest block: what an address difference can measure.
#define GLOBAL_BLOCK_LIMIT ((SIZE_T)PTRDIFF_MAX)

// Moveable handles have the bit pattern 100 in their low three bits. The C
// library's blocks are aligned to at least 8 bytes, so no fixed handle
// (an address) ever looks like one.
#define MOVEABLE_HANDLE_TAG 4u
#define MOVEABLE_HANDLE_SHIFT 3

// Table slots: 0 is empty; 1 is a removed entry that a search must step
// over (neither a block address nor a moveable handle can be 1).
#define SLOT_EMPTY ((uintptr_t)0)
#define SLOT_REMOVED ((uintptr_t)1)

// The table starts with this many slots and doubles when three quarters
// are used (live or removed entries).
#define TABLE_INITIAL_SLOTS 64

struct GLOBAL_BLOCK {
    uintptr_t uHandle;
    void *pvData; // NULL for a discarded moveable block
    SIZE_T cbSize;
    UINT uFlags; // GMEM_MOVEABLE and GMEM_DISCARDABLE as given
    UINT nLocks; // moveable blocks only; stays at GMEM_LOCKCOUNT once there
};

struct TABLE_SLOT {
    uintptr_t uHandle;
    GLOBAL_BLOCK *lpBlock;
};

static pthread_mutex_t g_GlobalLock = PTHREAD_MUTEX_INITIALIZER;
static TABLE_SLOT *g_lpSlots;
static size_t g_nSlots;     // a power of two, or 0 before the first block
static size_t g_nSlotsUsed; // live and removed entries
// The number behind the next moveable handle.
static uintptr_t g_uNextMoveable = 1;

// ---------------------------------------------------------------------------
// Handle table
// ---------------------------------------------------------------------------

// Where a search for a handle starts: the handle's bits above the alignment
// spread over the table by a multiplicative hash.
static size_t SlotOf(uintptr_t uHandle, size_t nSlots) {
    uint64_t qwHash = (uint64_t)(uHandle >> 3) * UINT64_C(0x9E3779B97F4A7C15);
    return (size_t)(qwHash >> 32) & (nSlots - 1);
}

// The block of a handle, or NULL. Under the lock.
static GLOBAL_BLOCK *FindBlockLocked(HGLOBAL hMem) {
    uintptr_t uHandle = (uintptr_t)hMem;
    if (g_nSlots == 0 || uHandle == SLOT_EMPTY || uHandle == SLOT_REMOVED)
        return NULL;
    for (size_t i = SlotOf(uHandle, g_nSlots);; i = (i + 1) & (g_nSlots - 1)) {
        if (g_lpSlots[i].uHandle == SLOT_EMPTY)
            return NULL;
        if (g_lpSlots[i].uHandle == uHandle)
            return g_lpSlots[i].lpBlock;
    }
}

// Puts an entry into a table that has an empty slot for it.
static void PlaceEntry(TABLE_SLOT *lpSlots, size_t nSlots, uintptr_t uHandle,
                       GLOBAL_BLOCK *lpBlock) {
    size_t i = SlotOf(uHandle, nSlots);
    while (lpSlots[i].uHandle != SLOT_EMPTY &&
           lpSlots[i].uHandle != SLOT_REMOVED)
        i = (i + 1) & (nSlots - 1);
    if (lpSlots[i].uHandle == SLOT_EMPTY)
        g_nSlotsUsed++;
    lpSlots[i].uHandle = uHandle;
    lpSlots[i].lpBlock = lpBlock;
}

// Makes room for one more entry: a table of twice the size when the live
// entries fill half of it, else one of the same size without the removed
// entries. FALSE when there is no memory for it. Under the lock.
static BOOL ReserveSlotLocked(void) {
    if (g_nSlots != 0 && (g_nSlotsUsed + 1) * 4 <= g_nSlots * 3)
        return TRUE;
    size_t nLive = 0;
    for (size_t i = 0; i < g_nSlots; i++)
        if (g_lpSlots[i].uHandle > SLOT_REMOVED)
            nLive++;
    size_t nSlots = g_nSlots == 0 ? TABLE_INITIAL_SLOTS : g_nSlots;
    if ((nLive + 1) * 2 > nSlots)
        nSlots *= 2;
    TABLE_SLOT *lpSlots = new (std::nothrow) TABLE_SLOT[nSlots]();
    if (lpSlots == NULL)
        return FALSE;
    g_nSlotsUsed = 0;
    for (size_t i = 0; i < g_nSlots; i++)
        if (g_lpSlots[i].uHandle > SLOT_REMOVED)
            PlaceEntry(lpSlots, nSlots, g_lpSlots[i].uHandle,
                       g_lpSlots[i].lpBlock);
    delete[] g_lpSlots;
    g_lpSlots = lpSlots;
    g_nSlots = nSlots;
    return TRUE;
}

static void RemoveEntryLocked(uintptr_t uHandle) {
    for (size_t i = SlotOf(uHandle, g_nSlots);; i = (i + 1) & (g_nSlots - 1)) {
        if (g_lpSlots[i].uHandle == uHandle) {
            g_lpSlots[i].uHandle = SLOT_REMOVED;
            g_lpSlots[i].lpBlock = NULL;
            return;
        }
    }
}

// A moveable handle that names no live block. The numbers wrap only after
// 2^29 handles on a 32-bit build; one still in use is then skipped.
static uintptr_t NewMoveableHandleLocked(void) {
    for (;;) {
        uintptr_t uHandle =
            (g_uNextMoveable << MOVEABLE_HANDLE_SHIFT) | MOVEABLE_HANDLE_TAG;
        g_uNextMoveable++;
        if ((g_uNextMoveable << MOVEABLE_HANDLE_SHIFT) >>
                MOVEABLE_HANDLE_SHIFT !=
            g_uNextMoveable)
            g_uNextMoveable = 1;
        if (FindBlockLocked((HGLOBAL)uHandle) == NULL)
            return uHandle;
    }
}

// ---------------------------------------------------------------------------
// The calls
// ---------------------------------------------------------------------------

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    if ((uFlags & ~(UINT)GLOBAL_VALID_FLAGS) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (dwBytes > GLOBAL_BLOCK_LIMIT) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    BOOL bMoveable = (uFlags & GMEM_MOVEABLE) != 0;
    GLOBAL_BLOCK *lpBlock = new (std::nothrow) GLOBAL_BLOCK();
    void *pvData = NULL;
    // A fixed block of 0 bytes still has an address of its own.
    if (lpBlock != NULL && (!bMoveable || dwBytes != 0)) {
        size_t cbBlock = dwBytes != 0 ? dwBytes : 1;
        pvData = (uFlags & GMEM_ZEROINIT) != 0 ? calloc(1, cbBlock)
                                               : malloc(cbBlock);
    }
    if (lpBlock == NULL || (pvData == NULL && (!bMoveable || dwBytes != 0))) {
        free(pvData);
        delete lpBlock;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    lpBlock->pvData = pvData;
    lpBlock->cbSize = dwBytes;
    lpBlock->uFlags = uFlags & (GMEM_MOVEABLE | GMEM_DISCARDABLE);

    pthread_mutex_lock(&g_GlobalLock);
    if (!ReserveSlotLocked()) {
        pthread_mutex_unlock(&g_GlobalLock);
        free(pvData);
        delete lpBlock;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    lpBlock->uHandle =
        bMoveable ? NewMoveableHandleLocked() : (uintptr_t)pvData;
    PlaceEntry(g_lpSlots, g_nSlots, lpBlock->uHandle, lpBlock);
    HGLOBAL hMem = (HGLOBAL)lpBlock->uHandle;
    pthread_mutex_unlock(&g_GlobalLock);
    return hMem;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    pthread_mutex_lock(&g_GlobalLock);
    GLOBAL_BLOCK *lpBlock = FindBlockLocked(hMem);
    if (lpBlock == NULL) {
        pthread_mutex_unlock(&g_GlobalLock);
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    void *pvData = lpBlock->pvData;
    if ((lpBlock->uFlags & GMEM_MOVEABLE) != 0 && pvData != NULL &&
        lpBlock->nLocks < GMEM_LOCKCOUNT)
        lpBlock->nLocks++;
    pthread_mutex_unlock(&g_GlobalLock);
    if (pvData == NULL)
        SetLastError(ERROR_DISCARDED);
    return pvData;
}

// TRUE while the block stays locked; FALSE with the last error 0 when this
// was its last lock, or with an error number when nothing was unlocked. A
// fixed block is never locked: unlocking it does nothing and succeeds.
BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    pthread_mutex_lock(&g_GlobalLock);
    GLOBAL_BLOCK *lpBlock = FindBlockLocked(hMem);
    if (lpBlock == NULL) {
        pthread_mutex_unlock(&g_GlobalLock);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((lpBlock->uFlags & GMEM_MOVEABLE) == 0) {
        pthread_mutex_unlock(&g_GlobalLock);
        return TRUE;
    }
    if (lpBlock->nLocks == 0) {
        pthread_mutex_unlock(&g_GlobalLock);
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    UINT nLocks = --lpBlock->nLocks;
    pthread_mutex_unlock(&g_GlobalLock);
    if (nLocks == 0)
        SetLastError(ERROR_SUCCESS);
    return nLocks != 0;
}

// NULL when the block was freed (a NULL handle frees nothing and succeeds),
// the handle itself when it names no block. A locked block is freed too.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    if (hMem == NULL)
        return NULL;
    pthread_mutex_lock(&g_GlobalLock);
    GLOBAL_BLOCK *lpBlock = FindBlockLocked(hMem);
    if (lpBlock != NULL)
        RemoveEntryLocked(lpBlock->uHandle);
    pthread_mutex_unlock(&g_GlobalLock);
    if (lpBlock == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    free(lpBlock->pvData);
    delete lpBlock;
    return NULL;
}

// The size the block was made with (0 for a discarded one), or 0 with
// ERROR_INVALID_HANDLE.
SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    pthread_mutex_lock(&g_GlobalLock);
    GLOBAL_BLOCK *lpBlock = FindBlockLocked(hMem);
    SIZE_T cbSize =
        lpBlock != NULL && lpBlock->pvData != NULL ? lpBlock->cbSize : 0;
    pthread_mutex_unlock(&g_GlobalLock);
    if (lpBlock == NULL)
        SetLastError(ERROR_INVALID_HANDLE);
    return cbSize;
}

// The lock count in the low byte, with GMEM_DISCARDABLE and GMEM_DISCARDED;
// 0 for a fixed block; GMEM_INVALID_HANDLE with ERROR_INVALID_HANDLE.
UINT WINAPI GlobalFlags(HGLOBAL hMem) {
    pthread_mutex_lock(&g_GlobalLock);
    GLOBAL_BLOCK *lpBlock = FindBlockLocked(hMem);
    UINT uFlags = GMEM_INVALID_HANDLE;
    if (lpBlock != NULL && (lpBlock->uFlags & GMEM_MOVEABLE) == 0) {
        uFlags = 0;
    } else if (lpBlock != NULL) {
        uFlags = lpBlock->nLocks | (lpBlock->uFlags & GMEM_DISCARDABLE);
        if (lpBlock->pvData == NULL)
            uFlags |= GMEM_DISCARDED;
    }
    pthread_mutex_unlock(&g_GlobalLock);
    if (lpBlock == NULL)
        SetLastError(ERROR_INVALID_HANDLE);
    return uFlags;
}
