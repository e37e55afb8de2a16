// handles_test.cpp - the client handle table: numbering from the base,
// reuse, growth past 256 slots, the owner check, handing a session to
// another thread, lookups by socket and window, and release.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "frame/frame.h"

namespace {

// Exercises the session table, in which a handle is the base plus a slot index. The fixture
// initialises the library on the test's thread, so allocation works, and its uninitialisation
// clears away the sessions a test leaves behind. Tests allocate handles, look them up with or
// without the owner check and release them, reading g_Library directly for the base and the table
// size. Helper threads are joined before their results are read.
class Handles : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SmtpInitializeA(0));
    }
    void TearDown() override {
        SmtpUninitialize();
    }
};

// A plain TEST, because the fixture would initialise the library and the allocation would then
// succeed.
TEST(HandlesBeforeInit, AllocationNeedsTheSocketLibrary) {
    EXPECT_EQ(INVALID_CLIENT, AllocateSession());
    EXPECT_EQ(WL_ERROR_NETWORK_NOT_INITIALIZED, SmtpGetLastError());
}

TEST_F(Handles, NumberedFromTheBaseAndReused) {
    DWORD dwBase = g_Library.dwHandleBase;
    // The base is not fixed, so the test checks its range and computes the expected handles from
    // it.
    EXPECT_GE(dwBase, 128u);
    EXPECT_LE(dwBase, 383u);

    HCLIENT h1 = AllocateSession();
    HCLIENT h2 = AllocateSession();
    EXPECT_EQ((HCLIENT)dwBase, h1);
    EXPECT_EQ((HCLIENT)dwBase + 1, h2);
    // Slot 0 is freed while slot 1 stays taken. With a base of 200 the handles were 200 and 201,
    // and the next allocation must return 200 again, not 202.
    ReleaseSession(h1);
    EXPECT_EQ((HCLIENT)dwBase, AllocateSession());
}

TEST_F(Handles, NewSessionStartingValues) {
    HCLIENT hClient = AllocateSession();
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    ASSERT_NE(nullptr, lpSession);
    EXPECT_EQ(hClient, lpSession->hClient);
    EXPECT_EQ((UINT)(hClient - (HCLIENT)g_Library.dwHandleBase),
              lpSession->nIndex);
    EXPECT_EQ(GetCurrentThreadId(), lpSession->dwThreadId);
    EXPECT_EQ(INVALID_SOCKET, lpSession->hSocket);
    EXPECT_EQ(60, lpSession->nTimeout);
    // The secure stream's buffers come with the first handshake.
    EXPECT_EQ(nullptr, lpSession->lpRecvBuffer);
    EXPECT_EQ(nullptr, lpSession->lpPlainBuffer);
    EXPECT_EQ(nullptr, lpSession->lpOutBuffer);
    EXPECT_EQ(0u, lpSession->nStatus);
    EXPECT_EQ(nullptr, lpSession->hAsyncWnd);
    EXPECT_STREQ("", lpSession->szResultString);
}

TEST_F(Handles, TableGrowsPast256AndKeepsEarlierHandles) {
    std::vector<HCLIENT> handles;
    for (int i = 0; i < 257; i++)
        handles.push_back(AllocateSession());
    EXPECT_EQ((HCLIENT)g_Library.dwHandleBase + 256, handles.back());
    // nSessions counts slots, not live sessions: 257 are in use here, and the table has grown to
    // 512.
    EXPECT_EQ(512u, g_Library.nSessions);
    for (HCLIENT h : handles)
        EXPECT_NE(nullptr, FindSessionByHandle(h)) << h;
}

TEST_F(Handles, HandlesOutsideTheTableAreInvalid) {
    HCLIENT hClient = AllocateSession();
    HCLIENT hFreed = AllocateSession();
    ReleaseSession(hFreed);
    const HCLIENT cases[] = {(HCLIENT)g_Library.dwHandleBase - 1, -1, 0, hFreed,
                             hClient + 1000};
    for (HCLIENT h : cases) {
        SmtpSetLastError(0);
        EXPECT_EQ(nullptr, FindSessionByHandle(h)) << h;
        EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError()) << h;
        EXPECT_EQ(nullptr, FindSessionOfAnyThread(h)) << h;
    }
}

