// handles.cpp - the client handle table: creating and releasing sessions,
// finding them by handle (with the owner check), by socket and by window,
// and handing a session to another thread.
#include "frame/frame.h"
#include "events/subclass.h"
#include "message/auth.h"
#include "net/wrappers.h"
#include "security/channel.h"
#include "security/secure.h"

#include <string.h>

// The password and the last lines sent are wiped, so no secret lingers in
// freed memory.
static void FreeSessionRecord(LPSMTPSESSION lpSession) {
    ClearSecret(lpSession->szPassword, sizeof(lpSession->szPassword));
    ClearSecret(lpSession->szIoBuffer, sizeof(lpSession->szIoBuffer));
    FreeStreamBuffers(lpSession);
    delete[] lpSession->lpOutBuffer;
    delete[] lpSession->lpszIssuerName;
    delete[] lpSession->lpwszIssuerName;
    delete[] lpSession->lpszSubjectName;
    delete[] lpSession->lpwszSubjectName;
    delete lpSession;
}

HCLIENT AllocateSession(void) {
    LockLibrary();
    if (g_Library.nInitCount == 0) {
        SmtpSetLastError(WL_ERROR_NETWORK_NOT_INITIALIZED);
        UnlockLibrary();
        return INVALID_CLIENT;
    }

    UINT nIndex = 0;
    while (nIndex < g_Library.nSessions &&
           g_Library.lpSessions[nIndex] != nullptr)
        nIndex++;

    if (nIndex == g_Library.nSessions) {
        UINT nGrown = g_Library.nSessions + HANDLE_TABLE_GROWTH;
        LPSMTPSESSION *lpGrown = new (std::nothrow) LPSMTPSESSION[nGrown]();
        if (lpGrown == nullptr) {
            SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
            UnlockLibrary();
            return INVALID_CLIENT;
        }
        for (UINT i = 0; i < g_Library.nSessions; i++)
            lpGrown[i] = g_Library.lpSessions[i];
        delete[] g_Library.lpSessions;
        g_Library.lpSessions = lpGrown;
        g_Library.nSessions = nGrown;
    }

    LPSMTPSESSION lpSession = new (std::nothrow) SMTPSESSION();
    if (lpSession == nullptr) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        UnlockLibrary();
        return INVALID_CLIENT;
    }

    g_Library.lpSessions[nIndex] = lpSession;
    lpSession->hClient = (HCLIENT)(nIndex + g_Library.dwHandleBase);
    lpSession->nIndex = nIndex;
    lpSession->dwSerial = ++g_Library.dwSessionSerial;
    lpSession->dwThreadId = GetCurrentThreadId();
    lpSession->hSocket = INVALID_SOCKET;
    lpSession->nTimeout = SMTP_TIMEOUT;
    UnlockLibrary();
    return lpSession->hClient;
}

// The slot a handle names, or null; called under the lock.
static LPSMTPSESSION SlotOf(HCLIENT hClient) {
    DWORD nIndex = (DWORD)hClient - g_Library.dwHandleBase;
    if (nIndex >= g_Library.nSessions)
        return nullptr;
    return g_Library.lpSessions[nIndex];
}

void ReleaseSession(HCLIENT hClient) {
    DWORD dwSaved = SmtpGetLastError();
    LockLibrary();
    LPSMTPSESSION lpSession = SlotOf(hClient);
    // A handler run from inside the release (none should be, but a socket
    // call's blocking hook dispatches messages) finds the session already
    // going and leaves it to the outer release.
    if (lpSession != nullptr && lpSession->dwThreadId == GetCurrentThreadId() &&
        !lpSession->bReleasing) {
        lpSession->bReleasing = TRUE;
        lpSession->bInEventHandler = FALSE;
        SubclassAsyncWindow(hClient, nullptr);
        // A stream that timed out or was cancelled may end inside a record;
        // no close notification follows that.
        if (lpSession->bSecure && lpSession->hSocket != INVALID_SOCKET &&
            !lpSession->bTimedOut && !lpSession->bCanceled)
            ShutdownSecureChannel(hClient);
        ReleaseChannelCredentials(lpSession);
        if (lpSession->lpSecurityCredentials != nullptr)
            SmtpDeleteSecurityCredentialsA(&lpSession->lpSecurityCredentials);
        if (lpSession->hSocket != INVALID_SOCKET) {
            SockCloseSocket(lpSession->hSocket);
            lpSession->hSocket = INVALID_SOCKET;
        }
        g_Library.lpSessions[lpSession->nIndex] = nullptr;
        FreeSessionRecord(lpSession);
    }
    UnlockLibrary();
    SmtpSetLastError(dwSaved);
}

