// wsock_socket.cpp - the socket calls of the socket module "WSOCK32.DLL":
// the socket records, Winsock's blocking mode with its waits and the
// blocking hook, and select with Winsock's rules.
//
// A SOCKET is the POSIX descriptor itself. The module keeps one record per
// descriptor (the table below, indexed by the descriptor) for the Winsock
// state that POSIX does not hold; a descriptor without a record was not
// made here and is WSAENOTSOCK. The descriptor itself is always
// non-blocking: Winsock's blocking mode (every socket starts in it,
// FIONBIO switches it) is the module's own.
//
// Blocking calls. recv, send, connect and accept on a socket in blocking
// mode, and select with a time other than zero, wait in a loop that polls
// the socket(s) together with the thread's message queue descriptor. The
// blocking hook runs when the wait starts, whenever the queue descriptor is
// readable, and at least every 50 ms (HOOK_INTERVAL_MS) while the wait goes
// on; each time it is called again while it returns TRUE (for at most one
// interval, then the sockets are looked at and the hook goes on). When the
// hook returns FALSE although the queue descriptor was readable (a hook of
// the application's that does not take messages) the wait stops waking on
// the queue and keeps the 50 ms cadence. WSAIsBlocking is TRUE for the
// whole wait. WSACancelBlockingCall from inside the hook ends the call with
// WSAEINTR, and so does closing one of the waited-for sockets from inside
// the hook. Winsock 1.1 allows one blocking call per thread: a call that
// could block, started while one is in progress (from inside the hook),
// fails at once with WSAEINPROGRESS; calls that never block (closesocket,
// ioctlsocket, getsockopt, shutdown, a non-blocking recv or send, select
// with a zero time) are allowed. send in blocking mode sends everything,
// looping on short writes; recv returns what is there once something is.
//
// Notifications (WSAAsyncSelect) are wsock_async.cpp's; the calls here tell
// it when a receive, a send that would block, an accept or a connect lets a
// notification come again, and when a socket closes.
//
// Connect and select. In non-blocking mode connect reports WSAEWOULDBLOCK
// while the connection is being made, and the record remembers the pending
// connect. select counts such a socket as writable only once the
// connection is established (the socket's pending error reads 0). When the
// connect failed, a select with the socket in its write set fails at once
// with SOCKET_ERROR and the connect's own error number (10061 for a refused
// connection), so the caller sees the refusal instead of a time-out; when
// the socket is also in the except set, select reports it there instead,
// as Winsock does, and does not fail. The failure stays recorded until the
// next connect: later selects report it the same way, and getsockopt
// SO_ERROR gives it once the socket's own pending error has been read. A
// failed connect is never reported as readable. The end of the stream and
// connection errors count as readable (and as writable on a connected
// socket), as in Winsock; OOB data counts for the except set.
//
// This file sees <winsock.h> and never the POSIX socket headers; it calls
// the POSIX side through sockbackend.h.
#include <windows.h>
#include <winsock.h>

#include "../user/queue.h"
#include "sockbackend.h"
#include "wsock_internal.h"

#include <string.h>

// Records the table holds: descriptors from 0 to 32767, as many sockets as
// the start-up record announces (iMaxSockets). A socket whose descriptor
// lies beyond is refused with WSAEMFILE. Untouched records cost no memory
// (the table is zero-filled static storage).
#define SOCKET_TABLE_SIZE 32768

// Longest time between two calls of the blocking hook while a blocking
// call waits, so that an application's own hook also runs repeatedly.
#define HOOK_INTERVAL_MS 50

// A wait without a time limit.
#define WAIT_FOREVER (-1)

// Winsock's sockaddr_in is 16 bytes, its sockaddr_in6 28; shorter address
// lengths than a socket's family needs are refused.
#define SOCKADDR_IN_SIZE static_cast<int>(sizeof(SOCKADDR_IN))
#define SOCKADDR_IN6_SIZE static_cast<int>(sizeof(SOCKADDR_IN6))

static SOCKET_RECORD g_aSockets[SOCKET_TABLE_SIZE];

// One wait of a blocking call: the sockets' poll entries followed by the
// entry of the thread's queue descriptor.
struct BLOCKING_WAIT {
    POSIX_POLL_ENTRY aEntries[POSIX_POLL_MAX];
    SOCKET aSockets[POSIX_POLL_MAX];
    DWORD adwGenerations[POSIX_POLL_MAX];
    int nSockets;
    int fdQueue;       // -1: the thread has no queue descriptor
    BOOL bWatchQueue;  // the queue descriptor wakes the wait
    BOOL bHookStarted; // the hook ran at the start of the wait
    BOOL bTimedOut;
    int64_t nDeadline; // monotonic ms, or WAIT_FOREVER
    int64_t nLastHook;
};

// ---------------------------------------------------------------------------
// Socket records
// ---------------------------------------------------------------------------

SOCKET_RECORD *PlatformFindSocket(SOCKET s) {
    if (s >= SOCKET_TABLE_SIZE) {
        return NULL;
    }
    SOCKET_RECORD *lpRecord = &g_aSockets[s];
    if (!__atomic_load_n(&lpRecord->bInUse, __ATOMIC_ACQUIRE)) {
        return NULL;
    }
    return lpRecord;
}

static SOCKET_RECORD *FindRecord(SOCKET s) {
    return PlatformFindSocket(s);
}

// The start of every call on a socket: NULL with WSANOTINITIALISED or
// WSAENOTSOCK, else the socket's record.
static SOCKET_RECORD *BeginSocketCall(SOCKET s) {
    if (!PlatformSocketsStarted()) {
        SetLastError(WSANOTINITIALISED);
        return NULL;
    }
    SOCKET_RECORD *lpRecord = FindRecord(s);
    if (lpRecord == NULL) {
        SetLastError(WSAENOTSOCK);
    }
    return lpRecord;
}

