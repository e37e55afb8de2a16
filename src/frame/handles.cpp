// handles.cpp - the client handle table: creating and releasing sessions,
// finding them by handle (with the owner check), by socket and by window,
// and handing a session to another thread.
#include "frame/frame.h"
#include "events/subclass.h"
#include "message/auth.h"
#include "net/socketlib.h"
#include "net/wrappers.h"
#include "security/channel.h"
#include "security/secure.h"
#include "session/sessionio.h"

#include <string.h>

// The password and the last lines sent are wiped, so no secret lingers in
// freed memory.
static void FreeSessionRecord(LPSMTPSESSION lpSession) {
    FreeLoginCopies(lpSession);
    ClearSecret(lpSession->szIoBuffer, sizeof(lpSession->szIoBuffer));
    FreeStreamBuffers(lpSession);
    delete[] lpSession->lpOutBuffer;
    delete[] lpSession->lpszIssuerName;
    delete[] lpSession->lpwszIssuerName;
    delete[] lpSession->lpszSubjectName;
    delete[] lpSession->lpwszSubjectName;
    delete lpSession;
}

// Tables replaced by larger ones, kept readable for lookups that may still
// hold them until the final uninitialisation frees them with the table.
struct RETIREDTABLE {
    LPSMTPSESSION *lpSessions;
    DWORD *lpOwners;
    RETIREDTABLE *lpNext;
};
static RETIREDTABLE *g_lpRetiredTables;

// Called under the lock. FALSE when out of memory.
static BOOL RetireTables(void) {
    if (g_Library.lpSessions == nullptr)
        return TRUE;
    RETIREDTABLE *lpRetired = new (std::nothrow) RETIREDTABLE;
    if (lpRetired == nullptr)
        return FALSE;
    lpRetired->lpSessions = g_Library.lpSessions;
    lpRetired->lpOwners = g_Library.lpOwners;
    lpRetired->lpNext = g_lpRetiredTables;
    g_lpRetiredTables = lpRetired;
    return TRUE;
}

static void FreeRetiredTables(void) {
    while (g_lpRetiredTables != nullptr) {
        RETIREDTABLE *lpNext = g_lpRetiredTables->lpNext;
        delete[] g_lpRetiredTables->lpSessions;
        delete[] g_lpRetiredTables->lpOwners;
        delete g_lpRetiredTables;
        g_lpRetiredTables = lpNext;
    }
}

// Grows the table by one step; called under the lock. FALSE when out of
// memory. The owner's lookups read the table without the lock (see
// FindSession): the old tables stay readable until the final
// uninitialisation, and the new ones are published before their size, so
// a size that was read never exceeds the tables read after it.
static BOOL GrowTable(void) {
    UINT nGrown = g_Library.nSessions + HANDLE_TABLE_GROWTH;
    LPSMTPSESSION *lpSessions = new (std::nothrow) LPSMTPSESSION[nGrown]();
    DWORD *lpOwners = new (std::nothrow) DWORD[nGrown]();
    if (lpSessions == nullptr || lpOwners == nullptr || !RetireTables()) {
        delete[] lpSessions;
        delete[] lpOwners;
        return FALSE;
    }
    for (UINT i = 0; i < g_Library.nSessions; i++) {
        lpSessions[i] = g_Library.lpSessions[i];
        lpOwners[i] = g_Library.lpOwners[i];
    }
    __atomic_store_n(&g_Library.lpSessions, lpSessions, __ATOMIC_RELEASE);
    __atomic_store_n(&g_Library.lpOwners, lpOwners, __ATOMIC_RELEASE);
    __atomic_store_n(&g_Library.nSessions, nGrown, __ATOMIC_RELEASE);
    return TRUE;
}

// Records a slot's owner; called under the lock.
static void SetSlotOwner(UINT nIndex, DWORD dwThreadId) {
    __atomic_store_n(&g_Library.lpOwners[nIndex], dwThreadId, __ATOMIC_RELEASE);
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

    if (nIndex == g_Library.nSessions && !GrowTable()) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        UnlockLibrary();
        return INVALID_CLIENT;
    }

    LPSMTPSESSION lpSession = new (std::nothrow) SMTPSESSION();
    if (lpSession == nullptr) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        UnlockLibrary();
        return INVALID_CLIENT;
    }

    lpSession->hClient = (HCLIENT)(nIndex + g_Library.dwHandleBase);
    lpSession->nIndex = nIndex;
    lpSession->dwSerial = ++g_Library.dwSessionSerial;
    lpSession->dwThreadId = GetCurrentThreadId();
    lpSession->hSocket = INVALID_SOCKET;
    lpSession->nTimeout = SMTP_TIMEOUT;
    // The owner before the slot: a lookup that sees the session sees its
    // owner too.
    SetSlotOwner(nIndex, lpSession->dwThreadId);
    __atomic_store_n(&g_Library.lpSessions[nIndex], lpSession,
                     __ATOMIC_RELEASE);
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

