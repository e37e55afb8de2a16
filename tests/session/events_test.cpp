// events_test.cpp - events of the blocking operations: callbacks and the
// event window, their order and parameters, registration rules, and what
// a blocking session does with the event calls.
#include "session_fixture.h"

#include <string.h>

namespace sessiontest {
namespace {

const UINT kEventMessage = WM_USER + 5;

struct DELIVERY {
    char cKind; // 'c' callback, 'm' window message
    HCLIENT hClient;
    UINT nEventId;
    DWORD dwError;
};
std::vector<DELIVERY> g_Deliveries;

VOID CALLBACK OnEvent(HCLIENT hClient, UINT nEventId, DWORD dwError,
                      DWORD_PTR) {
    g_Deliveries.push_back({'c', hClient, nEventId, dwError});
}

LRESULT CALLBACK EventWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                                 LPARAM lParam) {
    if (uMsg == kEventMessage) {
        // The error's low 16 bits sit in the high half, the event in the low.
        g_Deliveries.push_back({'m', (HCLIENT)wParam, (UINT)(lParam & 0xFFFF),
                                (DWORD)((lParam >> 16) & 0xFFFF)});
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

class Events : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        g_Deliveries.clear();
        WNDCLASSA wc = {};
        wc.lpfnWndProc = EventWindowProc;
        wc.lpszClassName = "SmtpEventTest";
        RegisterClassA(&wc);
        hWnd_ = CreateWindowExA(0, "SmtpEventTest", "", 0, 0, 0, 0, 0,
                                HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, hWnd_);
    }
    void TearDown() override {
        DestroyWindow(hWnd_);
        SessionTest::TearDown();
    }
    HWND hWnd_ = nullptr;
};

// A reply that never comes: the time-out event goes to the callback first,
// then to the window, with the time-out's error; the window alone gets the
// events it asked for, and the session stays in blocking mode.
TEST_F(Events, TimeoutGoesToTheCallbackThenTheWindow) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Hold()});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    ASSERT_EQ(SMTP_ERROR, SmtpEnableEventsEx(hClient, hWnd_, WM_USER - 1,
                                             SMTP_EVENT_TIMEOUT));
    EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    ASSERT_EQ(0, SmtpEnableEventsEx(hClient, hWnd_, kEventMessage,
                                    SMTP_EVENT_TIMEOUT));
    ASSERT_EQ(0, SmtpRegisterEvent(hClient, SMTP_EVENT_TIMEOUT, OnEvent, 0));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_EQ(nullptr, lpSession->hAsyncWnd); // no socket event asked for

    SmtpSetTimeout(hClient, 1);
    INT nResultCode = SmtpGetResultCode(hClient);
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, SmtpGetLastError());
    // Nothing of the new reply arrived: the last code stays.
    EXPECT_EQ(nResultCode, SmtpGetResultCode(hClient));

    ASSERT_EQ(2u, g_Deliveries.size());
    EXPECT_EQ('c', g_Deliveries[0].cKind);
    EXPECT_EQ((UINT)SMTP_EVENT_TIMEOUT, g_Deliveries[0].nEventId);
    EXPECT_EQ(WL_ERROR_OPERATION_TIMEOUT, g_Deliveries[0].dwError);
    EXPECT_EQ('m', g_Deliveries[1].cKind);
    EXPECT_EQ(hClient, g_Deliveries[1].hClient);
    EXPECT_EQ((UINT)SMTP_EVENT_TIMEOUT, g_Deliveries[1].nEventId);
    EXPECT_EQ(10060u, g_Deliveries[1].dwError);
    SmtpDisconnect(hClient);
}

TEST_F(Events, RegistrationRules) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("250 ok\r\n"), smtptest::Reply("250 ok\r\n"),
           smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);

    // No bit of the eight event kinds: nothing changes.
    EXPECT_EQ(0, SmtpRegisterEvent(hClient, 0x100, OnEvent, 0));
    EXPECT_EQ(0u, lpSession->uEventMask);
    // A null callback empties the slot but keeps the bit.
    EXPECT_EQ(0, SmtpRegisterEvent(hClient, SMTP_EVENT_COMMAND, OnEvent, 1));
    EXPECT_EQ(0, SmtpRegisterEvent(hClient, SMTP_EVENT_COMMAND, nullptr, 0));
    EXPECT_EQ((UINT)SMTP_EVENT_COMMAND, lpSession->uEventMask);
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_TRUE(g_Deliveries.empty());

    // Blocking sessions are never frozen.
    EXPECT_EQ(0, SmtpFreezeEvents(hClient, TRUE));
    EXPECT_FALSE(lpSession->bEventsFrozen);

    // Disabling drops callbacks, window and mask.
    EXPECT_EQ(0, SmtpRegisterEvent(hClient, SMTP_EVENT_COMMAND, OnEvent, 1));
    EXPECT_EQ(0, SmtpEnableEventsEx(hClient, hWnd_, kEventMessage,
                                    SMTP_EVENT_COMMAND));
    EXPECT_EQ(0, SmtpDisableEvents(hClient));
    EXPECT_EQ(nullptr, lpSession->hEventWnd);
    EXPECT_EQ(0u, lpSession->uEventMask);
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    EXPECT_TRUE(g_Deliveries.empty());
    SmtpDisconnect(hClient);
}

// A reply longer than the kept text is read to its end; only the text is
// cut, so the next reply is read in step.
TEST_F(SessionTest, LongReplyTextIsCutButReadToItsEnd) {
    std::string longLine(5000, 'x');
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("250-" + longLine + "\r\n250 end\r\n"),
           smtptest::Reply("251 next\r\n"), smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    EXPECT_EQ(250, SmtpCommandA(hClient, "NOOP", nullptr));
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    EXPECT_EQ(4095u, strlen(lpSession->szResultString));
    EXPECT_EQ(251, SmtpCommandA(hClient, "NOOP", nullptr));
    SmtpDisconnect(hClient);
}

TEST_F(SessionTest, ExportedCallsRefuseHandlesOutsideTheTable) {
    Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
           smtptest::Reply("221 bye\r\n")});
    HCLIENT hClient = Connect();
    ASSERT_NE(INVALID_CLIENT, hClient);
    for (HCLIENT h : {(HCLIENT)g_Library.dwHandleBase - 1, (HCLIENT)-1}) {
        EXPECT_EQ(SMTP_ERROR, SmtpGetTimeout(h));
        EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    }
    SmtpDisconnect(hClient);
}

} // namespace
} // namespace sessiontest
