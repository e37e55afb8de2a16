// errors_test.cpp - the last-error rules (per thread with a cell, shared
// without one), error codes from numbers, and the message texts.
#include <gtest/gtest.h>

#include <string.h>
#include <thread>

#include "common/wide.h"
#include "frame/frame.h"
#include "net/socketlib.h"

namespace {

// Each test runs with the library initialised on the test's thread.
class Errors : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SmtpInitializeA(0));
    }
    void TearDown() override {
        SmtpUninitialize();
    }
};

TEST_F(Errors, NumbersBecomeCodes) {
    struct {
        DWORD dwIn;
        DWORD dwStored;
    } cases[] = {
        {10060, 0x8004274C}, {1, 0x80040001},          {0xFFFF, 0x8004FFFF},
        {0x10000, 0x10000},  {0x8004271E, 0x8004271E}, {0, 0},
    };
    for (const auto &c : cases) {
        SmtpSetLastError(c.dwIn);
        EXPECT_EQ(c.dwStored, SmtpGetLastError()) << std::hex << c.dwIn;
        // The platform's own last error carries the same code.
        EXPECT_EQ(c.dwStored, GetLastError()) << std::hex << c.dwIn;
    }
}

TEST_F(Errors, SocketErrorBecomesACode) {
    ASSERT_NE(nullptr, g_Sockets.pfn_WSASetLastError);
    SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
    g_Sockets.pfn_WSASetLastError(0);
    EXPECT_EQ(0u, SetLastSocketError());
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());

    g_Sockets.pfn_WSASetLastError(10061);
    EXPECT_EQ(WL_ERROR_CONNECTION_REFUSED, SetLastSocketError());
    EXPECT_EQ(WL_ERROR_CONNECTION_REFUSED, SmtpGetLastError());
}

// The stored text is 37 characters plus CR LF: it needs 40 characters of
// room, and comes whole or not at all.
TEST_F(Errors, TextNeedsRoomForItsLineEndAndTerminator) {
    const char *kText = "The specified operation has timed out";
    struct {
        INT cbBuffer;
        INT nResult;
    } cases[] = {{64, 37}, {40, 37}, {39, 0}, {38, 0}, {1, 0}};
    for (const auto &c : cases) {
        char szBuffer[64];
        memset(szBuffer, 'x', sizeof(szBuffer));
        EXPECT_EQ(c.nResult, SmtpGetErrorStringA(WL_ERROR_OPERATION_TIMEOUT,
                                                 szBuffer, c.cbBuffer))
            << c.cbBuffer;
        EXPECT_STREQ(c.nResult ? kText : "", szBuffer) << c.cbBuffer;
    }
    char szUntouched[4] = "abc";
    EXPECT_EQ(0,
              SmtpGetErrorStringA(WL_ERROR_OPERATION_TIMEOUT, szUntouched, 0));
    EXPECT_STREQ("abc", szUntouched);
}

TEST_F(Errors, ZeroCodeExplainsTheLastError) {
    SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
    EXPECT_EQ(37, SmtpGetErrorStringA(0, nullptr, 0));
    EXPECT_EQ(37, SmtpGetErrorStringW(0, nullptr, 0));
    // Reading the text leaves the last error alone.
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());

    SmtpSetLastError(0);
    char szBuffer[64] = "junk";
    EXPECT_EQ(0, SmtpGetErrorStringA(0, szBuffer, sizeof(szBuffer)));
    EXPECT_STREQ("", szBuffer);
}

TEST_F(Errors, WideText) {
    WCHAR szBuffer[64];
    EXPECT_EQ(37,
              SmtpGetErrorStringW(WL_ERROR_OPERATION_TIMEOUT, szBuffer, 64));
    EXPECT_EQ(u"The specified operation has timed out", ToU16(szBuffer));
    szBuffer[0] = 'x';
    EXPECT_EQ(0, SmtpGetErrorStringW(WL_ERROR_OPERATION_TIMEOUT, szBuffer, 38));
    EXPECT_EQ(u"", ToU16(szBuffer));
    szBuffer[0] = 'x';
    EXPECT_EQ(0, SmtpGetErrorStringW(WL_ERROR_OPERATION_TIMEOUT, szBuffer, 0));
    EXPECT_EQ('x', szBuffer[0]);
}