TEST_F(Handles, OwnerCheckAndAttachThread) {
    DWORD dwOtherId = 0;
    HCLIENT hClient = INVALID_CLIENT;
    std::thread([&] {
        dwOtherId = GetCurrentThreadId();
        hClient = AllocateSession();
    }).join();
    ASSERT_NE(INVALID_CLIENT, hClient);

    EXPECT_EQ(nullptr, FindSessionByHandle(hClient));
    EXPECT_EQ(WL_ERROR_NOT_HANDLE_OWNER, SmtpGetLastError());
    EXPECT_NE(nullptr, FindSessionOfAnyThread(hClient));

    // Releasing another thread's session does nothing.
    ReleaseSession(hClient);
    EXPECT_NE(nullptr, FindSessionOfAnyThread(hClient));

    EXPECT_EQ(dwOtherId, SmtpAttachThread(hClient, 0));
    EXPECT_NE(nullptr, FindSessionByHandle(hClient));

    // Any thread may hand any session to a third one.
    DWORD dwNewOwner = 0x12345;
    std::thread([&] {
        EXPECT_EQ(nullptr, FindSessionByHandle(hClient));
        EXPECT_EQ(WL_ERROR_NOT_HANDLE_OWNER, SmtpGetLastError());
        EXPECT_NE((DWORD)-1, SmtpAttachThread(hClient, dwNewOwner));
    }).join();
    EXPECT_EQ(dwNewOwner, SmtpAttachThread(hClient, 0));

    EXPECT_EQ((DWORD)-1, SmtpAttachThread(-1, 0));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
}

TEST_F(Handles, ReleaseKeepsTheLastError) {
    HCLIENT hClient = AllocateSession();
    SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
    ReleaseSession(hClient);
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());
    EXPECT_EQ(nullptr, FindSessionOfAnyThread(hClient));
    SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
    ReleaseSession(hClient); // already gone: nothing happens
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());
}

TEST_F(Handles, FoundBySocketAndWindowOnTheOwningThreadOnly) {
    HCLIENT h1 = AllocateSession();
    HCLIENT h2 = AllocateSession();
    LPSMTPSESSION lpSecond = FindSessionByHandle(h2);
    lpSecond->hSocket = (SOCKET)42;
    lpSecond->hAsyncWnd = (HWND)0x4242;
    FindSessionByHandle(h1)->hAsyncWnd = (HWND)0x1000;

    EXPECT_EQ(h2, FindClientBySocket((SOCKET)42));
    EXPECT_EQ(INVALID_CLIENT, FindClientBySocket((SOCKET)43));
    EXPECT_EQ(h2, FindClientByWindow((HWND)0x4242));
    EXPECT_EQ(h1, FindClientByWindow((HWND)0x1000));
    EXPECT_EQ(INVALID_CLIENT, FindClientByWindow((HWND)0x9999));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());

    std::thread([&] {
        EXPECT_EQ(INVALID_CLIENT, FindClientBySocket((SOCKET)42));
        EXPECT_EQ(INVALID_CLIENT, FindClientByWindow((HWND)0x4242));
    }).join();
    lpSecond->hSocket = INVALID_SOCKET; // not a real socket: do not close it
}

// The final uninitialisation takes over the sessions of every thread.
TEST(HandlesTeardown, FinalUninitialiseReleasesSessionsOfOtherThreads) {
    ASSERT_TRUE(SmtpInitializeA(0));
    HCLIENT hOther = INVALID_CLIENT;
    std::thread([&] { hOther = AllocateSession(); }).join();
    HCLIENT hOwn = AllocateSession();
    ASSERT_NE(INVALID_CLIENT, hOther);
    SmtpUninitialize();
    EXPECT_EQ(nullptr, g_Library.lpSessions);
    ASSERT_TRUE(SmtpInitializeA(0));
    EXPECT_EQ(nullptr, FindSessionOfAnyThread(hOther));
    EXPECT_EQ(nullptr, FindSessionOfAnyThread(hOwn));
    EXPECT_EQ((HCLIENT)g_Library.dwHandleBase, AllocateSession());
    SmtpUninitialize();
}

} // namespace