void ReleaseSessionOf(HCLIENT hClient, DWORD dwSerial) {
    LockLibrary();
    LPSMTPSESSION lpSession = SlotOf(hClient);
    if (lpSession != nullptr && lpSession->dwSerial == dwSerial)
        ReleaseSession(hClient);
    UnlockLibrary();
}

LPSMTPSESSION FindSession(HCLIENT hClient, BOOL bCheckOwner) {
    LockLibrary();
    LPSMTPSESSION lpSession = SlotOf(hClient);
    UnlockLibrary();
    if (lpSession == nullptr) {
        SmtpSetLastError(WL_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (bCheckOwner && lpSession->dwThreadId != GetCurrentThreadId()) {
        SmtpSetLastError(WL_ERROR_NOT_HANDLE_OWNER);
        return nullptr;
    }
    return lpSession;
}

LPSMTPSESSION FindSessionByHandle(HCLIENT hClient) {
    return FindSession(hClient, TRUE);
}

LPSMTPSESSION FindSessionAgain(HCLIENT hClient, DWORD dwSerial) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession != nullptr && lpSession->dwSerial != dwSerial) {
        SmtpSetLastError(WL_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return lpSession;
}

LPSMTPSESSION FindSessionBySocket(SOCKET hSocket) {
    LPSMTPSESSION lpFound = nullptr;
    LockLibrary();
    for (UINT i = 0; i < g_Library.nSessions; i++) {
        LPSMTPSESSION lpSession = g_Library.lpSessions[i];
        if (lpSession != nullptr && lpSession->hSocket == hSocket) {
            lpFound = lpSession;
            break;
        }
    }
    UnlockLibrary();
    if (lpFound != nullptr && lpFound->dwThreadId != GetCurrentThreadId())
        return nullptr;
    return lpFound;
}

HCLIENT FindClientByWindow(HWND hWnd) {
    HCLIENT hFound = INVALID_CLIENT;
    DWORD dwThreadId = GetCurrentThreadId();
    LockLibrary();
    for (UINT i = 0; i < g_Library.nSessions; i++) {
        LPSMTPSESSION lpSession = g_Library.lpSessions[i];
        if (lpSession != nullptr && lpSession->dwThreadId == dwThreadId &&
            lpSession->hAsyncWnd == hWnd) {
            hFound = lpSession->hClient;
            break;
        }
    }
    UnlockLibrary();
    if (hFound == INVALID_CLIENT)
        SmtpSetLastError(WL_ERROR_INVALID_HANDLE);
    return hFound;
}

// The final uninitialisation: every session of every thread is taken over
// by the calling thread and released, then the table itself is freed.
void ReleaseAllSessions(void) {
    LockLibrary();
    DWORD dwThreadId = GetCurrentThreadId();
    for (UINT i = 0; i < g_Library.nSessions; i++) {
        LPSMTPSESSION lpSession = g_Library.lpSessions[i];
        if (lpSession == nullptr)
            continue;
        lpSession->dwThreadId = dwThreadId;
        ReleaseSession(lpSession->hClient);
    }
    delete[] g_Library.lpSessions;
    g_Library.lpSessions = nullptr;
    g_Library.nSessions = 0;
    UnlockLibrary();
}

extern "C" DWORD WINAPI SmtpAttachThread(HCLIENT hClient, DWORD dwThreadId) {
    LockLibrary();
    if (dwThreadId == 0)
        dwThreadId = GetCurrentThreadId();
    LPSMTPSESSION lpSession = SlotOf(hClient);
    if (lpSession == nullptr) {
        UnlockLibrary();
        SmtpSetLastError(WL_ERROR_INVALID_HANDLE);
        return (DWORD)-1;
    }
    DWORD dwPrevious = lpSession->dwThreadId;
    lpSession->dwThreadId = dwThreadId;
    UnlockLibrary();
    return dwPrevious;
}
