// wsock_test.cpp - the socket module's start-up part, bound by name the way
// the library binds it: version negotiation, start-up counting, the error
// number, the blocking hook rules and the blocking state; and the errno
// translation of the POSIX side against the Winsock numbers.
#include <windows.h>
#include <winsock.h>

#include "platform_module.h"
#include "sockbackend.h"
#include "wsock_internal.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <thread>

namespace {

typedef int(WINAPI *STARTUP_PROC)(WORD, LPWSADATA);
typedef int(WINAPI *CLEANUP_PROC)(void);
typedef int(WINAPI *GETERROR_PROC)(void);
typedef void(WINAPI *SETERROR_PROC)(int);
typedef FARPROC(WINAPI *SETHOOK_PROC)(FARPROC);
typedef int(WINAPI *UNHOOK_PROC)(void);
typedef BOOL(WINAPI *ISBLOCKING_PROC)(void);
typedef int(WINAPI *CANCEL_PROC)(void);

struct SOCKET_TABLE {
    STARTUP_PROC pfnStartup;
    CLEANUP_PROC pfnCleanup;
    GETERROR_PROC pfnGetLastError;
    SETERROR_PROC pfnSetLastError;
    SETHOOK_PROC pfnSetBlockingHook;
    UNHOOK_PROC pfnUnhookBlockingHook;
    ISBLOCKING_PROC pfnIsBlocking;
    CANCEL_PROC pfnCancelBlockingCall;
};

template <typename PROC>
void Bind(HMODULE hModule, const char *pszName, PROC &pfn) {
    pfn = PlatformProcAs<PROC>(GetProcAddress(hModule, pszName));
    ASSERT_NE(nullptr, pfn) << pszName;
}

// Binds the module's functions; every test leaves the start-up count as it
// found it (0).
class Wsock : public ::testing::Test {
  protected:
    void SetUp() override {
        HMODULE hModule = LoadLibraryA("WSOCK32.DLL");
        ASSERT_NE(nullptr, hModule);
        Bind(hModule, "WSAStartup", ws.pfnStartup);
        Bind(hModule, "WSACleanup", ws.pfnCleanup);
        Bind(hModule, "WSAGetLastError", ws.pfnGetLastError);
        Bind(hModule, "WSASetLastError", ws.pfnSetLastError);
        Bind(hModule, "WSASetBlockingHook", ws.pfnSetBlockingHook);
        Bind(hModule, "WSAUnhookBlockingHook", ws.pfnUnhookBlockingHook);
        Bind(hModule, "WSAIsBlocking", ws.pfnIsBlocking);
        Bind(hModule, "WSACancelBlockingCall", ws.pfnCancelBlockingCall);
        ASSERT_FALSE(PlatformSocketsStarted());
    }

    void Start() {
        WSADATA data;
        ASSERT_EQ(0, ws.pfnStartup(MAKEWORD(1, 1), &data));
    }

    SOCKET_TABLE ws = {};
};

TEST_F(Wsock, StartupNegotiatesVersionOneOne) {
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
        memset(&data, 0xCC, sizeof(data));
        ASSERT_EQ(c.nResult, ws.pfnStartup(c.wRequested, &data));
        EXPECT_EQ(MAKEWORD(1, 1), data.wHighVersion);
        if (c.nResult == 0) {
            EXPECT_EQ(MAKEWORD(1, 1), data.wVersion);
            EXPECT_STREQ("Running", data.szSystemStatus);
            EXPECT_NE('\0', data.szDescription[0]);
            EXPECT_EQ(32767, data.iMaxSockets);
            EXPECT_EQ(65467, data.iMaxUdpDg);
            EXPECT_EQ(nullptr, data.lpVendorInfo);
            EXPECT_EQ(0, ws.pfnCleanup());
        }
    }
    EXPECT_EQ(WSAEFAULT, ws.pfnStartup(MAKEWORD(1, 1), NULL));
    EXPECT_FALSE(PlatformSocketsStarted()) << "failures count no start-up";
}

