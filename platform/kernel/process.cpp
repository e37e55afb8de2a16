// process.cpp - process services of the platform layer: the tick count,
// sleeping, the process id, the error mode, the version record, local
// memory blocks and string lengths.
#include <windows.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// The version the layer reports: the Windows NT family, 10.0. The build is a
// fixed number; nothing in the library depends on it.
#define PLATFORM_VERSION_MAJOR 10
#define PLATFORM_VERSION_MINOR 0
#define PLATFORM_VERSION_BUILD 19045

static UINT g_uErrorMode;

// Milliseconds of the monotonic clock, wrapping at 32 bits like the Windows
// tick count (every 49.7 days).
DWORD WINAPI GetTickCount(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t qwMilliseconds = static_cast<uint64_t>(ts.tv_sec) * 1000u +
                              static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<DWORD>(qwMilliseconds);
}

// Sleeps the whole time even when a signal interrupts the wait; INFINITE
// never returns, as on Windows.
void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == INFINITE) {
        for (;;) {
            pause();
        }
    }
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(dwMilliseconds / 1000);
    ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

DWORD WINAPI GetCurrentProcessId(void) {
    return static_cast<DWORD>(getpid());
}

// There are no system error dialogs to suppress here; the mode is only kept
// so that callers get their previous mode back.
UINT WINAPI SetErrorMode(UINT uMode) {
    return __atomic_exchange_n(&g_uErrorMode, uMode, __ATOMIC_SEQ_CST);
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    if (lpVersionInformation == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    lpVersionInformation->dwMajorVersion = PLATFORM_VERSION_MAJOR;
    lpVersionInformation->dwMinorVersion = PLATFORM_VERSION_MINOR;
    lpVersionInformation->dwBuildNumber = PLATFORM_VERSION_BUILD;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    memset(lpVersionInformation->szCSDVersion, 0,
           sizeof(lpVersionInformation->szCSDVersion));
    return TRUE;
}

// Fixed blocks only: the handle is the block's address, so LocalFree and
// FormatMessageA's allocated buffers agree.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    if ((uFlags & ~static_cast<UINT>(LMEM_ZEROINIT)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    // A block of 0 bytes is still a block that LocalFree accepts.
    size_t cbBlock = uBytes != 0 ? uBytes : 1;
    void *pvBlock =
        (uFlags & LMEM_ZEROINIT) != 0 ? calloc(1, cbBlock) : malloc(cbBlock);
    if (pvBlock == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return pvBlock;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    free(hMem);
    return NULL;
}

int WINAPI lstrlenA(LPCSTR lpString) {
    return lpString != NULL ? static_cast<int>(strlen(lpString)) : 0;
}

int WINAPI lstrlenW(LPCWSTR lpString) {
    if (lpString == NULL) {
        return 0;
    }
    int nLength = 0;
    while (lpString[nLength] != 0) {
        nLength++;
    }
    return nLength;
}