// Takes a session out of the table; called under the lock. A record that
// calls are still running on is freed by the last of them (SessionCall).
static void UnlinkSession(LPSMTPSESSION lpSession) {
    __atomic_store_n(&g_Library.lpSessions[lpSession->nIndex],
                     (LPSMTPSESSION) nullptr, __ATOMIC_SEQ_CST);
    if (lpSession->nCallsInside > 0)
        lpSession->bUnlinked = TRUE;
    else
        FreeSessionRecord(lpSession);
}

// Whether a call of a thread other than the caller is inside the session;
// called under the lock.
static BOOL IsInsideCallOfAnother(const SMTPSESSION *lpSession) {
    return lpSession->nCallsInside > 0 &&
           lpSession->dwCallThread != GetCurrentThreadId();
}

// A session that a call of another thread is inside when it is released
// (the final uninitialisation, or a thread the session was handed to);
// called under the lock. Its record and socket stay for the call: the slot
// is emptied, then the socket is shut down, which wakes a wait on it, and
// the call's lookup after the wait fails as for a released session. In the
// other order a call woken between the two would still find the session
// and report the closed connection instead. The call, on its own thread,
// then ends the channel and closes the socket as it frees the record.
static void UnlinkBusySession(LPSMTPSESSION lpSession) {
    lpSession->bTearDownOwed = TRUE;
    g_Library.nUnlinkedSessions++;
    UnlinkSession(lpSession); // a call is inside: the record stays
    if (lpSession->hSocket != INVALID_SOCKET)
        SockShutdown(lpSession->hSocket, SOCK_SHUTDOWN_BOTH);
}