TEST_F(Wsock, CleanupBalancesStartups) {
    ws.pfnSetLastError(0);
    EXPECT_EQ(SOCKET_ERROR, ws.pfnCleanup());
    EXPECT_EQ(WSANOTINITIALISED, ws.pfnGetLastError());

    Start();
    Start();
    EXPECT_EQ(0, ws.pfnCleanup());
    EXPECT_TRUE(PlatformSocketsStarted());
    EXPECT_EQ(0, ws.pfnCleanup());
    EXPECT_FALSE(PlatformSocketsStarted());
    EXPECT_EQ(SOCKET_ERROR, ws.pfnCleanup());
    EXPECT_EQ(WSANOTINITIALISED, ws.pfnGetLastError());
}

TEST_F(Wsock, ErrorNumberIsTheThreadsLastError) {
    ws.pfnSetLastError(WSAETIMEDOUT);
    EXPECT_EQ(static_cast<DWORD>(WSAETIMEDOUT), GetLastError());
    SetLastError(WSAECONNREFUSED);
    EXPECT_EQ(WSAECONNREFUSED, ws.pfnGetLastError());
    int nOther = -1;
    std::thread([&] { nOther = ws.pfnGetLastError(); }).join();
    EXPECT_EQ(0, nOther);
}

BOOL WINAPI FirstHook(void) {
    return FALSE;
}

BOOL WINAPI SecondHook(void) {
    return FALSE;
}

TEST_F(Wsock, HookNeedsStartupAndAProcedure) {
    ws.pfnSetLastError(0);
    EXPECT_EQ(nullptr, ws.pfnSetBlockingHook(PlatformProc(FirstHook)));
    EXPECT_EQ(WSANOTINITIALISED, ws.pfnGetLastError());
    EXPECT_EQ(SOCKET_ERROR, ws.pfnUnhookBlockingHook());
    EXPECT_EQ(WSANOTINITIALISED, ws.pfnGetLastError());

    Start();
    EXPECT_EQ(nullptr, ws.pfnSetBlockingHook(NULL));
    EXPECT_EQ(WSAEFAULT, ws.pfnGetLastError());
    EXPECT_EQ(0, ws.pfnCleanup());
}

TEST_F(Wsock, HookReturnsThePreviousOneAndUnhookRestoresTheDefault) {
    Start();
    FARPROC pfnDefault = PlatformGetBlockingHook();
    ASSERT_NE(nullptr, pfnDefault);
    EXPECT_EQ(pfnDefault, ws.pfnSetBlockingHook(PlatformProc(FirstHook)));
    EXPECT_EQ(PlatformProc(FirstHook),
              ws.pfnSetBlockingHook(PlatformProc(SecondHook)));
    EXPECT_EQ(PlatformProc(SecondHook), PlatformGetBlockingHook());

    FARPROC pfnOther = nullptr;
    std::thread([&] { pfnOther = PlatformGetBlockingHook(); }).join();
    EXPECT_EQ(pfnDefault, pfnOther) << "hooks are per thread";

    EXPECT_EQ(0, ws.pfnUnhookBlockingHook());
    EXPECT_EQ(pfnDefault, PlatformGetBlockingHook());
    EXPECT_EQ(pfnDefault, ws.pfnSetBlockingHook(PlatformProc(FirstHook)));
    EXPECT_EQ(0, ws.pfnUnhookBlockingHook());
    EXPECT_EQ(0, ws.pfnCleanup());
}

TEST_F(Wsock, DefaultHookPumpsOneMessagePerCall) {
    MSG msg;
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
    EXPECT_FALSE(ws.pfnIsBlocking());
    EXPECT_EQ(SOCKET_ERROR, ws.pfnCancelBlockingCall());
    EXPECT_EQ(WSAEINVAL, ws.pfnGetLastError());

    PlatformEnterBlockingCall();
    EXPECT_TRUE(ws.pfnIsBlocking());
    EXPECT_FALSE(PlatformIsBlockingCallCanceled());
    EXPECT_EQ(nullptr, ws.pfnSetBlockingHook(PlatformProc(FirstHook)));
    EXPECT_EQ(WSAEINPROGRESS, ws.pfnGetLastError());
    EXPECT_EQ(0, ws.pfnCancelBlockingCall());
    EXPECT_TRUE(PlatformIsBlockingCallCanceled());
    PlatformLeaveBlockingCall();

    EXPECT_FALSE(ws.pfnIsBlocking());
    EXPECT_EQ(0, ws.pfnCleanup());
}

TEST(SockBackend, ErrnoMapsToWinsockNumbers) {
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
