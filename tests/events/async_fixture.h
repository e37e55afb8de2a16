// async_fixture.h - what the tests of asynchronous sessions share: a
// message-only window with a procedure of the test's own that records what
// reaches it, a callback that records events, a message pump with a time
// limit, and the asynchronous connect to the scripted server.
#ifndef SMTPCLIENT_TESTS_ASYNC_FIXTURE_H
#define SMTPCLIENT_TESTS_ASYNC_FIXTURE_H

#include "session/session_fixture.h"

#include "events/events.h"
#include "events/subclass.h"

#include <chrono>
#include <functional>
#include <vector>

namespace asynctest {

using sessiontest::SessionTest;
using smtptest::Step;

// The event message the tests ask for.
const UINT kEventMessage = WM_USER + 7;

// One event as the application saw it: from the callback ('c') or as the
// event message ('m', with the error's low 16 bits as the message has
// them).
struct DELIVERY {
    char cKind;
    HCLIENT hClient;
    UINT nEventId;
    DWORD dwError;
};
inline std::vector<DELIVERY> g_Deliveries;
// Windows whose own procedure received WM_NCDESTROY.
inline std::vector<HWND> g_NcDestroyed;
// Socket notifications that reached a window's own procedure.
inline int g_nNotificationsPassedOn;

inline VOID CALLBACK RecordEvent(HCLIENT hClient, UINT nEventId, DWORD dwError,
                                 DWORD_PTR) {
    g_Deliveries.push_back({'c', hClient, nEventId, dwError});
}

inline LRESULT CALLBACK TestWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                                       LPARAM lParam) {
    if (uMsg == kEventMessage) {
        g_Deliveries.push_back({'m', (HCLIENT)wParam, (UINT)(lParam & 0xFFFF),
                                (DWORD)((lParam >> 16) & 0xFFFF)});
        return 0;
    }
    if (uMsg == ASYNC_SOCKET_MESSAGE)
        g_nNotificationsPassedOn++;
    if (uMsg == WM_NCDESTROY)
        g_NcDestroyed.push_back(hWnd);
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

inline LONG_PTR WindowProcOf(HWND hWnd) {
    return GetWindowLongPtrA(hWnd, GWLP_WNDPROC);
}

inline LONG_PTR ProcValue(WNDPROC lpfnWndProc) {
    return reinterpret_cast<LONG_PTR>(lpfnWndProc);
}

// The number of sessions using the subclass entry of a window.
inline LONG WindowUsers(HWND hWnd) {
    UINT nSlots;
    LONG nRefCount;
    GetSubclassTableState(hWnd, &nSlots, &nRefCount);
    return nRefCount;
}

inline HWND MakeTestWindow(void) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = TestWindowProc;
    wc.lpszClassName = "SmtpAsyncTest";
    RegisterClassA(&wc); // the class stays registered for the process
    return CreateWindowExA(0, "SmtpAsyncTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, nullptr, nullptr);
}

class AsyncTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        g_Deliveries.clear();
        g_NcDestroyed.clear();
        g_nNotificationsPassedOn = 0;
        hWnd_ = MakeWindow();
        ASSERT_NE(nullptr, hWnd_);
    }
    void TearDown() override {
        for (HWND hWnd : windows_)
            if (IsWindow(hWnd))
                DestroyWindow(hWnd);
        SessionTest::TearDown();
    }

    // A message-only window of this thread, destroyed after the test.
    HWND MakeWindow() {
        HWND hWnd = MakeTestWindow();
        if (hWnd != nullptr)
            windows_.push_back(hWnd);
        return hWnd;
    }

    HCLIENT AsyncConnect(HWND hWnd, DWORD dwOptions = 0, INT nTimeout = 5) {
        return SmtpAsyncConnectA("127.0.0.1", server_->Port(), nTimeout,
                                 dwOptions, "client", nullptr, hWnd,
                                 kEventMessage);
    }

    // Dispatches the thread's messages until done() holds; false when the
    // time ran out first.
    static bool PumpUntil(const std::function<bool()> &done,
                          int nMilliseconds = 5000) {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(nMilliseconds);
        for (;;) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
                if (done())
                    return true;
            }
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Sleep(1);
        }
    }

    // Dispatches the thread's messages for a while.
    static void PumpFor(int nMilliseconds) {
        PumpUntil([] { return false; }, nMilliseconds);
    }

    // The deliveries of one event kind, in order.
    static std::vector<DELIVERY> DeliveriesOf(UINT nEventId) {
        std::vector<DELIVERY> found;
        for (const DELIVERY &d : g_Deliveries)
            if (d.nEventId == nEventId)
                found.push_back(d);
        return found;
    }

    // Pumps until the event message of the connect event has arrived for
    // hClient.
    static bool WaitForConnectEvent(HCLIENT hClient) {
        return PumpUntil([hClient] {
            for (const DELIVERY &d : g_Deliveries)
                if (d.cKind == 'm' && d.hClient == hClient &&
                    d.nEventId == SMTP_EVENT_CONNECT)
                    return true;
            return false;
        });
    }

    // An asynchronous session with its connect completed, and the events
    // of the connect forgotten.
    HCLIENT ConnectedSession(HWND hWnd) {
        HCLIENT hClient = AsyncConnect(hWnd);
        if (hClient == INVALID_CLIENT || !WaitForConnectEvent(hClient))
            return INVALID_CLIENT;
        PumpFor(100); // notifications of the greeting that come late
        g_Deliveries.clear();
        return hClient;
    }

    HWND hWnd_ = nullptr;
    std::vector<HWND> windows_;
};

} // namespace asynctest

#endif
