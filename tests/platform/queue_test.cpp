// queue_test.cpp - thread message queues: posting to the calling thread and
// to another thread, filters, removal, the quit message, and the queue
// descriptor that a socket wait polls.
#include <smtpwin.h>
#include <windows.h>

#include "queue.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>

namespace {

// Tests that run on the same thread share its queue, so each test that counts on an empty one
// calls this first.
void DrainQueue() {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
    }
}

TEST(MessageQueue, PostWithoutWindowGoesToTheCallingThread) {
    DrainQueue();
    ASSERT_TRUE(PostMessageA(NULL, WM_USER + 5, 11, 22));
    MSG msg;
    // Peeks without removing, so the next call must find the same message and the one after that
    // must find nothing.
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(nullptr, msg.hwnd);
    EXPECT_EQ(static_cast<UINT>(WM_USER + 5), msg.message);
    EXPECT_EQ(11u, msg.wParam);
    EXPECT_EQ(22, msg.lParam);
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) << "still there";
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) << "removed";
    // A message without a window has no window procedure to go to, so dispatching it yields 0.
    EXPECT_EQ(0, DispatchMessageA(&msg));
    EXPECT_FALSE(TranslateMessage(&msg));
}

TEST(MessageQueue, FilterSkipsMessagesOutsideTheRangeKeepingOrder) {
    DrainQueue();
    PostMessageA(NULL, WM_USER + 1, 1, 0);
    PostMessageA(NULL, WM_USER + 9, 2, 0);
    PostMessageA(NULL, WM_USER + 2, 3, 0);
    MSG msg;
    // The range covers WM_USER + 5 to + 10, so the call passes over the first message and takes
    // the second. The messages left behind keep their order, 1 before 3.
    ASSERT_TRUE(PeekMessageA(&msg, NULL, WM_USER + 5, WM_USER + 10, PM_REMOVE));
    EXPECT_EQ(2u, msg.wParam);
    // A window value of -1 asks for messages that belong to no window, which includes those posted
    // with a NULL window. Two zeros as limits mean no range filter.
    ASSERT_TRUE(
        PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(1u, msg.wParam);
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(3u, msg.wParam);
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, ValueThatIsNoWindowIsRefused) {
    int notAWindow = 0;
    MSG msg;
    for (HWND hWnd : {reinterpret_cast<HWND>(&notAWindow),
                      reinterpret_cast<HWND>(0x12345)}) {
        SetLastError(0);
        EXPECT_FALSE(PostMessageA(hWnd, WM_USER, 0, 0));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE),
                  GetLastError());
        SetLastError(0);
        EXPECT_FALSE(PeekMessageA(&msg, hWnd, 0, 0, PM_REMOVE));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE),
                  GetLastError());
        // GetMessageA has three outcomes: positive for a message, 0 for quit and -1 for an error.
        // A loop that tests just for nonzero would take the error for a message.
        EXPECT_EQ(-1, GetMessageA(&msg, hWnd, 0, 0));
    }
}

TEST(MessageQueue, PostThreadMessageReachesAWaitingThread) {
    std::atomic<DWORD> dwReceiver{0};
    MSG received = {};
    // -2 is none of the values GetMessageA returns, so a call that never ran would show up.
    BOOL bFirst = -2;
    BOOL bQuit = -2;
    std::thread receiver([&] {
        MSG msg;
        // The queue has to exist before the id is published in the next line. In the other order
        // the main thread could post too early and get ERROR_INVALID_THREAD_ID.
        PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE); // makes the queue
        dwReceiver = GetCurrentThreadId();
        bFirst = GetMessageA(&received, NULL, 0, 0);
        bQuit = GetMessageA(&msg, NULL, 0, 0);
    });
    while (dwReceiver == 0) {
        Sleep(1);
    }
    EXPECT_TRUE(PostThreadMessageA(dwReceiver, WM_USER + 3, 4, 5));
    EXPECT_TRUE(PostThreadMessageA(dwReceiver, WM_QUIT, 0, 0));
    // The results are plain variables written by the receiver, so they may be read only after the
    // join.
    receiver.join();
    EXPECT_EQ(TRUE, bFirst);
    EXPECT_EQ(static_cast<UINT>(WM_USER + 3), received.message);
    EXPECT_EQ(4u, received.wParam);
    EXPECT_EQ(FALSE, bQuit) << "WM_QUIT ends the loop";

    // The thread has ended and its queue with it.
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(dwReceiver, WM_USER, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());
}

