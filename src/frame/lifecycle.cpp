// lifecycle.cpp - the library's life in a process: attaching and detaching,
// the process lock, the version query, and initialisation and
// uninitialisation by the caller.
#include "frame/frame.h"
#include "events/subclass.h"
#include "net/socketlib.h"
#include "net/trace.h"

#include <string.h>
#include <time.h>

LIBRARYSTATE g_Library = {
    -1,                       // nAttachCount
    {},                       // csLock
    (LONG)TLS_OUT_OF_INDEXES, // dwTlsIndex
    0,                        // dwHandleBase
    nullptr,                  // hLibraryModule
    0,                        // nInitCount
    {},                       // wsaData
    0,                        // dwLastError
    nullptr,                  // lpSessions
    nullptr,                  // lpOwners
    0,                        // nSessions
    0,                        // dwSessionSerial
    0,                        // nCallsInside
    0,                        // nUnlinkedSessions
    0,                        // nSocketReleasesOwed
};

// The module entry point: process attach and detach only.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason,
                               LPVOID lpReserved) {
    (void)lpReserved;
    // Thread attach needs no work, because a thread gets its error cell only when it calls an
    // initialise function.
    if (dwReason == DLL_PROCESS_ATTACH)
        AttachProcess((HMODULE)hInstance);
    else if (dwReason == DLL_PROCESS_DETACH)
        DetachProcess();
    else if (dwReason == DLL_THREAD_DETACH)
        FreeThreadErrorCell();
    return TRUE;
}

// The count rests at -1. The first attach takes it to 0 and then to 1, and the set-up runs; a
// second takes it to 2 and returns at once. A null hModule leaves hLibraryModule null, which later
// tells SmtpInitializeExA and SmtpUninitialize to attach and detach themselves.
void AttachProcess(HMODULE hModule) {
    if (InterlockedIncrement(&g_Library.nAttachCount) != 0)
        return;
    InterlockedIncrement(&g_Library.nAttachCount);
    InitializeCriticalSection(&g_Library.csLock);
    // If TlsAlloc fails, it stores TLS_OUT_OF_INDEXES, and CreateThreadErrorCell then makes no
    // cells.
    InterlockedExchange(&g_Library.dwTlsIndex, (LONG)TlsAlloc());
    // The base lies between 128 and 383: a tick count ending in 0x34 gives 52 + 128 = 180.
    g_Library.dwHandleBase = (GetTickCount() & 0xFF) + 128;
    tzset();
    if (hModule != nullptr)
        InterlockedExchangePointer((PVOID volatile *)&g_Library.hLibraryModule,
                                   (PVOID)hModule);
}

// Undoes one attach. From 2 the count drops to 1 and nothing is torn down; from 1 it drops to 0,
// then back to the resting -1, and the resources go. A surplus detach reaches -2 and is put back
// to -1, so that the next attach still counts as the first.
void DetachProcess(void) {
    LONG nCount = InterlockedDecrement(&g_Library.nAttachCount);
    if (nCount != 0) {
        if (nCount < 0)
            InterlockedExchange(&g_Library.nAttachCount, -1);
        return;
    }
    InterlockedDecrement(&g_Library.nAttachCount);
    // The index is swapped out before it is freed, so that g_Library no longer names a slot that
    // has been given back.
    DWORD dwOldIndex = (DWORD)InterlockedExchange(&g_Library.dwTlsIndex,
                                                  (LONG)TLS_OUT_OF_INDEXES);
    InterlockedExchangePointer((PVOID volatile *)&g_Library.hLibraryModule,
                               nullptr);
    DeleteCriticalSection(&g_Library.csLock);
    if (dwOldIndex != TLS_OUT_OF_INDEXES)
        TlsFree(dwOldIndex);
}

// Does nothing while the count is 0 or below, since the critical section exists only between the
// first attach and the last detach.
void LockLibrary(void) {
    if (g_Library.nAttachCount > 0)
        EnterCriticalSection(&g_Library.csLock);
}

void UnlockLibrary(void) {
    if (g_Library.nAttachCount > 0)
        LeaveCriticalSection(&g_Library.csLock);
}

// The shell's version record is 20 bytes on every build; its two failure
// results are the classic OLE codes for a null pointer and a bad argument.
#define VERSION_RECORD_SIZE 20
#define VERSION_E_POINTER ((HRESULT)0x80000005)
#define VERSION_E_INVALIDARG ((HRESULT)0x80000003)

extern "C" HRESULT WINAPI DllGetVersion(DLLVERSIONINFO *lpdvi) {
    if (lpdvi == nullptr)
        return VERSION_E_POINTER;
    // The size must match exactly: five 32-bit fields make 20 bytes, and a caller passing a longer
    // record is refused too.
    if (lpdvi->cbSize != VERSION_RECORD_SIZE)
        return VERSION_E_INVALIDARG;
    lpdvi->dwMajorVersion = LIBRARY_VERSION_MAJOR;
    lpdvi->dwMinorVersion = LIBRARY_VERSION_MINOR;
    lpdvi->dwBuildNumber = LIBRARY_VERSION_BUILD;
    lpdvi->dwPlatformID = DLLVER_PLATFORM_WINDOWS;
    return S_OK;
}

// Gives the calling thread its zero-filled error cell unless it has one.
// Without memory the thread goes on with the process-wide last error.
static void CreateThreadErrorCell(void) {
    DWORD dwIndex = (DWORD)g_Library.dwTlsIndex;
    if (dwIndex == TLS_OUT_OF_INDEXES || GetErrorCell() != nullptr)
        return;
    // The allocation and TlsSetValue may change the thread's Windows error code, so it is kept and
    // put back.
    DWORD dwSaved = GetLastError();
    LPDWORD lpCell = new (std::nothrow) DWORD(0);
    // A cell that could not be stored would be unreachable, hence the delete.
    if (lpCell != nullptr && !TlsSetValue(dwIndex, lpCell))
        delete lpCell;
    SetLastError(dwSaved);
}

