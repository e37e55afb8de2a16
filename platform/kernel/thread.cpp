// thread.cpp - per-thread state of the platform layer: the last error, the
// thread id, the thread-local storage slots and the recursive locks behind
// CRITICAL_SECTION.
//
// All process-wide state here is constant-initialised, so it is ready before
// any constructor of the library runs and needs no tearing down at exit.
#include <windows.h>

#include "platform_module.h"

#include <new>
#include <pthread.h>
#include <stdint.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Last error and thread id
// ---------------------------------------------------------------------------

static thread_local DWORD t_dwLastError;
static thread_local DWORD t_dwThreadId;

DWORD WINAPI GetLastError(void) {
    return t_dwLastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    t_dwLastError = dwErrCode;
}

// The kernel's thread id: small, positive, stable for the thread's life, and
// never 0 or 0xFFFFFFFF (ids are below the kernel's pid limit of 2^22).
DWORD WINAPI GetCurrentThreadId(void) {
    if (t_dwThreadId == 0) {
        t_dwThreadId = static_cast<DWORD>(gettid());
    }
    return t_dwThreadId;
}

// ---------------------------------------------------------------------------
// Thread-local storage slots
// ---------------------------------------------------------------------------

// Slots of the process: as many as Windows offers (64 plus 1024 expansion
// slots), 17 words of the allocation bitmap.
#define TLS_SLOT_COUNT 1088
#define TLS_BITMAP_WORDS (TLS_SLOT_COUNT / 64)

// A slot's value in one thread, with the stamp of the allocation it was set
// under. A value set under an earlier allocation of the same index reads as
// NULL, so a new allocation starts empty in every thread, as on Windows.
struct TLS_VALUE {
    LPVOID pvValue;
    DWORD dwStamp;
};

static pthread_mutex_t g_TlsLock = PTHREAD_MUTEX_INITIALIZER;
static uint64_t g_TlsBitmap[TLS_BITMAP_WORDS];
static DWORD g_TlsNextStamp;
// Stamp of each slot's current allocation, 0 while the slot is free. Written
// under g_TlsLock, read without it.
static DWORD g_TlsStamp[TLS_SLOT_COUNT];
static thread_local TLS_VALUE t_TlsValues[TLS_SLOT_COUNT];

DWORD WINAPI TlsAlloc(void) {
    pthread_mutex_lock(&g_TlsLock);
    for (DWORD nWord = 0; nWord < TLS_BITMAP_WORDS; nWord++) {
        if (g_TlsBitmap[nWord] == UINT64_MAX) {
            continue;
        }
        DWORD nBit = static_cast<DWORD>(__builtin_ctzll(~g_TlsBitmap[nWord]));
        DWORD dwIndex = nWord * 64 + nBit;
        g_TlsBitmap[nWord] |= UINT64_C(1) << nBit;
        if (++g_TlsNextStamp == 0) {
            g_TlsNextStamp = 1;
        }
        __atomic_store_n(&g_TlsStamp[dwIndex], g_TlsNextStamp,
                         __ATOMIC_RELEASE);
        pthread_mutex_unlock(&g_TlsLock);
        return dwIndex;
    }
    pthread_mutex_unlock(&g_TlsLock);
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
    if (dwTlsIndex >= TLS_SLOT_COUNT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t qwBit = UINT64_C(1) << (dwTlsIndex % 64);
    pthread_mutex_lock(&g_TlsLock);
    BOOL bAllocated = (g_TlsBitmap[dwTlsIndex / 64] & qwBit) != 0;
    if (bAllocated) {
        g_TlsBitmap[dwTlsIndex / 64] &= ~qwBit;
        __atomic_store_n(&g_TlsStamp[dwTlsIndex], 0, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_TlsLock);
    if (!bAllocated) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

// The stamp of an allocated slot, or 0 (last error set) for a bad index.
static DWORD GetSlotStamp(DWORD dwTlsIndex) {
    DWORD dwStamp = 0;
    if (dwTlsIndex < TLS_SLOT_COUNT) {
        dwStamp = __atomic_load_n(&g_TlsStamp[dwTlsIndex], __ATOMIC_ACQUIRE);
    }
    if (dwStamp == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return dwStamp;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
    DWORD dwStamp = GetSlotStamp(dwTlsIndex);
    if (dwStamp == 0) {
        return NULL;
    }
    // Windows clears the last error on success, so that a NULL value can be
    // told from a failure.
    SetLastError(ERROR_SUCCESS);
    const TLS_VALUE &value = t_TlsValues[dwTlsIndex];
    return value.dwStamp == dwStamp ? value.pvValue : NULL;
}

// Thread exit, as Windows reports it to a DLL: a thread that stored a
// thread-local value tells the library's entry when it ends, so per-thread
// memory behind its slots can be freed.
static void (*volatile g_pfnThreadDetach)(void);

void PlatformSetThreadDetachHandler(void (*pfnHandler)(void)) {
    g_pfnThreadDetach = pfnHandler;
}

namespace {
struct THREAD_EXIT_NOTICE {
    bool bArmed = false;
    ~THREAD_EXIT_NOTICE() {
        void (*pfnHandler)(void) = g_pfnThreadDetach;
        if (bArmed && pfnHandler != nullptr)
            pfnHandler();
    }
};
} // namespace

static thread_local THREAD_EXIT_NOTICE t_ExitNotice;

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    if (lpTlsValue != NULL)
        t_ExitNotice.bArmed = true;
    DWORD dwStamp = GetSlotStamp(dwTlsIndex);
    if (dwStamp == 0) {
        return FALSE;
    }
    t_TlsValues[dwTlsIndex].pvValue = lpTlsValue;
    t_TlsValues[dwTlsIndex].dwStamp = dwStamp;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Critical sections
// ---------------------------------------------------------------------------

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION),
              "CRITICAL_SECTION too small for a pthread mutex");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION),
              "CRITICAL_SECTION alignment too weak for a pthread mutex");

static pthread_mutex_t *GetSectionMutex(LPCRITICAL_SECTION lpCriticalSection) {
    return reinterpret_cast<pthread_mutex_t *>(lpCriticalSection->u.Storage);
}

// A recursive mutex, as a critical section may be entered again by the
// thread that holds it.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t *lpMutex =
        new (lpCriticalSection->u.Storage) pthread_mutex_t;
    pthread_mutex_init(lpMutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_destroy(GetSectionMutex(lpCriticalSection));
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_lock(GetSectionMutex(lpCriticalSection));
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_unlock(GetSectionMutex(lpCriticalSection));
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return pthread_mutex_trylock(GetSectionMutex(lpCriticalSection)) == 0;
}