// Gives a new descriptor its record: blocking mode, nothing pending. FALSE
// (and the descriptor closed) with WSAEMFILE when it lies beyond the table.
static BOOL AddRecord(int fd, int nFamily, int nKind) {
    if (fd >= SOCKET_TABLE_SIZE) {
        PosixClose(fd);
        SetLastError(WSAEMFILE);
        return FALSE;
    }
    SOCKET_RECORD *lpRecord = &g_aSockets[fd];
    DWORD dwGeneration = lpRecord->dwGeneration + 1;
    memset(lpRecord, 0, sizeof(*lpRecord));
    lpRecord->dwGeneration = dwGeneration;
    lpRecord->nKind = nKind;
    lpRecord->nFamily = nFamily;
    __atomic_store_n(&lpRecord->bInUse, TRUE, __ATOMIC_RELEASE);
    return TRUE;
}

// The notifications stop and the record goes first, so a thread that gets
// the same descriptor number next always finds it free.
static void CloseRecord(SOCKET s, SOCKET_RECORD *lpRecord) {
    PlatformAsyncForget(s, lpRecord);
    __atomic_store_n(&lpRecord->bInUse, FALSE, __ATOMIC_RELEASE);
    PosixClose(static_cast<int>(s));
}

void PlatformCloseAllSockets(void) {
    for (SOCKET s = 0; s < SOCKET_TABLE_SIZE; s++) {
        SOCKET_RECORD *lpRecord = FindRecord(s);
        if (lpRecord != NULL) {
            CloseRecord(s, lpRecord);
        }
    }
}

// Sets the error of a backend result (a negated Winsock number) and
// returns SOCKET_ERROR.
static int FailWith(int nError) {
    SetLastError(static_cast<DWORD>(nError));
    return SOCKET_ERROR;
}

