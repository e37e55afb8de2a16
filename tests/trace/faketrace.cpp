// faketrace.cpp - a stand-in trace library for the tests of the library's
// trace facility: it exports the trace functions and the hooks under the
// trace library's names (all but WSAGetTraceFile and TX_getservbyport, so
// that missing names can be seen to stay unbound), records what each call
// received, and can be told what to return.
#include "vezedire.h"

#include <string.h>

#include "faketrace.h"

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#include <windows.h>
// Holds the calling thread for about 100 ms, the delay that WSASetupTrace puts before it counts
// itself. Sleep takes milliseconds.
static void Pause(void) {
    Sleep(100);
}
#else
// Default visibility keeps FakeTraceLog in the dynamic symbol table even when the module is built
// with hidden symbols. The tests look it up by name at run time, so it has to be there.
#define FAKE_EXPORT __attribute__((visibility("default")))
#include <unistd.h>
static void Pause(void) {
    // usleep counts microseconds: 100 * 1000 is the same 100 ms as in the Windows branch.
    usleep(100 * 1000);
}
#endif

// The one record that the exports below write to. It starts zeroed, so until a test sets a field,
// WSAEnableTrace and WSADisableTrace return 0 and the hooks pass results through.
static FAKETRACELOG g_Log = {};

// Kept outside g_Log because the tests clear that record with memset between cases, while set-up
// runs once per process. Hooks can therefore still read the socket error after a reset.
static int(WINAPI *g_lpfnGetLastError)(void);

// Keeps one hook call; the socket error is read as a hook would read it.
static void Record(const char *pszHook, long long nResult, unsigned long long s,
                   const void *lpData, int cbData) {
    // nHookCalls is the number of calls so far, so it is also the index of this one. With 32
    // slots, call 0 and call 32 share slot 0, and the older one is overwritten.
    FAKEHOOKCALL *lpCall = &g_Log.calls[g_Log.nHookCalls % FAKE_HOOK_CALLS];
    // A reused slot still holds an earlier call. Clearing it removes leftover data bytes and
    // supplies the terminator for szHook, since the strncpy below stops one byte short of the end.
    memset(lpCall, 0, sizeof(*lpCall));
    strncpy(lpCall->szHook, pszHook, sizeof(lpCall->szHook) - 1);
    lpCall->nResult = nResult;
    lpCall->s = s;
    // -1 stands for "no function yet", when a hook runs before WSASetupTrace.
    lpCall->nSocketError =
        g_lpfnGetLastError != nullptr ? g_lpfnGetLastError() : -1;
    // The length is stored as passed, even if fewer bytes are kept: for 3000 bytes cbData is 3000
    // and data holds the first 2048.
    lpCall->cbData = cbData;
    if (lpData != nullptr && cbData > 0)
        memcpy(lpCall->data, lpData,
               cbData < FAKE_DATA_SIZE ? (size_t)cbData : FAKE_DATA_SIZE);
    // Counted last, once the slot is filled. The tests find the latest call at (nHookCalls - 1) %
    // FAKE_HOOK_CALLS.
    g_Log.nHookCalls++;
}

// Picks what an int hook returns. Hooks call Record first with the original value, so with
// nReplacement 42 the log still shows what the socket call gave while the caller gets 42.
static int Result(int nResult) {
    return g_Log.bReplaceResult ? g_Log.nReplacement : nResult;
}