// The twelve ranges of the message table: every code in them has a text,
// the codes just outside have none.
TEST_F(Errors, EveryCodeOfTheTableHasAText) {
    const DWORD kRanges[][2] = {
        {0x80042710, 0x80042728}, {0x80042733, 0x8004274A},
        {0x8004274C, 0x8004274D}, {0x80042750, 0x80042751},
        {0x80042753, 0x80042753}, {0x8004276B, 0x8004276D},
        {0x80042775, 0x80042775}, {0x80042AF9, 0x80042AFC},
        {0x80042EE3, 0x80042EE9}, {0x80042F45, 0x80042F4A},
        {0x80042FA9, 0x80042FC6}, {0x80042FDB, 0x80043030},
    };
    int nCodes = 0;
    for (const auto &range : kRanges) {
        for (DWORD dwCode = range[0]; dwCode <= range[1]; dwCode++) {
            char szText[256];
            INT n = SmtpGetErrorStringA(dwCode, szText, sizeof(szText));
            EXPECT_GT(n, 0) << std::hex << dwCode;
            EXPECT_EQ((size_t)n, strlen(szText));
            if (n > 0) {
                EXPECT_NE(' ', szText[n - 1]);
                EXPECT_EQ(nullptr, strpbrk(szText, "\r\n"));
            }
            nCodes++;
        }
        char szText[256];
        EXPECT_EQ(0, SmtpGetErrorStringA(range[1] + 1, szText, 256))
            << std::hex << range[1] + 1;
    }
    EXPECT_EQ(191, nCodes);
    EXPECT_EQ(0, SmtpGetErrorStringA(0x80042700, nullptr, 0));
}

TEST_F(Errors, TextsOfRaisedCodes) {
    struct {
        DWORD dwCode;
        const char *lpszText;
    } cases[] = {
        {0x80042710, "No error"},
        {WL_ERROR_NOT_HANDLE_OWNER, "Handle not owned by the current thread"},
        {WL_ERROR_INVALID_PARAMETER, "Invalid argument passed to function"},
        {WL_ERROR_NETWORK_UNAVAILABLE,
         "The networking subsytem is unavailable"},
        {WL_ERROR_NETWORK_NOT_READY,
         "The networking subsystem is not available"},
        {WL_ERROR_FEATURE_NOT_SUPPORTED,
         "The specified feature is not supported on this server"},
    };
    for (const auto &c : cases) {
        char szText[256];
        SmtpGetErrorStringA(c.dwCode, szText, sizeof(szText));
        EXPECT_STREQ(c.lpszText, szText);
    }
}

// Threads that never initialised share one last error; a thread with a
// cell keeps its own.
TEST_F(Errors, LastErrorAcrossThreads) {
    SmtpSetLastError(WL_ERROR_ACCESS_DENIED); // this thread has a cell

    DWORD dwSeenByOther = 0;
    std::thread([] { SmtpSetLastError(WL_ERROR_FILE_NOT_FOUND); }).join();
    std::thread([&] { dwSeenByOther = SmtpGetLastError(); }).join();
    EXPECT_EQ(WL_ERROR_FILE_NOT_FOUND, dwSeenByOther);
    EXPECT_EQ(WL_ERROR_ACCESS_DENIED, SmtpGetLastError());

    DWORD dwOwn = 0, dwAfterOthers = 0;
    std::thread([&] {
        ASSERT_TRUE(SmtpInitializeA(0));
        SmtpSetLastError(WL_ERROR_FILE_EMPTY);
        std::thread([] { SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY); }).join();
        dwAfterOthers = SmtpGetLastError();
        dwOwn = SmtpGetLastError();
        SmtpUninitialize();
    }).join();
    EXPECT_EQ(WL_ERROR_FILE_EMPTY, dwOwn);
    EXPECT_EQ(WL_ERROR_FILE_EMPTY, dwAfterOthers);

    // The process-wide value saw every set, including the thread with a
    // cell.
    std::thread([&] { dwSeenByOther = SmtpGetLastError(); }).join();
    EXPECT_EQ(WL_ERROR_OUT_OF_MEMORY, dwSeenByOther);
}

} // namespace