void ReleaseSession(HCLIENT hClient) {
    DWORD dwSaved = SmtpGetLastError();
    LockLibrary();
    LPSMTPSESSION lpSession = SlotOf(hClient);
    // A handler run from inside the release (none should be, but a socket
    // call's blocking hook dispatches messages) finds the session already
    // going and leaves it to the outer release.
    if (lpSession != nullptr && lpSession->dwThreadId == GetCurrentThreadId() &&
        !lpSession->bReleasing && IsInsideCallOfAnother(lpSession)) {
        // The session changed hands while a call of its former owner runs:
        // that call still uses the channel and the socket.
        UnlinkBusySession(lpSession);
    } else if (lpSession != nullptr &&
               lpSession->dwThreadId == GetCurrentThreadId() &&
               !lpSession->bReleasing) {
        lpSession->bReleasing = TRUE;
        lpSession->bInEventHandler = FALSE;
        SubclassAsyncWindow(hClient, nullptr);
        // A stream that timed out or was cancelled may end inside a record;
        // no close notification follows that.
        if (lpSession->bSecure && lpSession->hSocket != INVALID_SOCKET &&
            !lpSession->bTimedOut && !IsCancelRequested(lpSession))
            ShutdownSecureChannel(hClient);
        ReleaseChannelCredentials(lpSession);
        if (lpSession->lpSecurityCredentials != nullptr)
            SmtpDeleteSecurityCredentialsA(&lpSession->lpSecurityCredentials);
        if (lpSession->hSocket != INVALID_SOCKET) {
            SockCloseSocket(lpSession->hSocket);
            lpSession->hSocket = INVALID_SOCKET;
        }
        UnlinkSession(lpSession);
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

// The calling thread's own session in the slot a handle names, looked up
// without the lock, or null when the slot is empty or names a session of
// another thread (whose record is never touched here, as its owner may be
// releasing it). The size is read before the tables (they are published in
// the other order); the owner is read before and after the slot, so a slot
// that another thread filled anew meanwhile shows its new owner.
static LPSMTPSESSION OwnSlotWithoutLock(HCLIENT hClient) {
    DWORD nIndex = (DWORD)hClient - g_Library.dwHandleBase;
    UINT nSlots = __atomic_load_n(&g_Library.nSessions, __ATOMIC_ACQUIRE);
    if (nIndex >= nSlots)
        return nullptr;
    DWORD dwSelf = GetCurrentThreadId();
    DWORD *lpOwners = __atomic_load_n(&g_Library.lpOwners, __ATOMIC_ACQUIRE);
    LPSMTPSESSION *lpSessions =
        __atomic_load_n(&g_Library.lpSessions, __ATOMIC_ACQUIRE);
    if (__atomic_load_n(&lpOwners[nIndex], __ATOMIC_ACQUIRE) != dwSelf)
        return nullptr;
    LPSMTPSESSION lpSession =
        __atomic_load_n(&lpSessions[nIndex], __ATOMIC_ACQUIRE);
    if (__atomic_load_n(&lpOwners[nIndex], __ATOMIC_ACQUIRE) != dwSelf)
        return nullptr;
    // Both tables must be of one generation: a table grown meanwhile takes
    // the slots' changes, the replaced one keeps stale entries. Replaced
    // tables are never reused, so tables that are still the current ones
    // were read together.
    if (__atomic_load_n(&g_Library.lpOwners, __ATOMIC_ACQUIRE) != lpOwners ||
        __atomic_load_n(&g_Library.lpSessions, __ATOMIC_ACQUIRE) != lpSessions)
        return nullptr;
    return lpSession;
}

static LPSMTPSESSION FindSession(HCLIENT hClient, BOOL bCheckOwner) {
    // The owning thread's own lookups, which every call makes after every
    // wait, take no lock: only the owner releases its sessions, so a
    // session it finds stays while it uses it, and threads working on
    // sessions of their own never contend. Other threads' lookups take the
    // lock.
    LPSMTPSESSION lpSession = nullptr;
    if (bCheckOwner)
        lpSession = OwnSlotWithoutLock(hClient);
    if (lpSession != nullptr)
        return lpSession;
    // Not the caller's own: the lookup under the lock tells a handle of
    // another thread from one that names nothing.
    LockLibrary();
    lpSession = SlotOf(hClient);
    DWORD dwOwner = lpSession != nullptr ? lpSession->dwThreadId : 0;
    UnlockLibrary();
    if (lpSession == nullptr) {
        SmtpSetLastError(WL_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (bCheckOwner && dwOwner != GetCurrentThreadId()) {
        SmtpSetLastError(WL_ERROR_NOT_HANDLE_OWNER);
        return nullptr;
    }
    return lpSession;
}

LPSMTPSESSION FindSessionByHandle(HCLIENT hClient) {
    return FindSession(hClient, TRUE);
}

LPSMTPSESSION FindSessionOfAnyThread(HCLIENT hClient) {
    return FindSession(hClient, FALSE);
}

LPSMTPSESSION FindSessionAgain(HCLIENT hClient, DWORD dwSerial) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession != nullptr && lpSession->dwSerial != dwSerial) {
        SmtpSetLastError(WL_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return lpSession;
}

// Runs action on the session a handle names while the library lock keeps
// the record from being freed, for a thread that need not own it. FALSE
// with WL_ERROR_INVALID_HANDLE when the handle names no session.
template <typename ACTION>
static BOOL WithSessionLocked(HCLIENT hClient, ACTION action) {
    LockLibrary();
    LPSMTPSESSION lpSession = SlotOf(hClient);
    if (lpSession != nullptr)
        action(lpSession);
    UnlockLibrary();
    if (lpSession == nullptr) {
        SmtpSetLastError(WL_ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL ReadSessionShared(HCLIENT hClient, SESSIONSHARED *lpShared) {
    return WithSessionLocked(hClient, [lpShared](LPSMTPSESSION lpSession) {
        lpShared->nStatus = LoadShared(lpSession->nStatus);
        lpShared->bBlocking = LoadShared(lpSession->bBlocking);
        lpShared->dwBytesTotal = LoadShared(lpSession->dwBytesTotal);
        lpShared->dwBytesCopied = LoadShared(lpSession->dwBytesCopied);
        lpShared->dwStartTime = LoadShared(lpSession->dwStartTime);
        lpShared->dwEndTime = LoadShared(lpSession->dwEndTime);
    });
}

BOOL CancelSessionOf(HCLIENT hClient, BOOL *lpbOwner) {
    return WithSessionLocked(hClient, [lpbOwner](LPSMTPSESSION lpSession) {
        RequestCancel(lpSession);
        *lpbOwner = lpSession->dwThreadId == GetCurrentThreadId();
    });
}

HCLIENT FindClientBySocket(SOCKET hSocket) {
    HCLIENT hFound = INVALID_CLIENT;
    DWORD dwThreadId = GetCurrentThreadId();
    LockLibrary();
    for (UINT i = 0; i < g_Library.nSessions; i++) {
        LPSMTPSESSION lpSession = g_Library.lpSessions[i];
        if (lpSession != nullptr && lpSession->hSocket == hSocket) {
            // The owner is read under the lock: a session of another thread
            // may be released by it as soon as the lock is gone.
            if (lpSession->dwThreadId == dwThreadId)
                hFound = lpSession->hClient;
            break;
        }
    }
    UnlockLibrary();
    return hFound;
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

// What is left of a session after the last call on it returned: the
// provider objects, the socket and the record; called under the lock. A
// session the final uninitialisation unlinked still has all of them, and
// may owe the socket library its release.
static void FreeUnlinkedSession(LPSMTPSESSION lpSession) {
    BOOL bBusyAtUninit = lpSession->bTearDownOwed;
    ReleaseChannelCredentials(lpSession);
    if (lpSession->lpSecurityCredentials != nullptr)
        SmtpDeleteSecurityCredentialsA(&lpSession->lpSecurityCredentials);
    if (lpSession->hSocket != INVALID_SOCKET)
        SockCloseSocket(lpSession->hSocket);
    FreeSessionRecord(lpSession);
    if (bBusyAtUninit && --g_Library.nUnlinkedSessions == 0) {
        while (g_Library.nSocketReleasesOwed > 0) {
            g_Library.nSocketReleasesOwed--;
            ReleaseSocketLibrary();
        }
    }
}

// Every call is counted, also one on a handle that is not its thread's:
// its lookups read the tables without the lock, so the tables outlive it.
SessionCall::SessionCall(HCLIENT hClient) : m_lpSession(nullptr) {
    LockLibrary();
    g_Library.nCallsInside++;
    LPSMTPSESSION lpSession = SlotOf(hClient);
    if (lpSession != nullptr && lpSession->dwThreadId == GetCurrentThreadId()) {
        DWORD dwSelf = GetCurrentThreadId();
        if (lpSession->nCallsInside++ == 0)
            lpSession->dwCallThread = dwSelf;
        else if (lpSession->dwCallThread != dwSelf)
            lpSession->dwCallThread = 0;
        m_lpSession = lpSession;
    }
    UnlockLibrary();
}

SessionCall::~SessionCall() {
    LockLibrary();
    g_Library.nCallsInside--;
    if (m_lpSession != nullptr && --m_lpSession->nCallsInside == 0 &&
        m_lpSession->bUnlinked) {
        // The call's own result error is what its caller reads.
        DWORD dwSaved = SmtpGetLastError();
        FreeUnlinkedSession(m_lpSession);
        SmtpSetLastError(dwSaved);
    }
    UnlockLibrary();
}

// The final uninitialisation: every session of every thread is taken over
// by the calling thread and released, except those another thread is
// inside a call on (see UnlinkBusySession). The tables are freed only when
// no call of any thread runs, as a running call reads them without the
// lock; otherwise they stay, empty, for the next initialisation.
BOOL ReleaseAllSessions(void) {
    LockLibrary();
    DWORD dwThreadId = GetCurrentThreadId();
    for (UINT i = 0; i < g_Library.nSessions; i++) {
        LPSMTPSESSION lpSession = g_Library.lpSessions[i];
        if (lpSession == nullptr)
            continue;
        if (IsInsideCallOfAnother(lpSession)) {
            UnlinkBusySession(lpSession);
            continue;
        }
        lpSession->dwThreadId = dwThreadId;
        SetSlotOwner(i, dwThreadId);
        ReleaseSession(lpSession->hClient);
    }
    if (g_Library.nCallsInside == 0) {
        __atomic_store_n(&g_Library.nSessions, 0u, __ATOMIC_RELEASE);
        delete[] g_Library.lpSessions;
        delete[] g_Library.lpOwners;
        g_Library.lpSessions = nullptr;
        g_Library.lpOwners = nullptr;
        FreeRetiredTables();
    }
    BOOL bAllReleased = g_Library.nUnlinkedSessions == 0;
    UnlockLibrary();
    return bAllReleased;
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
    SetSlotOwner(lpSession->nIndex, dwThreadId);
    UnlockLibrary();
    return dwPrevious;
}