extern "C" BOOL WINAPI SmtpInitializeExA(LPCSTR lpszModuleName,
                                         DWORD_PTR dwReserved) {
    if (g_Library.hLibraryModule == nullptr)
        AttachProcess(nullptr);
    LockLibrary();
    CreateThreadErrorCell();

    LPINITDATAA lpData = (LPINITDATAA)dwReserved;
    DWORD dwOptions = 0;
    if (lpData != nullptr) {
        if (lpData->dwSize != sizeof(INITDATAA)) {
            UnlockLibrary();
            SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        dwOptions = lpData->dwOptions;
        lpData->dwVersionMajor = LIBRARY_VERSION_MAJOR;
        lpData->dwVersionMinor = LIBRARY_VERSION_MINOR;
        lpData->dwVersionBuild = LIBRARY_VERSION_BUILD;
        lpData->dwOptions = 0;
        lpData->dwReserved1 = 0;
        lpData->dwReserved2 = 0;
        memset(lpData->szDescription, 0, sizeof(lpData->szDescription));
        strncpy(lpData->szDescription, LIBRARY_DESCRIPTION,
                sizeof(lpData->szDescription) - 1);
    }

    if (dwOptions == 0 || (dwOptions & SMTP_INIT_STARTUP) != 0) {
        INT nResult =
            LoadSocketLibrary(lpszModuleName, 0x0101, &g_Library.wsaData);
        if (nResult != 0) {
            UnlockLibrary();
            SmtpSetLastError(MAKE_ERROR_CODE(nResult));
            return FALSE;
        }
        if (lpData != nullptr)
            lpData->dwReserved2 = (DWORD_PTR)&g_Library.wsaData;
        g_Library.nInitCount++;
    }

    UnlockLibrary();
    SmtpSetLastError(0);
    return TRUE;
}

extern "C" BOOL WINAPI SmtpInitializeA(DWORD_PTR dwReserved) {
    return SmtpInitializeExA(nullptr, dwReserved);
}

extern "C" BOOL WINAPI SmtpInitializeExW(LPCWSTR lpszModuleName,
                                         DWORD_PTR dwReserved) {
    LPINITDATAW lpWide = (LPINITDATAW)dwReserved;
    // The wide size has to be checked here, because SmtpInitializeExA sees only the narrow
    // structure built below, whose size is always right.
    if (lpWide != nullptr && lpWide->dwSize != sizeof(INITDATAW)) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NarrowText moduleName;
    if (!ConvertToNarrow(lpszModuleName, moduleName))
        return FALSE;
    if (lpWide == nullptr)
        return SmtpInitializeExA(moduleName.get(), 0);

    INITDATAA data;
    memset(&data, 0, sizeof(data));
    data.dwSize = sizeof(INITDATAA);
    data.dwVersionMajor = lpWide->dwVersionMajor;
    data.dwVersionMinor = lpWide->dwVersionMinor;
    data.dwVersionBuild = lpWide->dwVersionBuild;
    data.dwOptions = lpWide->dwOptions;
    data.dwReserved1 = lpWide->dwReserved1;
    data.dwReserved2 = lpWide->dwReserved2;
    BOOL bResult = SmtpInitializeExA(moduleName.get(), (DWORD_PTR)&data);

    // The output fields go back whether or not the call succeeded; the
    // conversion must not disturb the error it reported.
    DWORD dwError = SmtpGetLastError();
    lpWide->dwVersionMajor = data.dwVersionMajor;
    lpWide->dwVersionMinor = data.dwVersionMinor;
    lpWide->dwVersionBuild = data.dwVersionBuild;
    lpWide->dwOptions = data.dwOptions;
    lpWide->dwReserved1 = data.dwReserved1;
    lpWide->dwReserved2 = data.dwReserved2;
    // The limit is given in characters, not bytes, hence the division.
    ConvertToWide(data.szDescription, lpWide->szDescription,
                  (INT)(sizeof(lpWide->szDescription) / sizeof(WCHAR)));
    SmtpSetLastError(dwError);
    return bResult;
}

extern "C" BOOL WINAPI SmtpInitializeW(DWORD_PTR dwReserved) {
    return SmtpInitializeExW(nullptr, dwReserved);
}

extern "C" VOID WINAPI SmtpUninitialize(void) {
    LockLibrary();
    if (g_Library.nInitCount > 0) {
        // Every binding initialisation started the socket library once, so
        // every uninitialisation that undoes one releases one start-up; the
        // last one first tears down what lives on the sockets.
        if (--g_Library.nInitCount == 0) {
            RestoreSubclassedWindows();
            BOOL bAllReleased = ReleaseAllSessions();
            DisableTrace();
            if (bAllReleased)
                ReleaseSocketLibrary();
            else
                g_Library.nSocketReleasesOwed++;
            FreeThreadErrorCell();
        } else {
            ReleaseSocketLibrary();
        }
    }
    BOOL bCallsInside = g_Library.nCallsInside > 0;
    UnlockLibrary();
    // Attached without a module (linked in statically), every
    // initialisation attached the process. The attachment, and the lock
    // with it, stays while calls of other threads are inside: they take the
    // lock again as they return.
    if (g_Library.hLibraryModule == nullptr && !bCallsInside)
        DetachProcess();
}
