// cancel_test.cpp - cancelling a blocking read from a message handler that
// the socket library's blocking hook dispatches while the read waits.
//
// Linux only: Wine's blocking hooks are stubs (the hook is stored but never
// called, and WSACancelBlockingCall does nothing), so there the handler
// would not run until the read ended.
#include "session_fixture.h"

#include <chrono>
#include <thread>

namespace sessiontest {
namespace {

#ifndef _WIN32

const UINT kCancelMessage = WM_USER + 1;
HCLIENT g_hCancelClient = INVALID_CLIENT;
BOOL g_bBlockingInHandler = FALSE;

LRESULT CALLBACK CancelWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                                  LPARAM lParam) {
    if (uMsg == kCancelMessage) {
        g_bBlockingInHandler = SmtpIsBlocking(INVALID_CLIENT);
        SmtpCancel(g_hCancelClient);
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// A message-only window whose procedure acts while a read waits, and a
// session whose server never answers its next command.
class HandlerDuringARead : public SessionTest {
  protected:
    void Start(const char *lpszClass, WNDPROC lpfnWndProc) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = lpfnWndProc;
        wc.lpszClassName = lpszClass;
        RegisterClassA(&wc);
        hWnd_ = CreateWindowExA(0, lpszClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, hWnd_);
        Serve({smtptest::Greet("220 hi\r\n"), smtptest::Reply("250 hello\r\n"),
               smtptest::Hold()});
        g_hCancelClient = Connect(0, "client", 30);
        ASSERT_NE(INVALID_CLIENT, g_hCancelClient);
    }
    void TearDown() override {
        if (hWnd_ != nullptr)
            DestroyWindow(hWnd_);
        SessionTest::TearDown();
    }
    HWND hWnd_ = nullptr;
};

TEST_F(HandlerDuringARead, CancelEndsTheRead) {
    ASSERT_NO_FATAL_FAILURE(Start("SmtpCancelTest", CancelWindowProc));
    HWND hWnd = hWnd_;

    std::thread poster([hWnd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PostMessageA(hWnd, kCancelMessage, 0, 0);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(g_hCancelClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_OPERATION_CANCELED, SmtpGetLastError());
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    poster.join();
    EXPECT_TRUE(g_bBlockingInHandler);

    // A cancelled session closes without QUIT.
    EXPECT_EQ(0, SmtpDisconnect(g_hCancelClient));
    EXPECT_EQ("HELO client\r\nNOOP\r\n", Sent());
}

const UINT kDisconnectMessage = WM_USER + 2;

LRESULT CALLBACK DisconnectWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                                      LPARAM lParam) {
    if (uMsg == kDisconnectMessage) {
        // Neither the message's end nor QUIT may go out in the middle of
        // the waiting exchange.
        EXPECT_EQ(SMTP_ERROR, SmtpCloseMessage(g_hCancelClient));
        EXPECT_EQ(WL_ERROR_OPERATION_IN_PROGRESS, SmtpGetLastError());
        EXPECT_EQ(0, SmtpDisconnect(g_hCancelClient));
        return 0;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// A handler that disconnects while the session waits for a reply releases
// it without sending anything; the waiting call stops with the lookup's
// error.
TEST_F(HandlerDuringARead, DisconnectReleasesWithoutSending) {
    ASSERT_NO_FATAL_FAILURE(Start("SmtpDisconnectTest", DisconnectWindowProc));
    PostMessageA(hWnd_, kDisconnectMessage, 0, 0);
    EXPECT_EQ(SMTP_ERROR, SmtpCommandA(g_hCancelClient, "NOOP", nullptr));
    EXPECT_EQ(WL_ERROR_INVALID_HANDLE, SmtpGetLastError());
    EXPECT_EQ(nullptr, FindSessionOfAnyThread(g_hCancelClient));
    EXPECT_EQ("HELO client\r\nNOOP\r\n", Sent());
}

#endif

} // namespace
} // namespace sessiontest
