// wsock_test.cpp - the socket module's start-up part, bound by name the way
// the library binds it: version negotiation, start-up counting, the error
// number, the blocking hook rules and the blocking state; and the errno
// translation of the POSIX side against the Winsock numbers.
#include <windows.h>
#include <winsock.h>

#include "platform_module.h"
#include "sockbackend.h"
#include "wsock_internal.h"
#include "wsock_table.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <thread>

namespace {

// Binds the module's functions; every test leaves the start-up count as it
// found it (0).
class Wsock : public ::testing::Test {
  protected:
    // BindWsock fails with ASSERT, which returns only from BindWsock itself. The wrapper ends
    // SetUp as well, so no test body runs with half-filled pointers. bNames keeps its default, so
    // the name resolution pointers stay null in these tests.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BindWsock(&ws, "WSOCK32.DLL"));
        ASSERT_FALSE(PlatformSocketsStarted());
    }

    // The ASSERT leaves only this helper, not the calling test. Each successful call counts one
    // start-up, which the test has to balance with WSACleanup, because the next SetUp insists on a
    // count of 0.
    void Start() {
        WSADATA data;
        ASSERT_EQ(0, ws.WSAStartup(MAKEWORD(1, 1), &data));
    }

    WSOCK ws = {};
};

TEST_F(Wsock, StartupNegotiatesVersionOneOne) {
    // MAKEWORD puts the major version in the low byte, so {1, 2} asks for 1.2 and is granted 1.1.
    // {0, 9} is version 0.9 but reads 0x0900 as a number, more than 0x0101; comparing whole words
    // would let it through.
    struct {
        WORD wRequested;
        int nResult;
    } cases[] = {
        {MAKEWORD(1, 1), 0},
        {MAKEWORD(2, 2), 0},
        {MAKEWORD(1, 2), 0},
        {MAKEWORD(1, 0), WSAVERNOTSUPPORTED},
        {MAKEWORD(0, 9), WSAVERNOTSUPPORTED},
        {0, WSAVERNOTSUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wRequested);
        WSADATA data;
        // The fill makes an unwritten field show: wHighVersion would read 0xCCCC. It is checked
        // for refused versions too, since the caller learns from it what the module supports.
        memset(&data, 0xCC, sizeof(data));
        ASSERT_EQ(c.nResult, ws.WSAStartup(c.wRequested, &data));
        EXPECT_EQ(MAKEWORD(1, 1), data.wHighVersion);
        if (c.nResult == 0) {
            EXPECT_EQ(MAKEWORD(1, 1), data.wVersion);
            EXPECT_STREQ("Running", data.szSystemStatus);
            EXPECT_NE('\0', data.szDescription[0]);
            EXPECT_EQ(32767, data.iMaxSockets);
            EXPECT_EQ(65467, data.iMaxUdpDg);
            EXPECT_EQ(nullptr, data.lpVendorInfo);
            EXPECT_EQ(0, ws.WSACleanup());
        }
    }
    EXPECT_EQ(WSAEFAULT, ws.WSAStartup(MAKEWORD(1, 1), NULL));
    EXPECT_FALSE(PlatformSocketsStarted()) << "failures count no start-up";
}

TEST_F(Wsock, CleanupBalancesStartups) {
    // Clears the error number, so that the WSANOTINITIALISED read below must come from the
    // WSACleanup call in between.
    ws.WSASetLastError(0);
    EXPECT_EQ(SOCKET_ERROR, ws.WSACleanup());
    EXPECT_EQ(WSANOTINITIALISED, ws.WSAGetLastError());

    Start();
    Start();
    EXPECT_EQ(0, ws.WSACleanup());
    EXPECT_TRUE(PlatformSocketsStarted());
    EXPECT_EQ(0, ws.WSACleanup());
    EXPECT_FALSE(PlatformSocketsStarted());
    EXPECT_EQ(SOCKET_ERROR, ws.WSACleanup());
    EXPECT_EQ(WSANOTINITIALISED, ws.WSAGetLastError());
}

TEST_F(Wsock, ErrorNumberIsTheThreadsLastError) {
    ws.WSASetLastError(WSAETIMEDOUT);
    EXPECT_EQ(static_cast<DWORD>(WSAETIMEDOUT), GetLastError());
    SetLastError(WSAECONNREFUSED);
    EXPECT_EQ(WSAECONNREFUSED, ws.WSAGetLastError());
    int nOther = -1;
    // join completes the write to nOther before it is compared. The new thread has set no error of
    // its own, so it reads 0 and not this thread's WSAECONNREFUSED.
    std::thread([&] { nOther = ws.WSAGetLastError(); }).join();
    EXPECT_EQ(0, nOther);
}

// The two hooks serve as distinct addresses to compare. The one test that runs a blocking hook
// installs neither of them.
BOOL WINAPI FirstHook(void) {
    return FALSE;
}

