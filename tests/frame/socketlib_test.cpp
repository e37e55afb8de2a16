// socketlib_test.cpp - binding the socket library: which module is loaded,
// start-up and clean-up counting, and when the blocking hook is installed
// and removed. The stand-in library counts every call; the binding happens
// once per process, so each test expects a process of its own.
#include <gtest/gtest.h>

#include "frame/fakesock.h"
#include "frame/frame.h"
#include "net/socketlib.h"

namespace {

typedef void(WINAPI *GETCOUNTERS)(FAKESOCKCOUNTERS *);
typedef void(WINAPI *SETSTARTUPRESULT)(int);

const char *const kFakeModule = "fakesock.dll";

FAKESOCKCOUNTERS Counters() {
    FAKESOCKCOUNTERS counters = {};
    HMODULE hModule = GetModuleHandleA(kFakeModule);
    if (hModule == nullptr)
        hModule = LoadLibraryA(kFakeModule);
    auto pfnGet = BoundFunction<GETCOUNTERS>(
        GetProcAddress(hModule, "FakeSockGetCounters"));
    if (pfnGet != nullptr)
        pfnGet(&counters);
    return counters;
}

void SetStartupResult(int nResult) {
    HMODULE hModule = LoadLibraryA(kFakeModule);
    ASSERT_NE(nullptr, hModule);
    auto pfnSet = BoundFunction<SETSTARTUPRESULT>(
        GetProcAddress(hModule, "FakeSockSetStartupResult"));
    ASSERT_NE(nullptr, pfnSet);
    pfnSet(nResult);
}

void *HookAddress() {
    return reinterpret_cast<void *>(
        reinterpret_cast<void (*)(void)>(BlockingHookProc));
}

TEST(SocketLibrary, ModuleThatCannotBeLoadedIsNotReplacedByTheDefault) {
    EXPECT_FALSE(SmtpInitializeExA("nosuchsocketlibrary.dll", 0));
    EXPECT_EQ(WL_ERROR_NETWORK_NOT_READY, SmtpGetLastError());
    EXPECT_EQ(0, g_Library.nInitCount);
    EXPECT_EQ(nullptr, g_hSocketLibrary);

    // A later call tries again; an empty name means the default library,
    // whose name resolution comes from WS2_32.DLL beside it.
    ASSERT_TRUE(SmtpInitializeExA("", 0));
    EXPECT_NE(nullptr, g_hSocketLibrary);
    EXPECT_NE(nullptr, g_Sockets.pfn_WSAStartup);
    EXPECT_NE(nullptr, g_Sockets.pfn_WSACleanup);
    EXPECT_EQ(0x0101, g_Library.wsaData.wVersion);
    HMODULE hWinsock2 = GetModuleHandleA("WS2_32.DLL");
    ASSERT_NE(nullptr, hWinsock2);
    EXPECT_EQ(
        reinterpret_cast<void *>(GetProcAddress(hWinsock2, "getaddrinfo")),
        reinterpret_cast<void *>(g_Sockets.pfn_getaddrinfo));
    EXPECT_EQ(
        reinterpret_cast<void *>(GetProcAddress(hWinsock2, "freeaddrinfo")),
        reinterpret_cast<void *>(g_Sockets.pfn_freeaddrinfo));
    SmtpUninitialize();
}

TEST(SocketLibrary, StartupsAreCountedAndTheFirstInstallsTheHook) {
    ASSERT_TRUE(SmtpInitializeExA(kFakeModule, 0));
    ASSERT_TRUE(SmtpInitializeExA(kFakeModule, 0));
    FAKESOCKCOUNTERS c = Counters();
    EXPECT_EQ(2, c.nStartups);
    EXPECT_EQ(0x0101, c.wLastVersion);
    EXPECT_EQ(1, c.nHooksSet);
    EXPECT_EQ(HookAddress(), c.lpfnHook);

    // Entries the module does not export stay empty; a module the caller
    // named that has no name resolution gets none from elsewhere.
    EXPECT_EQ(nullptr, g_Sockets.pfn_send);
    EXPECT_EQ(nullptr, g_Sockets.pfn_WSAAccept);
    EXPECT_NE(nullptr, g_Sockets.pfn_WSACleanup);
    EXPECT_EQ(nullptr, g_Sockets.pfn_getaddrinfo);
    EXPECT_EQ(nullptr, g_Sockets.pfn_freeaddrinfo);

    // Each uninitialisation releases the start-up of its initialisation;
    // the hook goes with the last one.
    SmtpUninitialize();
    c = Counters();
    EXPECT_EQ(1, c.nCleanups);
    EXPECT_EQ(0, c.nUnhooks);
    SmtpUninitialize();
    c = Counters();
    EXPECT_EQ(2, c.nCleanups);
    EXPECT_EQ(1, c.nUnhooks);

    // Binding again starts the library and hooks it again.
    ASSERT_TRUE(SmtpInitializeExA(kFakeModule, 0));
    c = Counters();
    EXPECT_EQ(3, c.nStartups);
    EXPECT_EQ(2, c.nHooksSet);
    SmtpUninitialize();
}

TEST(SocketLibrary, TwoStartupsOneReleaseKeepsTheHook) {
    WSADATA wsaData;
    ASSERT_EQ(0, LoadSocketLibrary(kFakeModule, 0x0101, &wsaData));
    ASSERT_EQ(0, LoadSocketLibrary(kFakeModule, 0x0101, &wsaData));
    EXPECT_EQ(0, ReleaseSocketLibrary());
    FAKESOCKCOUNTERS c = Counters();
    EXPECT_EQ(2, c.nStartups);
    EXPECT_EQ(1, c.nCleanups);
    EXPECT_EQ(0, c.nUnhooks);
    EXPECT_EQ(HookAddress(), c.lpfnHook);
    EXPECT_EQ(0, ReleaseSocketLibrary());
    EXPECT_EQ(1, Counters().nUnhooks);
}

TEST(SocketLibrary, SurplusReleaseCallsNothingAndTheNextStartupHooks) {
    WSADATA wsaData;
    ASSERT_EQ(0, LoadSocketLibrary(kFakeModule, 0x0101, &wsaData));
    EXPECT_EQ(0, ReleaseSocketLibrary());
    EXPECT_EQ(-1, ReleaseSocketLibrary());
    EXPECT_EQ(-1, ReleaseSocketLibrary());
    FAKESOCKCOUNTERS c = Counters();
    EXPECT_EQ(1, c.nCleanups);
    EXPECT_EQ(1, c.nUnhooks);

    ASSERT_EQ(0, LoadSocketLibrary(kFakeModule, 0x0101, &wsaData));
    c = Counters();
    EXPECT_EQ(2, c.nHooksSet);
    EXPECT_EQ(HookAddress(), c.lpfnHook);
    EXPECT_EQ(0, ReleaseSocketLibrary());
}

// A failed first start-up stays counted, so the next successful one does
// not install the hook; the failure reaches the caller as a code.
TEST(SocketLibrary, FailedStartupStaysCounted) {
    ASSERT_NE(nullptr, LoadLibraryA(kFakeModule));
    SetStartupResult(10092);
    EXPECT_FALSE(SmtpInitializeExA(kFakeModule, 0));
    EXPECT_EQ(WL_ERROR_INVALID_VERSION, SmtpGetLastError());
    EXPECT_EQ(0, g_Library.nInitCount);
    EXPECT_EQ(0, Counters().nHooksSet);

    SetStartupResult(0);
    ASSERT_TRUE(SmtpInitializeExA(kFakeModule, 0));
    FAKESOCKCOUNTERS c = Counters();
    EXPECT_EQ(2, c.nStartups);
    EXPECT_EQ(0, c.nHooksSet);
    SmtpUninitialize();
}

TEST(SocketLibrary, StartupErrorNumbersBecomeCodes) {
    struct {
        int nResult;
        DWORD dwCode;
    } cases[] = {{10091, WL_ERROR_NETWORK_NOT_READY},
                 {10092, WL_ERROR_INVALID_VERSION},
                 {10067, WL_ERROR_TOO_MANY_PROCESSES},
                 {10036, WL_ERROR_OPERATION_IN_PROGRESS}};
    ASSERT_NE(nullptr, LoadLibraryA(kFakeModule));
    for (const auto &c : cases) {
        SetStartupResult(c.nResult);
        EXPECT_FALSE(SmtpInitializeExA(kFakeModule, 0));
        EXPECT_EQ(c.dwCode, SmtpGetLastError());
    }
    SetStartupResult(0);
}

} // namespace