TEST(MessageQueue, ThreadWithoutQueueCannotBePosted) {
    std::atomic<DWORD> dwIdle{0};
    std::atomic<bool> bDone{false};
    // This thread calls no message function and so never gets a queue. It is kept running until
    // bDone is set, so that the refusal is due to the missing queue and not to a thread that has
    // ended.
    std::thread idle([&] {
        dwIdle = GetCurrentThreadId();
        while (!bDone) {
            Sleep(1);
        }
    });
    while (dwIdle == 0) {
        Sleep(1);
    }
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageA(dwIdle, WM_USER, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());
    // Must be set before the join, or the idle thread would loop on and the join would never
    // return.
    bDone = true;
    idle.join();
}

TEST(MessageQueue, QuitComesAfterPostedMessages) {
    DrainQueue();
    // The quit request is made first but delivered last: GetMessageA hands out the posted message
    // before it returns FALSE for WM_QUIT. The exit code 3 arrives in wParam.
    PostQuitMessage(3);
    PostMessageA(NULL, WM_USER, 0, 0);
    MSG msg;
    ASSERT_EQ(TRUE, GetMessageA(&msg, NULL, 0, 0));
    EXPECT_EQ(static_cast<UINT>(WM_USER), msg.message);
    ASSERT_EQ(FALSE, GetMessageA(&msg, NULL, 0, 0));
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), msg.message);
    EXPECT_EQ(3u, msg.wParam);
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) << "quit is taken";
}

bool IsReadable(int nFd, int nTimeout) {
    struct pollfd pfd = {nFd, POLLIN, 0};
    // A timeout (0) and an error (-1) both count as not readable, as does an event other than
    // POLLIN. With nTimeout 0 the call just looks and does not wait.
    return poll(&pfd, 1, nTimeout) == 1 && (pfd.revents & POLLIN) != 0;
}

// Readable while a message waits, also one posted from another thread into
// a wait that is already running, and not readable once it is taken.
TEST(MessageQueue, DescriptorFollowsTheQueue) {
    DrainQueue();
    int nFd = PlatformQueueEventFd();
    ASSERT_GE(nFd, 0);
    EXPECT_EQ(nFd, PlatformQueueEventFd()) << "one per thread";
    EXPECT_FALSE(IsReadable(nFd, 0));

    DWORD dwSelf = GetCurrentThreadId();
    std::thread poster([&] {
        // The delay gives the main thread time to enter its poll, so the post arrives during the
        // wait. The target id was taken outside the lambda, where it still names the main thread.
        Sleep(20);
        PostThreadMessageA(dwSelf, WM_USER, 0, 0);
    });
    EXPECT_TRUE(IsReadable(nFd, 1000));
    poster.join();
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(IsReadable(nFd, 0))
        << "a peek that leaves it leaves the signal";
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_FALSE(IsReadable(nFd, 0));

    PostQuitMessage(0);
    // A pending quit must signal the descriptor too, although no message was posted; otherwise a
    // socket wait would sleep through it.
    EXPECT_TRUE(IsReadable(nFd, 0));
    EXPECT_EQ(FALSE, GetMessageA(&msg, NULL, 0, 0));
    EXPECT_FALSE(IsReadable(nFd, 0));

    int nOther = -1;
    std::thread other([&] { nOther = PlatformQueueEventFd(); });
    other.join();
    EXPECT_GE(nOther, 0);
    // nFd is still open in this thread, so the system cannot have given out its number again;
    // equal values would mean that the two threads share one descriptor.
    EXPECT_NE(nFd, nOther);
}

} // namespace
