// trace_missing_test.cpp - a process with no trace library to be found:
// every enabling yields 0 and binds nothing, the socket calls go on without
// hooks, and no trace call changes the caller's last error.
#include <gtest/gtest.h>

#include "common/wide.h"
#include "frame/frame.h"
#include "net/socketlib.h"
#include "net/trace.h"
#include "net/tracehooks.h"
#include "net/wrappers.h"

#include <string.h>

namespace {

TEST(MissingTraceLibrary, EnablingYieldsZeroAndBindsNothing) {
#if defined(_WIN32)
    // The program's folder holds no trace library; the current directory
    // might (a run from the build's bin folder), and Windows searches it
    // too, so the program's folder becomes the current directory.
    CHAR szFolder[MAX_PATH];
    DWORD cch = GetModuleFileNameA(nullptr, szFolder, MAX_PATH);
    ASSERT_TRUE(cch > 0 && cch < MAX_PATH);
    *strrchr(szFolder, '\\') = '\0';
    ASSERT_TRUE(SetCurrentDirectoryA(szFolder));
#endif
    ASSERT_TRUE(SmtpInitializeA(0));
    ASSERT_NE(nullptr, g_hSocketLibrary);
    SmtpSetLastError(WL_ERROR_ACCESS_DENIED);

    // Each call tries the load again, and fails again.
    EXPECT_EQ(0, SmtpEnableTraceA("trace.log", TRACE_HEXDUMP));
    EXPECT_EQ(0, SmtpEnableTraceA(nullptr, 0));
    EXPECT_EQ(0, SmtpEnableTraceW(W("trace.log"), 0));
    EXPECT_EQ(nullptr, g_hTraceLibrary);
    EXPECT_EQ(0, g_nTraceUsers);
    EXPECT_EQ(nullptr, g_TraceFunctions.pfn_WSAEnableTrace);
    EXPECT_EQ(nullptr, g_TraceHooks.pfn_TX_send);
    EXPECT_EQ(0, SmtpDisableTrace());
    EXPECT_EQ(0, TraceFormat(TRACE_INFO, "line %d", 1));
    EXPECT_EQ(0, TraceWrite(TRACE_HEXDUMP, "ab", 2));
    EXPECT_EQ(WL_ERROR_ACCESS_DENIED, SmtpGetLastError());

    SOCKET s = SockSocket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(INVALID_SOCKET, s);
    EXPECT_EQ(0, SockCloseSocket(s));
    SmtpUninitialize();
}

} // namespace