// FALSE with WSAEINPROGRESS while the thread is already inside a blocking
// call: Winsock 1.1 allows one per thread.
static BOOL CheckCanBlock(void) {
    if (PlatformIsInBlockingCall()) {
        SetLastError(WSAEINPROGRESS);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------
// Waiting with the blocking hook
// ---------------------------------------------------------------------------

static void BeginWait(BLOCKING_WAIT *lpWait, int64_t nTimeoutMs) {
    lpWait->nSockets = 0;
    lpWait->fdQueue = PlatformQueueEventFd();
    lpWait->bWatchQueue = lpWait->fdQueue >= 0;
    lpWait->bHookStarted = FALSE;
    lpWait->bTimedOut = FALSE;
    lpWait->nDeadline =
        nTimeoutMs == WAIT_FOREVER ? WAIT_FOREVER : PosixNowMs() + nTimeoutMs;
    lpWait->nLastHook = 0;
}

// Adds a socket to the wait; the index of its poll entry.
static int AddWaitSocket(BLOCKING_WAIT *lpWait, SOCKET s, int nEvents) {
    int i = lpWait->nSockets++;
    lpWait->aEntries[i].fd = static_cast<int>(s);
    lpWait->aEntries[i].nEvents = nEvents;
    lpWait->aEntries[i].nReturned = 0;
    lpWait->aSockets[i] = s;
    lpWait->adwGenerations[i] = g_aSockets[s].dwGeneration;
    return i;
}

// Calls the hook, and again while it returns TRUE, for at most one hook
// interval.
static void RunHook(BLOCKING_WAIT *lpWait, BOOL bQueueReadable) {
    int64_t nStart = PosixNowMs();
    lpWait->nLastHook = nStart;
    lpWait->bHookStarted = TRUE;
    BOOL bMore = PlatformRunBlockingHook();
    if (bMore) {
        lpWait->bWatchQueue = lpWait->fdQueue >= 0;
    } else if (bQueueReadable) {
        // The hook leaves the queue as it is: waking on it again would
        // only spin. The hook still runs at the interval.
        lpWait->bWatchQueue = FALSE;
    }
    while (bMore && !PlatformIsBlockingCallCanceled() &&
           PosixNowMs() - nStart < HOOK_INTERVAL_MS) {
        bMore = PlatformRunBlockingHook();
    }
}

// After the hook ran: WSAEINTR when it cancelled the call or closed one of
// the sockets, else 0.
static int CheckWaitGoesOn(const BLOCKING_WAIT *lpWait) {
    if (PlatformIsBlockingCallCanceled()) {
        return WSAEINTR;
    }
    for (int i = 0; i < lpWait->nSockets; i++) {
        SOCKET_RECORD *lpRecord = FindRecord(lpWait->aSockets[i]);
        if (lpRecord == NULL ||
            lpRecord->dwGeneration != lpWait->adwGenerations[i]) {
            return WSAEINTR;
        }
    }
    return 0;
}

// Waits until poll reports an event on one of the sockets (their entries'
// nReturned), or the time runs out (bTimedOut), running the hook. 0, or
// the Winsock error that ends the call (WSAEINTR when cancelled).
static int WaitForSocketEvents(BLOCKING_WAIT *lpWait) {
    if (!lpWait->bHookStarted) {
        RunHook(lpWait, FALSE);
    }
    for (;;) {
        int nError = CheckWaitGoesOn(lpWait);
        if (nError != 0) {
            return nError;
        }
        int64_t nNow = PosixNowMs();
        int64_t nSlice = HOOK_INTERVAL_MS - (nNow - lpWait->nLastHook);
        if (nSlice < 0) {
            nSlice = 0;
        }
        if (lpWait->nDeadline != WAIT_FOREVER &&
            lpWait->nDeadline - nNow < nSlice) {
            nSlice = lpWait->nDeadline > nNow ? lpWait->nDeadline - nNow : 0;
        }
        POSIX_POLL_ENTRY *lpQueue = &lpWait->aEntries[lpWait->nSockets];
        lpQueue->fd = lpWait->bWatchQueue ? lpWait->fdQueue : -1;
        lpQueue->nEvents = POSIX_POLL_IN;
        int nReady = PosixPoll(lpWait->aEntries, lpWait->nSockets + 1,
                               static_cast<int>(nSlice));
        if (POSIX_FAILED(nReady)) {
            return -nReady;
        }
        BOOL bQueueReadable = lpQueue->nReturned != 0;
        BOOL bSocketEvents = nReady > (bQueueReadable ? 1 : 0);
        nNow = PosixNowMs();
        if (bQueueReadable || nNow - lpWait->nLastHook >= HOOK_INTERVAL_MS) {
            RunHook(lpWait, bQueueReadable);
            nError = CheckWaitGoesOn(lpWait);
            if (nError != 0) {
                return nError;
            }
        }
        if (bSocketEvents) {
            return 0;
        }
        if (lpWait->nDeadline != WAIT_FOREVER && nNow >= lpWait->nDeadline) {
            lpWait->bTimedOut = TRUE;
            return 0;
        }
    }
}

// Waits without a time limit for one event of one socket: 0, or the error
// that ends the blocking call.
static int WaitForSocket(BLOCKING_WAIT *lpWait, SOCKET s, int nEvents) {
    if (lpWait->nSockets == 0) {
        AddWaitSocket(lpWait, s, nEvents);
    }
    return WaitForSocketEvents(lpWait);
}

// ---------------------------------------------------------------------------
// Creating, binding, listening, closing
// ---------------------------------------------------------------------------

SOCKET WINAPI WsSocket(int af, int type, int protocol) {
    if (!PlatformSocketsStarted()) {
        SetLastError(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    if (af != AF_INET && af != AF_INET6) {
        SetLastError(WSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    int nFamily = af == AF_INET6 ? POSIX_FAMILY_IPV6 : POSIX_FAMILY_IPV4;
    if (type != SOCK_STREAM && type != SOCK_DGRAM) {
        SetLastError(WSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    int nProtocol = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    if (protocol != 0 && protocol != nProtocol) {
        SetLastError(WSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    int nKind = type == SOCK_STREAM ? POSIX_KIND_STREAM : POSIX_KIND_DGRAM;
    int fd = PosixCreate(nFamily, nKind);
    if (POSIX_FAILED(fd)) {
        FailWith(-fd);
        return INVALID_SOCKET;
    }
    if (!AddRecord(fd, nFamily, nKind)) {
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

// closesocket never waits: the descriptor is closed at once (the system
// lingers only when the application set SO_LINGER).
int WINAPI WsCloseSocket(SOCKET s) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    CloseRecord(s, lpRecord);
    return 0;
}

// The length of a Winsock address of the socket's family.
static int AddressSize(const SOCKET_RECORD *lpRecord) {
    return lpRecord->nFamily == POSIX_FAMILY_IPV6 ? SOCKADDR_IN6_SIZE
                                                  : SOCKADDR_IN_SIZE;
}

// The endpoint of a Winsock address argument for the socket: 0, or the
// Winsock error (an address of another family than the socket's is
// refused, as Winsock refuses it).
static int ReadAddress(const SOCKET_RECORD *lpRecord,
                       const struct sockaddr *lpAddress, int cbAddress,
                       POSIX_ENDPOINT *lpEndpoint) {
    if (lpAddress == NULL || cbAddress < AddressSize(lpRecord)) {
        return WSAEFAULT;
    }
    memset(lpEndpoint, 0, sizeof(*lpEndpoint));
    lpEndpoint->nFamily = lpRecord->nFamily;
    if (lpRecord->nFamily == POSIX_FAMILY_IPV6) {
        SOCKADDR_IN6 address;
        memcpy(&address, lpAddress, sizeof(address));
        if (address.sin6_family != AF_INET6) {
            return WSAEAFNOSUPPORT;
        }
        memcpy(lpEndpoint->abAddress6, &address.sin6_addr, POSIX_IPV6_SIZE);
        lpEndpoint->nPort = address.sin6_port;
        lpEndpoint->nFlowInfo = address.sin6_flowinfo;
        lpEndpoint->nScopeId = address.sin6_scope_id;
        return 0;
    }
    SOCKADDR_IN address;
    memcpy(&address, lpAddress, sizeof(address));
    if (address.sin_family != AF_INET) {
        return WSAEAFNOSUPPORT;
    }
    lpEndpoint->nAddress = address.sin_addr.s_addr;
    lpEndpoint->nPort = address.sin_port;
    return 0;
}

// Writes an endpoint into a Winsock address argument that the caller has
// checked to hold an address of the socket's family.
static void WriteAddress(const POSIX_ENDPOINT *lpEndpoint,
                         struct sockaddr *lpAddress, int *lpcbAddress) {
    if (lpEndpoint->nFamily == POSIX_FAMILY_IPV6) {
        SOCKADDR_IN6 address;
        memset(&address, 0, sizeof(address));
        address.sin6_family = AF_INET6;
        address.sin6_port = lpEndpoint->nPort;
        address.sin6_flowinfo = lpEndpoint->nFlowInfo;
        memcpy(&address.sin6_addr, lpEndpoint->abAddress6, POSIX_IPV6_SIZE);
        address.sin6_scope_id = lpEndpoint->nScopeId;
        memcpy(lpAddress, &address, sizeof(address));
        *lpcbAddress = SOCKADDR_IN6_SIZE;
        return;
    }
    SOCKADDR_IN address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = lpEndpoint->nPort;
    address.sin_addr.s_addr = lpEndpoint->nAddress;
    memcpy(lpAddress, &address, sizeof(address));
    *lpcbAddress = SOCKADDR_IN_SIZE;
}

// Whether the endpoint names no address (0.0.0.0 or ::).
static BOOL IsUnspecified(const POSIX_ENDPOINT *lpEndpoint) {
    if (lpEndpoint->nFamily != POSIX_FAMILY_IPV6) {
        return lpEndpoint->nAddress == INADDR_ANY;
    }
    for (int i = 0; i < POSIX_IPV6_SIZE; i++) {
        if (lpEndpoint->abAddress6[i] != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

int WINAPI WsBind(SOCKET s, const struct sockaddr *name, int namelen) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    POSIX_ENDPOINT local;
    int nError = ReadAddress(lpRecord, name, namelen, &local);
    if (nError != 0) {
        return FailWith(nError);
    }
    int nResult = PosixBind(static_cast<int>(s), &local);
    return POSIX_FAILED(nResult) ? FailWith(-nResult) : 0;
}

int WINAPI WsListen(SOCKET s, int backlog) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    int nResult = PosixListen(static_cast<int>(s), backlog > 0 ? backlog : 1);
    if (POSIX_FAILED(nResult)) {
        return FailWith(-nResult);
    }
    lpRecord->bListening = TRUE;
    return 0;
}

// ---------------------------------------------------------------------------
// Connecting and accepting
// ---------------------------------------------------------------------------

int PlatformReadConnectResult(SOCKET s, const POSIX_POLL_ENTRY *lpEntry) {
    int nError = 0;
    int nResult = PosixGetOption(static_cast<int>(s), POSIX_OPT_ERROR, &nError);
    if (POSIX_FAILED(nResult)) {
        return -nResult;
    }
    if (nError != 0 || (lpEntry->nReturned & POSIX_POLL_OUT)) {
        return nError;
    }
    // An event without writability and without an error: the peer's
    // address tells whether the connection stands.
    POSIX_ENDPOINT peer;
    nResult = PosixGetName(static_cast<int>(s), 1, &peer);
    return POSIX_FAILED(nResult) ? -nResult : 0;
}

// A blocking connect: waits until the connection is established or fails.
static int WaitForConnect(SOCKET s, SOCKET_RECORD *lpRecord) {
    BLOCKING_WAIT wait;
    PlatformEnterBlockingCall();
    BeginWait(&wait, WAIT_FOREVER);
    int nError = WaitForSocket(&wait, s, POSIX_POLL_OUT);
    if (nError == 0) {
        nError = PlatformReadConnectResult(s, &wait.aEntries[0]);
    } else if (FindRecord(s) == lpRecord &&
               lpRecord->dwGeneration == wait.adwGenerations[0]) {
        // Cancelled with the socket still open: the connection goes on
        // being made, as after a non-blocking connect.
        lpRecord->bConnectPending = TRUE;
    }
    PlatformLeaveBlockingCall();
    return nError == 0 ? 0 : FailWith(nError);
}

int WINAPI WsConnect(SOCKET s, const struct sockaddr *name, int namelen) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    POSIX_ENDPOINT remote;
    int nError = ReadAddress(lpRecord, name, namelen, &remote);
    if (nError == 0 && (IsUnspecified(&remote) || remote.nPort == 0)) {
        nError = WSAEADDRNOTAVAIL;
    }
    if (nError != 0) {
        return FailWith(nError);
    }
    if (!lpRecord->bNonBlocking && !CheckCanBlock()) {
        return SOCKET_ERROR;
    }
    int nResult = PosixConnect(static_cast<int>(s), &remote);
    if (nResult == -WSAEALREADY) {
        return FailWith(WSAEALREADY);
    }
    lpRecord->bConnectPending = FALSE;
    lpRecord->nConnectError = 0;
    lpRecord->bConnected = FALSE;
    if (nResult != -WSAEWOULDBLOCK) {
        if (POSIX_FAILED(nResult)) {
            return FailWith(-nResult);
        }
        PlatformAsyncConnectStarted(s, lpRecord);
        return 0;
    }
    if (lpRecord->bNonBlocking) {
        lpRecord->bConnectPending = TRUE;
        PlatformAsyncConnectStarted(s, lpRecord);
        return FailWith(WSAEWOULDBLOCK);
    }
    return WaitForConnect(s, lpRecord);
}

SOCKET WINAPI WsAccept(SOCKET s, struct sockaddr *addr, int *addrlen) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return INVALID_SOCKET;
    }
    if (addr != NULL && (addrlen == NULL || *addrlen < AddressSize(lpRecord))) {
        SetLastError(WSAEFAULT);
        return INVALID_SOCKET;
    }
    if (!lpRecord->bNonBlocking && !CheckCanBlock()) {
        return INVALID_SOCKET;
    }
    POSIX_ENDPOINT peer;
    int fd = PosixAccept(static_cast<int>(s), &peer);
    if (fd == -WSAEWOULDBLOCK && !lpRecord->bNonBlocking) {
        BLOCKING_WAIT wait;
        PlatformEnterBlockingCall();
        BeginWait(&wait, WAIT_FOREVER);
        while (fd == -WSAEWOULDBLOCK) {
            int nError = WaitForSocket(&wait, s, POSIX_POLL_IN);
            fd =
                nError != 0 ? -nError : PosixAccept(static_cast<int>(s), &peer);
        }
        PlatformLeaveBlockingCall();
    }
    PlatformAsyncReenable(s, lpRecord, FD_ACCEPT);
    if (POSIX_FAILED(fd)) {
        FailWith(-fd);
        return INVALID_SOCKET;
    }
    if (!AddRecord(fd, lpRecord->nFamily, lpRecord->nKind)) {
        return INVALID_SOCKET;
    }
    // The accepted socket takes the listening socket's mode and its
    // notification settings, as in Winsock.
    SOCKET_RECORD *lpAccepted = &g_aSockets[fd];
    lpAccepted->bNonBlocking = lpRecord->bNonBlocking;
    lpAccepted->bConnected = TRUE;
    PlatformAsyncInherit(static_cast<SOCKET>(fd), lpAccepted, lpRecord);
    if (addr != NULL) {
        WriteAddress(&peer, addr, addrlen);
    }
    return static_cast<SOCKET>(fd);
}

// ---------------------------------------------------------------------------
// Sending and receiving
// ---------------------------------------------------------------------------

// 0 when the buffer arguments and flags of a send or receive are valid,
// else the Winsock error.
static int CheckTransfer(const void *lpBuffer, int cbBuffer, int nFlags,
                         int nAllowedFlags) {
    if (cbBuffer < 0 || (lpBuffer == NULL && cbBuffer > 0)) {
        return WSAEFAULT;
    }
    if ((nFlags & ~nAllowedFlags) != 0) {
        return WSAEOPNOTSUPP;
    }
    return 0;
}

// send and sendto: in blocking mode everything is sent, waiting whenever
// the socket takes no more.
static int SendData(SOCKET s, SOCKET_RECORD *lpRecord, const char *lpData,
                    int cbData, int nFlags, const POSIX_ENDPOINT *lpTo) {
    int fd = static_cast<int>(s);
    if (lpRecord->bNonBlocking) {
        int nResult = PosixSend(fd, lpData, cbData, nFlags, lpTo);
        if (nResult == -WSAEWOULDBLOCK) {
            // The socket is full: FD_WRITE comes again once it has room.
            PlatformAsyncReenable(s, lpRecord, FD_WRITE);
        }
        return POSIX_FAILED(nResult) ? FailWith(-nResult) : nResult;
    }
    if (!CheckCanBlock()) {
        return SOCKET_ERROR;
    }
    BLOCKING_WAIT wait;
    BeginWait(&wait, WAIT_FOREVER);
    PlatformEnterBlockingCall();
    int cbSent = 0;
    int nError = 0;
    do {
        int nResult =
            PosixSend(fd, lpData + cbSent, cbData - cbSent, nFlags, lpTo);
        if (nResult >= 0) {
            cbSent += nResult;
        } else if (nResult == -WSAEWOULDBLOCK) {
            nError = WaitForSocket(&wait, s, POSIX_POLL_OUT);
        } else {
            nError = -nResult;
        }
    } while (nError == 0 && cbSent < cbData);
    PlatformLeaveBlockingCall();
    return nError != 0 ? FailWith(nError) : cbSent;
}

int WINAPI WsSend(SOCKET s, const char *buf, int len, int flags) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    int nError = CheckTransfer(buf, len, flags, MSG_OOB | MSG_DONTROUTE);
    if (nError != 0) {
        return FailWith(nError);
    }
    return SendData(s, lpRecord, buf, len, flags, NULL);
}

int WINAPI WsSendTo(SOCKET s, const char *buf, int len, int flags,
                    const struct sockaddr *to, int tolen) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    int nError = CheckTransfer(buf, len, flags, MSG_OOB | MSG_DONTROUTE);
    if (nError != 0) {
        return FailWith(nError);
    }
    // A stream socket sends to its peer; the address is ignored there.
    POSIX_ENDPOINT target;
    const POSIX_ENDPOINT *lpTarget = NULL;
    if (lpRecord->nKind == POSIX_KIND_DGRAM && to != NULL) {
        nError = ReadAddress(lpRecord, to, tolen, &target);
        if (nError != 0) {
            return FailWith(nError);
        }
        lpTarget = &target;
    }
    return SendData(s, lpRecord, buf, len, flags, lpTarget);
}

// recv and recvfrom: in blocking mode the call waits until something can
// be read (data, the end of the stream, or an error).
static int ReceiveData(SOCKET s, SOCKET_RECORD *lpRecord, char *lpBuffer,
                       int cbBuffer, int nFlags, POSIX_ENDPOINT *lpFrom,
                       int *lpbFromKnown) {
    int fd = static_cast<int>(s);
    if (!lpRecord->bNonBlocking && !CheckCanBlock()) {
        return SOCKET_ERROR;
    }
    int nResult =
        PosixReceive(fd, lpBuffer, cbBuffer, nFlags, lpFrom, lpbFromKnown);
    if (nResult == -WSAEWOULDBLOCK && !lpRecord->bNonBlocking) {
        BLOCKING_WAIT wait;
        BeginWait(&wait, WAIT_FOREVER);
        PlatformEnterBlockingCall();
        while (nResult == -WSAEWOULDBLOCK) {
            int nError = WaitForSocket(&wait, s, POSIX_POLL_IN);
            nResult = nError != 0 ? -nError
                                  : PosixReceive(fd, lpBuffer, cbBuffer, nFlags,
                                                 lpFrom, lpbFromKnown);
        }
        PlatformLeaveBlockingCall();
    }
    // Any receive lets FD_READ come again.
    PlatformAsyncReenable(s, lpRecord, FD_READ);
    return POSIX_FAILED(nResult) ? FailWith(-nResult) : nResult;
}

int WINAPI WsRecv(SOCKET s, char *buf, int len, int flags) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    int nError = CheckTransfer(buf, len, flags, MSG_OOB | MSG_PEEK);
    if (nError != 0) {
        return FailWith(nError);
    }
    return ReceiveData(s, lpRecord, buf, len, flags, NULL, NULL);
}

int WINAPI WsRecvFrom(SOCKET s, char *buf, int len, int flags,
                      struct sockaddr *from, int *fromlen) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    int nError = CheckTransfer(buf, len, flags, MSG_OOB | MSG_PEEK);
    if (nError == 0 && from != NULL &&
        (fromlen == NULL || *fromlen < AddressSize(lpRecord))) {
        nError = WSAEFAULT;
    }
    if (nError != 0) {
        return FailWith(nError);
    }
    POSIX_ENDPOINT sender;
    int bFromKnown = 0;
    int nResult =
        ReceiveData(s, lpRecord, buf, len, flags, &sender, &bFromKnown);
    if (nResult != SOCKET_ERROR && from != NULL && bFromKnown) {
        WriteAddress(&sender, from, fromlen);
    }
    return nResult;
}

int WINAPI WsShutdown(SOCKET s, int how) {
    if (BeginSocketCall(s) == NULL) {
        return SOCKET_ERROR;
    }
    if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH) {
        return FailWith(WSAEINVAL);
    }
    int nResult = PosixShutdown(static_cast<int>(s), how);
    return POSIX_FAILED(nResult) ? FailWith(-nResult) : 0;
}

// ---------------------------------------------------------------------------
// Socket state: modes, names, options
// ---------------------------------------------------------------------------

int WINAPI WsIoctlSocket(SOCKET s, LONG cmd, u_long *argp) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    if (argp == NULL) {
        return FailWith(WSAEFAULT);
    }
    if (cmd == FIONBIO) {
        // A socket with notifications (WSAAsyncSelect) stays non-blocking
        // until they are turned off.
        if (*argp == 0 && lpRecord->lEvent != 0) {
            return FailWith(WSAEINVAL);
        }
        lpRecord->bNonBlocking = *argp != 0;
        return 0;
    }
    if (cmd == FIONREAD) {
        int nAvailable = PosixBytesAvailable(static_cast<int>(s));
        if (POSIX_FAILED(nAvailable)) {
            return FailWith(-nAvailable);
        }
        *argp = static_cast<u_long>(nAvailable);
        return 0;
    }
    return FailWith(WSAEINVAL);
}

// getpeername and getsockname.
static int GetName(SOCKET s, int bPeer, struct sockaddr *name, int *namelen) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    if (name == NULL || namelen == NULL || *namelen < AddressSize(lpRecord)) {
        return FailWith(WSAEFAULT);
    }
    POSIX_ENDPOINT endpoint;
    int nResult = PosixGetName(static_cast<int>(s), bPeer, &endpoint);
    if (POSIX_FAILED(nResult)) {
        return FailWith(-nResult);
    }
    // Winsock has no local name for a socket that is not bound yet.
    if (!bPeer && IsUnspecified(&endpoint) && endpoint.nPort == 0) {
        return FailWith(WSAEINVAL);
    }
    WriteAddress(&endpoint, name, namelen);
    return 0;
}

int WINAPI WsGetPeerName(SOCKET s, struct sockaddr *name, int *namelen) {
    return GetName(s, 1, name, namelen);
}

int WINAPI WsGetSockName(SOCKET s, struct sockaddr *name, int *namelen) {
    return GetName(s, 0, name, namelen);
}

struct OPTION_NAME {
    int nLevel;
    int nName;
    int nOption;
};

// The Winsock options carried as a 32-bit int or BOOL; SO_LINGER and
// SO_DONTLINGER are handled on their own.
static const OPTION_NAME kOptionNames[] = {
    {SOL_SOCKET, SO_ACCEPTCONN, POSIX_OPT_ACCEPTCONN},
    {SOL_SOCKET, SO_ERROR, POSIX_OPT_ERROR},
    {SOL_SOCKET, SO_KEEPALIVE, POSIX_OPT_KEEPALIVE},
    {SOL_SOCKET, SO_RCVBUF, POSIX_OPT_RCVBUF},
    {SOL_SOCKET, SO_SNDBUF, POSIX_OPT_SNDBUF},
    {SOL_SOCKET, SO_REUSEADDR, POSIX_OPT_REUSEADDR},
    {SOL_SOCKET, SO_TYPE, POSIX_OPT_TYPE},
    {SOL_SOCKET, SO_DEBUG, POSIX_OPT_DEBUG},
    {SOL_SOCKET, SO_DONTROUTE, POSIX_OPT_DONTROUTE},
    {SOL_SOCKET, SO_BROADCAST, POSIX_OPT_BROADCAST},
    {SOL_SOCKET, SO_OOBINLINE, POSIX_OPT_OOBINLINE},
    {IPPROTO_TCP, TCP_NODELAY, POSIX_OPT_TCP_NODELAY},
};

// The backend option of a Winsock level and name: > 0, or the negated
// Winsock error (WSAEINVAL for an unknown level, WSAENOPROTOOPT for an
// unknown option).
static int FindOptionName(int nLevel, int nName) {
    if (nLevel != SOL_SOCKET && nLevel != IPPROTO_TCP) {
        return -WSAEINVAL;
    }
    for (const OPTION_NAME &option : kOptionNames) {
        if (option.nLevel == nLevel && option.nName == nName) {
            return option.nOption;
        }
    }
    return -WSAENOPROTOOPT;
}

int WINAPI WsGetSockOpt(SOCKET s, int level, int optname, char *optval,
                        int *optlen) {
    SOCKET_RECORD *lpRecord = BeginSocketCall(s);
    if (lpRecord == NULL) {
        return SOCKET_ERROR;
    }
    if (optval == NULL || optlen == NULL) {
        return FailWith(WSAEFAULT);
    }
    int fd = static_cast<int>(s);
    int bOn = 0;
    int nSeconds = 0;
    if (level == SOL_SOCKET && optname == SO_LINGER) {
        if (*optlen < static_cast<int>(sizeof(LINGER))) {
            return FailWith(WSAEFAULT);
        }
        int nResult = PosixGetLinger(fd, &bOn, &nSeconds);
        if (POSIX_FAILED(nResult)) {
            return FailWith(-nResult);
        }
        LINGER linger;
        linger.l_onoff = static_cast<u_short>(bOn);
        linger.l_linger = static_cast<u_short>(nSeconds);
        memcpy(optval, &linger, sizeof(linger));
        *optlen = static_cast<int>(sizeof(linger));
        return 0;
    }
    int nValue = 0;
    int nResult;
    if (level == SOL_SOCKET && optname == SO_DONTLINGER) {
        nResult = PosixGetLinger(fd, &bOn, &nSeconds);
        nValue = !bOn;
    } else {
        int nOption = FindOptionName(level, optname);
        if (POSIX_FAILED(nOption)) {
            return FailWith(-nOption);
        }
        nResult = PosixGetOption(fd, nOption, &nValue);
        if (nOption == POSIX_OPT_ERROR && !POSIX_FAILED(nResult)) {
            if (nValue != 0 && lpRecord->bConnectPending) {
                // Reading the error ends the pending connect: keep it.
                lpRecord->bConnectPending = FALSE;
                lpRecord->nConnectError = nValue;
            } else if (nValue == 0) {
                nValue = lpRecord->nConnectError;
            }
        }
    }
    if (POSIX_FAILED(nResult)) {
        return FailWith(-nResult);
    }
    if (*optlen < static_cast<int>(sizeof(int))) {
        return FailWith(WSAEFAULT);
    }
    memcpy(optval, &nValue, sizeof(nValue));
    *optlen = static_cast<int>(sizeof(nValue));
    return 0;
}

int WINAPI WsSetSockOpt(SOCKET s, int level, int optname, const char *optval,
                        int optlen) {
    if (BeginSocketCall(s) == NULL) {
        return SOCKET_ERROR;
    }
    if (optval == NULL) {
        return FailWith(WSAEFAULT);
    }
    int fd = static_cast<int>(s);
    int nResult;
    if (level == SOL_SOCKET && optname == SO_LINGER) {
        if (optlen < static_cast<int>(sizeof(LINGER))) {
            return FailWith(WSAEFAULT);
        }
        LINGER linger;
        memcpy(&linger, optval, sizeof(linger));
        nResult = PosixSetLinger(fd, linger.l_onoff != 0, linger.l_linger);
        return POSIX_FAILED(nResult) ? FailWith(-nResult) : 0;
    }
    if (optlen < static_cast<int>(sizeof(int))) {
        return FailWith(WSAEFAULT);
    }
    int nValue;
    memcpy(&nValue, optval, sizeof(nValue));
    if (level == SOL_SOCKET && optname == SO_DONTLINGER) {
        // Keeps the linger time; only switches lingering.
        int bOn = 0;
        int nSeconds = 0;
        nResult = PosixGetLinger(fd, &bOn, &nSeconds);
        if (!POSIX_FAILED(nResult)) {
            nResult = PosixSetLinger(fd, nValue == 0, nSeconds);
        }
        return POSIX_FAILED(nResult) ? FailWith(-nResult) : 0;
    }
    int nOption = FindOptionName(level, optname);
    if (POSIX_FAILED(nOption)) {
        return FailWith(-nOption);
    }
    nResult = PosixSetOption(fd, nOption, nValue);
    return POSIX_FAILED(nResult) ? FailWith(-nResult) : 0;
}

// ---------------------------------------------------------------------------
// select
// ---------------------------------------------------------------------------

// The sets of select flattened: one entry per distinct socket, in the
// order of the wait's poll entries.
#define SELECT_READ 0x1
#define SELECT_WRITE 0x2
#define SELECT_EXCEPT 0x4

struct SELECT_STATE {
    int anSets[POSIX_POLL_MAX];  // SELECT_* sets the socket is in
    int anReady[POSIX_POLL_MAX]; // SELECT_* sets it is ready for
};

// Adds the sockets of one set; FALSE with the error set when one of them
// is not a socket of this module.
static BOOL AddSelectSet(BLOCKING_WAIT *lpWait, SELECT_STATE *lpState,
                         const fd_set *lpSet, int nSet) {
    if (lpSet == NULL) {
        return TRUE;
    }
    for (u_int i = 0; i < lpSet->fd_count; i++) {
        SOCKET s = lpSet->fd_array[i];
        if (FindRecord(s) == NULL) {
            SetLastError(WSAENOTSOCK);
            return FALSE;
        }
        int nIndex = 0;
        while (nIndex < lpWait->nSockets && lpWait->aSockets[nIndex] != s) {
            nIndex++;
        }
        if (nIndex == lpWait->nSockets) {
            AddWaitSocket(lpWait, s, 0);
            lpState->anSets[nIndex] = 0;
        }
        lpState->anSets[nIndex] |= nSet;
    }
    return TRUE;
}

// The poll events a select needs for one socket.
static int SelectEvents(const SOCKET_RECORD *lpRecord, int nSets) {
    int nEvents = 0;
    if ((nSets & SELECT_READ) && lpRecord->nConnectError == 0) {
        nEvents |= POSIX_POLL_IN;
    }
    if ((nSets & SELECT_WRITE) || lpRecord->bConnectPending) {
        nEvents |= POSIX_POLL_OUT;
    }
    if (nSets & SELECT_EXCEPT) {
        nEvents |= POSIX_POLL_PRI;
    }
    return nEvents;
}

// Which sets one socket is ready for after a poll (anReady): 0, or the
// Winsock error that makes select fail.
static int EvaluateSelectSocket(BLOCKING_WAIT *lpWait, SELECT_STATE *lpState,
                                int i) {
    POSIX_POLL_ENTRY *lpEntry = &lpWait->aEntries[i];
    SOCKET_RECORD *lpRecord = FindRecord(lpWait->aSockets[i]);
    int nSets = lpState->anSets[i];
    int nReturned = lpEntry->nReturned;
    lpState->anReady[i] = 0;
    if (lpRecord == NULL || (nReturned & POSIX_POLL_INVALID)) {
        return WSAENOTSOCK;
    }
    if (lpRecord->bConnectPending &&
        (nReturned & (POSIX_POLL_OUT | POSIX_POLL_ERROR | POSIX_POLL_HANGUP))) {
        lpRecord->nConnectError =
            PlatformReadConnectResult(lpWait->aSockets[i], lpEntry);
        lpRecord->bConnectPending = FALSE;
    }
    BOOL bFailed = lpRecord->nConnectError != 0;
    BOOL bPending = lpRecord->bConnectPending;
    int nReady = 0;
    if ((nSets & SELECT_READ) && !bFailed && !bPending &&
        (nReturned & (POSIX_POLL_IN | POSIX_POLL_ERROR | POSIX_POLL_HANGUP))) {
        nReady |= SELECT_READ;
    }
    if ((nSets & SELECT_WRITE) && !bFailed && !bPending &&
        (nReturned & (POSIX_POLL_OUT | POSIX_POLL_ERROR | POSIX_POLL_HANGUP))) {
        nReady |= SELECT_WRITE;
    }
    if ((nSets & SELECT_EXCEPT) && (bFailed || (nReturned & POSIX_POLL_PRI))) {
        nReady |= SELECT_EXCEPT;
    }
    if ((nSets & SELECT_WRITE) && bFailed && !(nSets & SELECT_EXCEPT)) {
        return lpRecord->nConnectError;
    }
    lpState->anReady[i] = nReady;
    if (nReady == 0) {
        lpEntry->nEvents = SelectEvents(lpRecord, nSets);
        // An error or hang-up that counts for none of the socket's sets
        // stays as it is: polling the socket again would only spin.
        if (nReturned & (POSIX_POLL_ERROR | POSIX_POLL_HANGUP)) {
            lpEntry->fd = -1;
        }
    }
    return 0;
}

// The number of (socket, set) pairs that are ready, or the negated Winsock
// error that makes select fail.
static int EvaluateSelect(BLOCKING_WAIT *lpWait, SELECT_STATE *lpState) {
    int nCount = 0;
    for (int i = 0; i < lpWait->nSockets; i++) {
        int nError = EvaluateSelectSocket(lpWait, lpState, i);
        if (nError != 0) {
            return -nError;
        }
        int nReady = lpState->anReady[i];
        nCount += ((nReady & SELECT_READ) != 0) +
                  ((nReady & SELECT_WRITE) != 0) +
                  ((nReady & SELECT_EXCEPT) != 0);
    }
    return nCount;
}

// Leaves in a set only the sockets that are ready for it.
static void KeepReady(const BLOCKING_WAIT *lpWait, const SELECT_STATE *lpState,
                      fd_set *lpSet, int nSet) {
    if (lpSet == NULL) {
        return;
    }
    u_int nKept = 0;
    for (u_int i = 0; i < lpSet->fd_count; i++) {
        SOCKET s = lpSet->fd_array[i];
        for (int j = 0; j < lpWait->nSockets; j++) {
            if (lpWait->aSockets[j] == s) {
                if (lpState->anReady[j] & nSet) {
                    lpSet->fd_array[nKept++] = s;
                }
                break;
            }
        }
    }
    lpSet->fd_count = nKept;
}

// The wait of a select with a time: polls, and evaluates after every
// event, until a socket is ready, the time runs out or the call ends.
static int WaitForSelect(BLOCKING_WAIT *lpWait, SELECT_STATE *lpState) {
    int nCount = 0;
    PlatformEnterBlockingCall();
    while (nCount == 0) {
        int nError = WaitForSocketEvents(lpWait);
        if (nError != 0) {
            nCount = -nError;
        } else if (lpWait->bTimedOut) {
            break;
        } else {
            nCount = EvaluateSelect(lpWait, lpState);
        }
    }
    PlatformLeaveBlockingCall();
    return nCount;
}

int WINAPI WsSelect(int nfds, fd_set *readfds, fd_set *writefds,
                    fd_set *exceptfds, const struct timeval *timeout) {
    (void)nfds;
    if (!PlatformSocketsStarted()) {
        return FailWith(WSANOTINITIALISED);
    }
    fd_set *alpSets[] = {readfds, writefds, exceptfds};
    for (fd_set *lpSet : alpSets) {
        if (lpSet != NULL && lpSet->fd_count > FD_SETSIZE) {
            return FailWith(WSAEINVAL);
        }
    }
    int64_t nTimeoutMs = WAIT_FOREVER;
    if (timeout != NULL) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
            return FailWith(WSAEINVAL);
        }
        // Rounded up: a wait of some microseconds still waits.
        nTimeoutMs = static_cast<int64_t>(timeout->tv_sec) * 1000 +
                     (static_cast<int64_t>(timeout->tv_usec) + 999) / 1000;
    }
    static_assert(3 * FD_SETSIZE + 1 <= POSIX_POLL_MAX,
                  "three full sets and the queue fit one poll");
    BLOCKING_WAIT wait;
    SELECT_STATE state;
    BeginWait(&wait, nTimeoutMs);
    if (!AddSelectSet(&wait, &state, readfds, SELECT_READ) ||
        !AddSelectSet(&wait, &state, writefds, SELECT_WRITE) ||
        !AddSelectSet(&wait, &state, exceptfds, SELECT_EXCEPT)) {
        return SOCKET_ERROR;
    }
    if (wait.nSockets == 0) {
        return FailWith(WSAEINVAL);
    }
    if (nTimeoutMs != 0 && !CheckCanBlock()) {
        return SOCKET_ERROR;
    }
    for (int i = 0; i < wait.nSockets; i++) {
        wait.aEntries[i].nEvents =
            SelectEvents(FindRecord(wait.aSockets[i]), state.anSets[i]);
    }
    // A first look without the hook: a select whose sockets are ready
    // does not wait.
    int nCount = PosixPoll(wait.aEntries, wait.nSockets, 0);
    if (!POSIX_FAILED(nCount)) {
        nCount = EvaluateSelect(&wait, &state);
    }
    if (nCount == 0 && nTimeoutMs != 0) {
        nCount = WaitForSelect(&wait, &state);
    }
    if (POSIX_FAILED(nCount)) {
        return FailWith(-nCount);
    }
    if (nCount == 0) {
        memset(state.anReady, 0, sizeof(state.anReady));
    }
    KeepReady(&wait, &state, readfds, SELECT_READ);
    KeepReady(&wait, &state, writefds, SELECT_WRITE);
    KeepReady(&wait, &state, exceptfds, SELECT_EXCEPT);
    return nCount;
}