extern "C" {

// Hands out the live record, not a copy: tests read results through the pointer and also write the
// settings that steer later calls.
FAKE_EXPORT FAKETRACELOG *WINAPI FakeTraceLog(void) {
    return &g_Log;
}

// Slow on purpose: two threads enabling at once would both get here if the
// library did not serialise its first load.
VEZEDIRE_EXPORT INT WINAPI WSASetupTrace(const TRACESETUP *lpSetup) {
    Pause();
    // Atomic, so that two set-ups running at once would show up as 2 and not be lost in a race.
    __atomic_add_fetch(&g_Log.nSetups, 1, __ATOMIC_SEQ_CST);
    g_lpfnGetLastError = lpSetup->lpfnGetLastError;
    // Stored as plain addresses, which a test compares with the library's own socket table
    // entries.
    g_Log.lpfnGetLastError =
        reinterpret_cast<void *>(lpSetup->lpfnGetLastError);
    g_Log.lpfnSetLastError =
        reinterpret_cast<void *>(lpSetup->lpfnSetLastError);
    return 1;
}

VEZEDIRE_EXPORT INT WINAPI WSAEnableTrace(LPCSTR lpszTraceFile,
                                          DWORD dwTraceFlags) {
    // Atomic because a test enables tracing from two threads and expects a count of exactly 2.
    __atomic_add_fetch(&g_Log.nEnables, 1, __ATOMIC_SEQ_CST);
    g_Log.bFileNull = lpszTraceFile == nullptr;
    // Emptied first, so a null name does not leave the previous call's name behind. bFileNull
    // tells a null name from an empty one.
    g_Log.szFile[0] = '\0';
    if (lpszTraceFile != nullptr)
        strncpy(g_Log.szFile, lpszTraceFile, sizeof(g_Log.szFile) - 1);
    g_Log.dwFlags = dwTraceFlags;
    // Chosen by the test, for example 7, to see that the library passes it on unchanged.
    return g_Log.nEnableResult;
}

VEZEDIRE_EXPORT INT WINAPI WSADisableTrace(void) {
    g_Log.nDisables++;
    return g_Log.nDisableResult;
}

// This and the next three exports record nothing and give fixed or echoed answers. They must exist
// because a test expects their table entries to be bound.
VEZEDIRE_EXPORT DWORD WINAPI WSAGetTraceUsage(void) {
    return 0;
}

VEZEDIRE_EXPORT BOOL WINAPI WSASetTraceFile(LPCSTR lpszTraceFile) {
    (void)lpszTraceFile;
    return TRUE;
}

VEZEDIRE_EXPORT DWORD WINAPI WSASetTraceFlags(DWORD dwTraceFlags) {
    return dwTraceFlags;
}

VEZEDIRE_EXPORT DWORD WINAPI WSAGetTraceFlags(void) {
    return 0;
}

// A positive cbBuffer means a dump of that many bytes; otherwise lpBuffer must be a terminated
// string, copied with its terminator. "Decrypted buffer of 100 bytes" has 29 characters, so 30
// bytes are copied.
VEZEDIRE_EXPORT INT WINAPI VEZEdireWrite(DWORD dwTraceFlags, LPCVOID lpBuffer,
                                         INT cbBuffer) {
    g_Log.nWrites++;
    g_Log.dwWriteFlags = dwTraceFlags;
    g_Log.cbWrite = cbBuffer;
    // Removes the rest of a longer earlier line or dump.
    memset(g_Log.write, 0, sizeof(g_Log.write));
    size_t cbCopy = cbBuffer > 0
                        ? (size_t)cbBuffer
                        : strlen(static_cast<const char *>(lpBuffer)) + 1;
    memcpy(g_Log.write, lpBuffer,
           cbCopy < sizeof(g_Log.write) ? cbCopy : sizeof(g_Log.write));
    return 1;
}

// Widens a socket handle to the type of FAKEHOOKCALL::s, whatever its size on the platform.
#define S(s) ((unsigned long long)(s))

VEZEDIRE_EXPORT SOCKET WINAPI TX_accept(SOCKET r, SOCKET s, struct sockaddr *,
                                        int *) {
    Record("TX_accept", (long long)r, S(s), nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT int WINAPI TX_bind(int r, SOCKET s, const struct sockaddr *,
                                   int) {
    Record("TX_bind", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_closesocket(int r, SOCKET s) {
    Record("TX_closesocket", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_connect(int r, SOCKET s,
                                      const struct sockaddr *name, int len) {
    Record("TX_connect", r, S(s), name, len);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_ioctlsocket(int r, SOCKET s, LONG, u_long *) {
    Record("TX_ioctlsocket", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_getpeername(int r, SOCKET s, struct sockaddr *,
                                          int *) {
    Record("TX_getpeername", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_getsockname(int r, SOCKET s, struct sockaddr *,
                                          int *) {
    Record("TX_getsockname", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_getsockopt(int r, SOCKET s, int, int, char *,
                                         int *) {
    Record("TX_getsockopt", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_listen(int r, SOCKET s, int) {
    Record("TX_listen", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_recv(int r, SOCKET s, char *buf, int len, int) {
    Record("TX_recv", r, S(s), buf, r > 0 ? r : 0);
    (void)len;
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_recvfrom(int r, SOCKET s, char *, int, int,
                                       struct sockaddr *, int *) {
    Record("TX_recvfrom", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_select(int r, int, fd_set *, fd_set *, fd_set *,
                                     const struct timeval *) {
    Record("TX_select", r, 0, nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_send(int r, SOCKET s, const char *buf, int len,
                                   int) {
    Record("TX_send", r, S(s), buf, len);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_sendto(int r, SOCKET s, const char *, int, int,
                                     const struct sockaddr *, int) {
    Record("TX_sendto", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_setsockopt(int r, SOCKET s, int, int,
                                         const char *, int) {
    Record("TX_setsockopt", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_shutdown(int r, SOCKET s, int) {
    Record("TX_shutdown", r, S(s), nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT SOCKET WINAPI TX_socket(SOCKET r, int, int, int) {
    Record("TX_socket", (long long)r, S(r), nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT struct hostent *WINAPI TX_gethostbyaddr(struct hostent *r,
                                                        const char *addr,
                                                        int len, int) {
    Record("TX_gethostbyaddr", r != nullptr, 0, addr, len);
    return r;
}
VEZEDIRE_EXPORT struct hostent *WINAPI TX_gethostbyname(struct hostent *r,
                                                        const char *name) {
    Record("TX_gethostbyname", r != nullptr, 0, name,
           name != nullptr ? (int)strlen(name) : 0);
    return r;
}
VEZEDIRE_EXPORT int WINAPI TX_gethostname(int r, char *, int) {
    Record("TX_gethostname", r, 0, nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT struct servent *WINAPI TX_getservbyname(struct servent *r,
                                                        const char *,
                                                        const char *) {
    Record("TX_getservbyname", r != nullptr, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT struct protoent *WINAPI TX_getprotobynumber(struct protoent *r,
                                                            int) {
    Record("TX_getprotobynumber", r != nullptr, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT struct protoent *WINAPI TX_getprotobyname(struct protoent *r,
                                                          const char *) {
    Record("TX_getprotobyname", r != nullptr, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT BOOL WINAPI TX_WSAIsBlocking(BOOL r) {
    Record("TX_WSAIsBlocking", r, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT int WINAPI TX_WSAUnhookBlockingHook(int r) {
    Record("TX_WSAUnhookBlockingHook", r, 0, nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT FARPROC WINAPI TX_WSASetBlockingHook(FARPROC r, FARPROC) {
    Record("TX_WSASetBlockingHook", r != nullptr, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT int WINAPI TX_WSACancelBlockingCall(int r) {
    Record("TX_WSACancelBlockingCall", r, 0, nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetServByName(HANDLE r, HWND, u_int,
                                                       const char *,
                                                       const char *, char *,
                                                       int) {
    Record("TX_WSAAsyncGetServByName", r != nullptr, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetServByPort(HANDLE r, HWND, u_int,
                                                       int, const char *,
                                                       char *, int) {
    Record("TX_WSAAsyncGetServByPort", r != nullptr, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetProtoByName(HANDLE r, HWND, u_int,
                                                        const char *, char *,
                                                        int) {
    Record("TX_WSAAsyncGetProtoByName", r != nullptr, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetProtoByNumber(HANDLE r, HWND, u_int,
                                                          int, char *, int) {
    Record("TX_WSAAsyncGetProtoByNumber", r != nullptr, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetHostByName(HANDLE r, HWND, u_int,
                                                       const char *, char *,
                                                       int) {
    Record("TX_WSAAsyncGetHostByName", r != nullptr, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT HANDLE WINAPI TX_WSAAsyncGetHostByAddr(HANDLE r, HWND, u_int,
                                                       const char *, int, int,
                                                       char *, int) {
    Record("TX_WSAAsyncGetHostByAddr", r != nullptr, 0, nullptr, 0);
    return r;
}
VEZEDIRE_EXPORT int WINAPI TX_WSACancelAsyncRequest(int r, HANDLE) {
    Record("TX_WSACancelAsyncRequest", r, 0, nullptr, 0);
    return Result(r);
}
VEZEDIRE_EXPORT int WINAPI TX_WSAAsyncSelect(int r, SOCKET s, HWND, u_int,
                                             LONG) {
    Record("TX_WSAAsyncSelect", r, S(s), nullptr, 0);
    return Result(r);
}
// The node name is kept as the call's data; the list's address as its
// socket field, so a test can see the list given back to freeaddrinfo.
VEZEDIRE_EXPORT int WINAPI TX_getaddrinfo(int r, const char *node, const char *,
                                          const ADDRESSINFO *,
                                          ADDRESSINFO **res) {
    Record("TX_getaddrinfo", r, res != nullptr ? S((SOCKET)*res) : 0, node,
           node != nullptr ? (int)strlen(node) : 0);
    return Result(r);
}
VEZEDIRE_EXPORT void WINAPI TX_freeaddrinfo(ADDRESSINFO *ai) {
    Record("TX_freeaddrinfo", 0, S((SOCKET)ai), nullptr, 0);
}

} // extern "C"