BOOL WINAPI SecondHook(void) {
    return FALSE;
}

TEST_F(Wsock, HookNeedsStartupAndAProcedure) {
    ws.WSASetLastError(0);
    EXPECT_EQ(nullptr, ws.WSASetBlockingHook(PlatformProc(FirstHook)));
    EXPECT_EQ(WSANOTINITIALISED, ws.WSAGetLastError());
    EXPECT_EQ(SOCKET_ERROR, ws.WSAUnhookBlockingHook());
    EXPECT_EQ(WSANOTINITIALISED, ws.WSAGetLastError());

    Start();
    EXPECT_EQ(nullptr, ws.WSASetBlockingHook(NULL));
    EXPECT_EQ(WSAEFAULT, ws.WSAGetLastError());
    EXPECT_EQ(0, ws.WSACleanup());
}

TEST_F(Wsock, HookReturnsThePreviousOneAndUnhookRestoresTheDefault) {
    Start();
    FARPROC pfnDefault = PlatformGetBlockingHook();
    ASSERT_NE(nullptr, pfnDefault);
    EXPECT_EQ(pfnDefault, ws.WSASetBlockingHook(PlatformProc(FirstHook)));
    EXPECT_EQ(PlatformProc(FirstHook),
              ws.WSASetBlockingHook(PlatformProc(SecondHook)));
    EXPECT_EQ(PlatformProc(SecondHook), PlatformGetBlockingHook());

    FARPROC pfnOther = nullptr;
    std::thread([&] { pfnOther = PlatformGetBlockingHook(); }).join();
    EXPECT_EQ(pfnDefault, pfnOther) << "hooks are per thread";

    // Unhooking goes straight back to the default and not one step back to FirstHook: the replaced
    // hooks form no stack.
    EXPECT_EQ(0, ws.WSAUnhookBlockingHook());
    EXPECT_EQ(pfnDefault, PlatformGetBlockingHook());
    EXPECT_EQ(pfnDefault, ws.WSASetBlockingHook(PlatformProc(FirstHook)));
    EXPECT_EQ(0, ws.WSAUnhookBlockingHook());
    EXPECT_EQ(0, ws.WSACleanup());
}

TEST_F(Wsock, DefaultHookPumpsOneMessagePerCall) {
    MSG msg;
    // Empties the thread's queue first, so that exactly the two messages posted below are waiting:
    // two calls report a message and the third reports none. With a NULL window, PostMessageA
    // posts to the calling thread's own queue.
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    }
    ASSERT_TRUE(PostMessageA(NULL, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessageA(NULL, WM_USER + 2, 0, 0));
    EXPECT_TRUE(PlatformRunBlockingHook());
    EXPECT_TRUE(PlatformRunBlockingHook());
    EXPECT_FALSE(PlatformRunBlockingHook());
}

TEST_F(Wsock, CancelNeedsABlockingCall) {
    Start();
    EXPECT_FALSE(ws.WSAIsBlocking());
    EXPECT_EQ(SOCKET_ERROR, ws.WSACancelBlockingCall());
    EXPECT_EQ(WSAEINVAL, ws.WSAGetLastError());

    // Enters the blocking state directly, without a socket that really waits. While it lasts,
    // replacing the hook is refused with WSAEINPROGRESS, and a cancel only marks the call, which
    // is still blocking until it is left.
    PlatformEnterBlockingCall();
    EXPECT_TRUE(ws.WSAIsBlocking());
    EXPECT_FALSE(PlatformIsBlockingCallCanceled());
    EXPECT_EQ(nullptr, ws.WSASetBlockingHook(PlatformProc(FirstHook)));
    EXPECT_EQ(WSAEINPROGRESS, ws.WSAGetLastError());
    EXPECT_EQ(0, ws.WSACancelBlockingCall());
    EXPECT_TRUE(PlatformIsBlockingCallCanceled());
    PlatformLeaveBlockingCall();

    EXPECT_FALSE(ws.WSAIsBlocking());
    EXPECT_EQ(0, ws.WSACleanup());
}

TEST(SockBackend, ErrnoMapsToWinsockNumbers) {
    // A table rather than a switch, so EWOULDBLOCK and EAGAIN can both be listed where they are
    // the same number. Several errno values share one result, such as EPIPE and ECONNRESET.
    struct {
        int nErrno;
        int nWsaError;
    } cases[] = {
        {0, 0},
        {EINTR, WSAEINTR},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEINPROGRESS},
        {ENOTSOCK, WSAENOTSOCK},
        {EBADF, WSAENOTSOCK},
        {EALREADY, WSAEALREADY},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNREFUSED, WSAECONNREFUSED},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENOTCONN, WSAENOTCONN},
        {ENOENT, WSAENETDOWN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.nWsaError, PosixMapErrno(c.nErrno)) << c.nErrno;
    }
}

} // namespace
