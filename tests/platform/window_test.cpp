// window_test.cpp - windows of the platform layer: creation and destruction
// with their messages, stale handles, classes, window values and
// subclassing, and messages posted and sent between threads, timers.
#include <smtpwin.h>
#include <windows.h>

#include "queue.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What one test window does: it records every message it gets and answers
// through onMessage when that is set, else through DefWindowProcA.
struct WindowScript {
    // The procedure runs on the thread that owns the window, while a test may look at the log from
    // another one, so the list is read and written under this lock.
    std::mutex lock;
    // Kept in order of arrival and including the creation messages: a window that was just made
    // already has two entries, WM_NCCREATE and WM_CREATE.
    std::vector<UINT> messages;
    // Set on each message, so it still holds the handle after a creation that was refused and
    // returned NULL.
    HWND hWnd = NULL;
    // Must be set before the window is created, because WM_NCCREATE already goes through it. A
    // handler that answers one message has to pass the others to DefWindowProcA itself, or
    // creation and destruction get its answer instead of the default one.
    std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> onMessage;

    // Hands out a copy, so the caller can compare it without holding the lock while further
    // messages come in.
    std::vector<UINT> Log() {
        std::lock_guard<std::mutex> guard(lock);
        return messages;
    }
};

// Finds the script through the window's user data, logs the message and then lets the script or
// the default procedure answer. One procedure can thus serve many windows, each with its own log.
LRESULT CALLBACK ScriptProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                            LPARAM lParam) {
    // The last argument of CreateWindowExA arrives here. Storing it before the lookup below means
    // that WM_NCCREATE itself is logged and can be refused by onMessage.
    if (uMsg == WM_NCCREATE) {
        const CREATESTRUCTA *lpcs = reinterpret_cast<CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(hWnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(lpcs->lpCreateParams));
    }
    WindowScript *lpScript = reinterpret_cast<WindowScript *>(
        GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    // No script was attached, for instance because the window was created with a null parameter;
    // such a window just behaves by default.
    if (lpScript == nullptr) {
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    }
    {
        // The lock covers the logging alone. The answer below can re-enter this procedure on the
        // same thread, as when WM_CLOSE destroys the window and WM_DESTROY arrives nested; holding
        // a std::mutex across that would deadlock.
        std::lock_guard<std::mutex> guard(lpScript->lock);
        // Logged before the answer is worked out, so an outer message stands before the ones it
        // causes: WM_CLOSE, then WM_DESTROY, then WM_NCDESTROY.
        lpScript->messages.push_back(uMsg);
        lpScript->hWnd = hWnd;
    }
    if (lpScript->onMessage) {
        return lpScript->onMessage(hWnd, uMsg, wParam, lParam);
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

const char kClassName[] = "WindowTestClass";

// The test class, registered once for the whole program.
void EnsureTestClass() {
    // A second registration under the same name would fail with ERROR_CLASS_ALREADY_EXISTS, and
    // both tests and their helper threads come through here.
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ScriptProc;
        // Room for two pointer-sized values. With 8-byte pointers that is 16 bytes: offsets 0 and
        // 8 are usable and 16 is already outside, which the bad-index test relies on.
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        wc.lpszClassName = kClassName;
        ASSERT_NE(0, RegisterClassA(&wc));
    });
}

// Makes a message-only window owned by the calling thread. The window keeps the bare pointer, so
// the script must live until the window is destroyed. The result is NULL when the script refuses
// the creation.
HWND CreateScriptWindow(WindowScript *lpScript) {
    EnsureTestClass();
    return CreateWindowExA(0, kClassName, "test", WS_OVERLAPPED, 1, 2, 3, 4,
                           HWND_MESSAGE, NULL, NULL, lpScript);
}

// Tests on the main thread share one queue, so many of them begin with this; a message left by an
// earlier test would upset checks that the queue is empty or that a certain message comes first.
void DrainQueue() {
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
    }
}

// Pumps the calling thread's queue until the condition holds or about two
// seconds have passed.
bool PumpUntil(const std::function<bool()> &condition) {
    // The condition is tested before each pump, so one that already holds returns without
    // dispatching anything. 2000 rounds with a sleep of 1 ms give the two seconds, or somewhat
    // more when sleeps run long.
    for (int i = 0; i < 2000; i++) {
        if (condition()) {
            return true;
        }
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
        }
        Sleep(1);
    }
    // The last round pumped after its test, so the condition is asked once more.
    return condition();
}

// A timeout of 0 merely probes the present state. Timing out, a failing poll and an error flag
// without POLLIN all count as not readable.
bool IsReadable(int nFd, int nTimeout) {
    struct pollfd pfd = {nFd, POLLIN, 0};
    return poll(&pfd, 1, nTimeout) == 1 && (pfd.revents & POLLIN) != 0;
}

TEST(WindowLifecycle, CreateAndDestroyInOrder) {
    WindowScript script;
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    // The procedure stored this handle during creation, before CreateWindowExA returned it.
    EXPECT_EQ(hWnd, script.hWnd);
    EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_CREATE}), script.Log());
    EXPECT_TRUE(IsWindow(hWnd));
    DWORD dwProcess = 0;
    EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(hWnd, &dwProcess));
    EXPECT_EQ(GetCurrentProcessId(), dwProcess);

    ASSERT_TRUE(DestroyWindow(hWnd));
    EXPECT_EQ(
        (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}),
        script.Log());
    EXPECT_FALSE(IsWindow(hWnd));
    // Cleared first, so that the error checked below must come from this call and not from an
    // earlier one.
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(hWnd));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
    EXPECT_EQ(0u, GetWindowThreadProcessId(hWnd, NULL));
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(hWnd, WM_USER, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
    // A send has no failure flag of its own; for a dead window it just answers 0, while the post
    // above returns FALSE and sets an error.
    EXPECT_EQ(0, SendMessageA(hWnd, WM_USER, 0, 0));
    EXPECT_EQ(4u, script.Log().size()) << "nothing reaches a destroyed window";
}

// A FALSE answer to WM_NCCREATE or -1 to WM_CREATE aborts the creation; the
// window that was made gets the matching end messages and is gone.
TEST(WindowLifecycle, CreationAbortedByTheProcedure) {
    // One refusal: the message to refuse, the answer that refuses it, and the full log expected
    // afterwards.
    struct Case {
        UINT uRefused;
        LRESULT lAnswer;
        std::vector<UINT> expected;
    };
    // The later the refusal, the more end messages follow. Refusing WM_NCCREATE skips both
    // WM_CREATE and WM_DESTROY; refusing WM_CREATE gives the whole set of four.
    const Case cases[] = {
        {WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
        {WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case &c : cases) {
        WindowScript script;
        // Everything but the refused message takes the default answer; in the second case
        // WM_NCCREATE has to succeed that way before WM_CREATE is sent at all.
        script.onMessage = [&](HWND hWnd, UINT uMsg, WPARAM wParam,
                               LPARAM lParam) -> LRESULT {
            if (uMsg == c.uRefused) {
                return c.lAnswer;
            }
            return DefWindowProcA(hWnd, uMsg, wParam, lParam);
        };
        EXPECT_EQ(nullptr, CreateScriptWindow(&script)) << c.uRefused;
        EXPECT_EQ(c.expected, script.Log()) << c.uRefused;
        // CreateWindowExA gave no handle back, so the one the procedure saw is used to show that
        // the window is gone.
        EXPECT_FALSE(IsWindow(script.hWnd)) << c.uRefused;
    }
}

TEST(WindowLifecycle, DestroyingAParentDestroysItsChildren) {
    WindowScript parent, child;
    HWND hParent = CreateScriptWindow(&parent);
    ASSERT_NE(nullptr, hParent);
    // For a WS_CHILD window the menu argument carries the child's identifier, so the 5 passed here
    // is read back as GWLP_ID. The child has a script of its own, which keeps its messages apart
    // from the parent's.
    HWND hChild =
        CreateWindowExA(0, kClassName, NULL, WS_CHILD, 0, 0, 0, 0, hParent,
                        reinterpret_cast<HMENU>(5), NULL, &child);
    ASSERT_NE(nullptr, hChild);
    EXPECT_EQ(5, GetWindowLongPtrA(hChild, GWLP_ID));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(hParent),
              GetWindowLongPtrA(hChild, GWLP_HWNDPARENT));
    ASSERT_TRUE(DestroyWindow(hParent));
    EXPECT_FALSE(IsWindow(hChild));
    EXPECT_EQ(
        (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}),
        child.Log());
    // A child window needs a parent: WS_CHILD with a null parent is refused with its own error
    // code.
    SetLastError(0);
    EXPECT_EQ(nullptr, CreateWindowExA(0, kClassName, NULL, WS_CHILD, 0, 0, 0,
                                       0, NULL, NULL, NULL, &child));
    EXPECT_EQ(static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD), GetLastError());
}

// Creates and destroys windows until one lands in the slot of the stale handle, then shows that
// the old value does not reach the new window.
TEST(WindowLifecycle, StaleHandleStaysInvalidWhenItsSlotIsReused) {
    WindowScript script;
    HWND hStale = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hStale);
    ASSERT_TRUE(DestroyWindow(hStale));
    const uintptr_t uSlotMask = 0xFFFF; // the slot index of a handle
    uintptr_t uStale = reinterpret_cast<uintptr_t>(hStale);
    HWND hReuse = NULL;
    // Shared by all the windows made in the loop, as their messages are of no interest here; it
    // must outlive hReuse.
    WindowScript others;
    // Slots are taken in turn, so one of the next 10000 windows gets it.
    for (int i = 0; i < 20000 && hReuse == NULL; i++) {
        HWND hWnd = CreateScriptWindow(&others);
        ASSERT_NE(nullptr, hWnd);
        uintptr_t uValue = reinterpret_cast<uintptr_t>(hWnd);
        ASSERT_LE(uValue, 0x7FFFFFFFu) << "a small value, never a pointer";
        // Two handles name the same slot when their low 16 bits agree: 0x10005 and 0x20005 would
        // both be slot 5 and still be different handles.
        if ((uValue & uSlotMask) == (uStale & uSlotMask)) {
            hReuse = hWnd;
        } else {
            // Freed at once, so the search holds no more than one window at a time however long it
            // runs.
            DestroyWindow(hWnd);
        }
    }
    ASSERT_NE(nullptr, hReuse);
    EXPECT_NE(hStale, hReuse);
    EXPECT_TRUE(IsWindow(hReuse));
    EXPECT_FALSE(IsWindow(hStale));
    EXPECT_FALSE(PostMessageA(hStale, WM_USER, 0, 0));
    // The window now in the slot has a script pointer as user data, so a lookup that went by slot
    // alone would give a nonzero value here.
    EXPECT_EQ(0, GetWindowLongPtrA(hStale, GWLP_USERDATA));
    DestroyWindow(hReuse);
}

// Needs no user data, so it also serves windows created with a null parameter. The 7 shows that
// this procedure answered, since the default one gives 0 for WM_USER.
LRESULT CALLBACK AnswerSeven(HWND hWnd, UINT uMsg, WPARAM wParam,
                             LPARAM lParam) {
    if (uMsg == WM_USER) {
        return 7;
    }
    return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

TEST(WindowClass, RegistryRefusesDuplicatesAndClassesInUse) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = AnswerSeven;
    wc.lpszClassName = "WindowTestRegistry";
    // The atom is kept because the class is later used by number as well as by name.
    ATOM atom = RegisterClassA(&wc);
    ASSERT_NE(0, atom);
    wc.lpszClassName = "windowtestREGISTRY"; // names compare without case
    SetLastError(0);
    EXPECT_EQ(0, RegisterClassA(&wc));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS), GetLastError());

    // MAKEINTATOM passes the atom where a class name is expected. The null parent makes this an
    // ordinary top-level window, unlike the message-only ones elsewhere.
    HWND hWnd = CreateWindowExA(0, MAKEINTATOM(atom), NULL, 0, CW_USEDEFAULT,
                                CW_USEDEFAULT, 0, 0, NULL, NULL, NULL, NULL);
    ASSERT_NE(nullptr, hWnd) << "a top-level window by atom";
    EXPECT_EQ(7, SendMessageA(hWnd, WM_USER, 0, 0));
    SetLastError(0);
    // A class with a living window cannot be removed, so the window has to be destroyed before the
    // second attempt succeeds.
    EXPECT_FALSE(UnregisterClassA("WindowTestRegistry", NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS), GetLastError());
    DestroyWindow(hWnd);
    EXPECT_TRUE(UnregisterClassA("WindowTestRegistry", NULL));
    SetLastError(0);
    // The same missing class is reported differently by each call: ERROR_CANNOT_FIND_WND_CLASS
    // when creating, ERROR_CLASS_DOES_NOT_EXIST when unregistering.
    EXPECT_EQ(nullptr, CreateWindowExA(0, "WindowTestRegistry", NULL, 0, 0, 0,
                                       0, 0, NULL, NULL, NULL, NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS), GetLastError());
    SetLastError(0);
    EXPECT_FALSE(UnregisterClassA("WindowTestRegistry", NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST), GetLastError());

    // The hidden-window class every process has.
    hWnd = CreateWindowExA(0, "STATIC", NULL, 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                           NULL, NULL);
    ASSERT_NE(nullptr, hWnd);
    EXPECT_EQ(0, SendMessageA(hWnd, WM_USER, 0, 0));
    // Sent rather than posted, so the window is already gone when the call returns and no pumping
    // is needed.
    SendMessageA(hWnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hWnd)) << "DefWindowProcA destroys on WM_CLOSE";
}

// A window procedure has no parameter for this, hence a global. It is filled from the result of
// the swap, so no message may be dispatched to the window between the swap and the assignment.
WNDPROC g_lpfnSubclassPrevious;

// Adds 100 to what the previous procedure answers to WM_USER.
LRESULT CALLBACK SubclassProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                              LPARAM lParam) {
    // Every message is passed on, not just WM_USER, so the script keeps seeing them; only the
    // answer to WM_USER changes, from 5 to 105.
    LRESULT lResult =
        CallWindowProcA(g_lpfnSubclassPrevious, hWnd, uMsg, wParam, lParam);
    return uMsg == WM_USER ? lResult + 100 : lResult;
}

TEST(WindowValues, SubclassingChainsToThePreviousProcedure) {
    WindowScript script;
    script.onMessage = [](HWND hWnd, UINT uMsg, WPARAM wParam,
                          LPARAM lParam) -> LRESULT {
        return uMsg == WM_USER ? 5 : DefWindowProcA(hWnd, uMsg, wParam, lParam);
    };
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    EXPECT_EQ(5, SendMessageA(hWnd, WM_USER, 0, 0));

    // SetWindowLongPtrA returns the value it replaces, which is how the previous procedure is
    // learned and installed in one step.
    g_lpfnSubclassPrevious = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
        hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
    EXPECT_EQ(reinterpret_cast<WNDPROC>(ScriptProc), g_lpfnSubclassPrevious);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(SubclassProc),
              GetWindowLongPtrA(hWnd, GWLP_WNDPROC));
    EXPECT_EQ(105, SendMessageA(hWnd, WM_USER, 0, 0));
    PostMessageA(hWnd, WM_USER, 0, 0);
    MSG msg;
    // DispatchMessageA returns the procedure's answer, so the posted route can be compared with
    // the sent one.
    ASSERT_TRUE(PeekMessageA(&msg, hWnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(105, DispatchMessageA(&msg)) << "posted messages go the same way";
    // A null previous procedure is tolerated and answers 0.
    EXPECT_EQ(0, CallWindowProcA(NULL, hWnd, WM_USER, 0, 0));

    // Putting the original back returns the subclass procedure, the value in force until now, and
    // the answer drops from 105 to 5 again.
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(SubclassProc),
              SetWindowLongPtrA(hWnd, GWLP_WNDPROC,
                                reinterpret_cast<LONG_PTR>(ScriptProc)));
    EXPECT_EQ(5, SendMessageA(hWnd, WM_USER, 0, 0));
    DestroyWindow(hWnd);
}

TEST(WindowValues, ValuesRoundTripAndBadIndexesFail) {
    WindowScript script;
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    // An invented value; it is merely stored and read back.
    HINSTANCE hInstance = reinterpret_cast<HINSTANCE>(0x1234);
    // Indexes that must be accepted. The -3 checks that the sign survives, and the last entry
    // fills the extra memory exactly: with 8-byte pointers, offset 8 plus 8 bytes is 16.
    const struct {
        int nIndex;
        LONG_PTR lValue;
    } values[] = {
        {GWLP_ID, 42},
        {GWLP_HINSTANCE, reinterpret_cast<LONG_PTR>(hInstance)},
        {GWL_STYLE, WS_CHILD | WS_VISIBLE},
        {0, -3},                       // extra window memory
        {sizeof(LONG_PTR), INT32_MAX}, // the last value that fits
    };
    for (const auto &v : values) {
        SetWindowLongPtrA(hWnd, v.nIndex, v.lValue);
        EXPECT_EQ(v.lValue, GetWindowLongPtrA(hWnd, v.nIndex)) << v.nIndex;
    }
    EXPECT_EQ(static_cast<LONG>(WS_CHILD | WS_VISIBLE),
              GetWindowLongA(hWnd, GWL_STYLE));
    // Two negative indexes with no meaning, then two offsets that do not fit. With 8-byte
    // pointers, 16 starts at the end of the extra memory, and 9 starts inside it but would end at
    // 17.
    for (int nIndex : {-2, -100, static_cast<int>(2 * sizeof(LONG_PTR)),
                       static_cast<int>(sizeof(LONG_PTR) + 1)}) {
        SetLastError(0);
        EXPECT_EQ(0, SetWindowLongPtrA(hWnd, nIndex, 1)) << nIndex;
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_INDEX), GetLastError());
    }

    // The 32-bit calls: user data works everywhere; the procedure only where
    // it fits in 32 bits.
    SetWindowLongA(hWnd, -21, 77); // GWL_USERDATA
    // The user data was the script pointer and is now 77. From here on ScriptProc must not receive
    // a message, since it would take 77 for the address of a WindowScript.
    EXPECT_EQ(77, GetWindowLongA(hWnd, -21));
    EXPECT_EQ(77, GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    SetLastError(0);
    LONG lProc = SetWindowLongA(hWnd, -4, 0); // GWL_WNDPROC
    // With 8-byte pointers the call is refused and the procedure stays in place. With 4-byte
    // pointers it succeeds and returns the old procedure, leaving a null one until the default
    // procedure is installed below.
    if (sizeof(void *) == 8) {
        EXPECT_EQ(0, lProc);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_INDEX), GetLastError());
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(ScriptProc),
                  GetWindowLongPtrA(hWnd, GWLP_WNDPROC));
    } else {
        EXPECT_EQ(static_cast<LONG>(reinterpret_cast<LONG_PTR>(ScriptProc)),
                  lProc);
    }
    // The user data no longer points at the script, so the window ends
    // with the default procedure.
    SetWindowLongPtrA(hWnd, GWLP_WNDPROC,
                      reinterpret_cast<LONG_PTR>(DefWindowProcA));
    DestroyWindow(hWnd);
}

TEST(WindowThreads, OtherThreadCannotReplaceTheProcedureOrDestroy) {
    WindowScript script;
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    // The starting values are the opposite of what is expected, so a result the thread never wrote
    // makes the test fail.
    LONG_PTR lProcResult = -1;
    DWORD dwProcError = 0;
    BOOL bDestroyed = TRUE;
    DWORD dwDestroyError = 0;
    LONG_PTR lIdBefore = -1;
    // The last error belongs to the calling thread, so it has to be fetched in here; the checks
    // follow after join, which also makes the plain variables readable.
    std::thread other([&] {
        SetLastError(0);
        lProcResult = SetWindowLongPtrA(
            hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AnswerSeven));
        dwProcError = GetLastError();
        SetLastError(0);
        bDestroyed = DestroyWindow(hWnd);
        dwDestroyError = GetLastError();
        // Returns the previous identifier, which is 0 because the window was created without one.
        lIdBefore = SetWindowLongPtrA(hWnd, GWLP_ID, 9);
    });
    other.join();
    EXPECT_EQ(0, lProcResult);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), dwProcError);
    EXPECT_FALSE(bDestroyed);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), dwDestroyError);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(ScriptProc),
              GetWindowLongPtrA(hWnd, GWLP_WNDPROC));
    EXPECT_EQ(0, lIdBefore) << "other values may be set from any thread";
    EXPECT_EQ(9, GetWindowLongPtrA(hWnd, GWLP_ID));
    EXPECT_TRUE(DestroyWindow(hWnd));
}

TEST(WindowThreads, PostFromAnotherThreadReachesTheOwnersGetMessage) {
    DrainQueue();
    WindowScript script;
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    // The post may come before or after the owner starts to wait; GetMessageA has to return it
    // either way.
    std::thread poster([&] { EXPECT_TRUE(PostMessageA(hWnd, WM_USER, 3, 4)); });
    MSG msg;
    ASSERT_EQ(TRUE, GetMessageA(&msg, hWnd, 0, 0));
    poster.join();
    EXPECT_EQ(hWnd, msg.hwnd);
    EXPECT_EQ(static_cast<UINT>(WM_USER), msg.message);
    EXPECT_EQ(3u, msg.wParam);
    EXPECT_EQ(4, msg.lParam);
    DispatchMessageA(&msg);
    EXPECT_EQ(static_cast<UINT>(WM_USER), script.Log().back());
    DestroyWindow(hWnd);
}

// Messages of a window that is destroyed are dropped, also when the
// procedure destroys its window itself while they wait.
TEST(WindowThreads, DestroyingFromItsOwnProcedureDropsItsMessages) {
    DrainQueue();
    WindowScript script;
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    ASSERT_TRUE(PostMessageA(hWnd, WM_CLOSE, 0, 0));
    ASSERT_TRUE(PostMessageA(hWnd, WM_USER, 0, 0));
    // Belongs to no window and is posted last, as a marker: when it is the next message found, the
    // WM_USER before it must have been dropped.
    ASSERT_TRUE(PostMessageA(NULL, WM_APP, 0, 0));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_CLOSE), msg.message);
    DispatchMessageA(&msg); // DefWindowProcA destroys the window
    EXPECT_FALSE(IsWindow(hWnd));
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_APP), msg.message) << "WM_USER was dropped";
    EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_CLOSE, WM_DESTROY,
                                 WM_NCDESTROY}),
              script.Log());
}

TEST(WindowSend, SameThreadCallsTheProcedureDirectly) {
    DrainQueue();
    WindowScript script;
    script.onMessage = [](HWND hWnd, UINT uMsg, WPARAM wParam,
                          LPARAM lParam) -> LRESULT {
        if (uMsg == WM_USER) {
            return static_cast<LRESULT>(wParam) + lParam;
        }
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    };
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    // The answer is computed from both parameters, 10 + 20 = 30, so each of them must have arrived
    // unchanged.
    EXPECT_EQ(30, SendMessageA(hWnd, WM_USER, 10, 20));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE))
        << "nothing went through the queue";
    DestroyWindow(hWnd);
}

// The sender waits until the owner pumps; the sent message is delivered
// before a message that was posted earlier.
TEST(WindowSend, CrossThreadWaitsForTheOwnerAndGoesFirst) {
    DrainQueue();
    WindowScript script;
    script.onMessage = [](HWND hWnd, UINT uMsg, WPARAM wParam,
                          LPARAM lParam) -> LRESULT {
        if (uMsg == WM_USER + 2) {
            return static_cast<LRESULT>(wParam) * 2;
        }
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    };
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    std::atomic<bool> bPosted{false};
    std::atomic<bool> bReturned{false};
    LRESULT lResult = 0;
    std::thread sender([&] {
        // Posted before the send, so both messages are pending when the owner pumps and their
        // order can be judged.
        PostMessageA(hWnd, WM_USER + 1, 0, 0);
        bPosted = true;
        lResult = SendMessageA(hWnd, WM_USER + 2, 21, 0);
        bReturned = true;
    });
    while (!bPosted) {
        Sleep(1);
    }
    // Gives the sender time to enter its send; bReturned must still be false afterwards, as this
    // thread has handled nothing.
    Sleep(50);
    EXPECT_FALSE(bReturned) << "the owner has not pumped yet";
    MSG msg;
    // The sent message is delivered inside this call, where the script answers 21 * 2 = 42; what
    // the call returns is the posted message.
    ASSERT_EQ(TRUE, GetMessageA(&msg, NULL, 0, 0));
    EXPECT_EQ(static_cast<UINT>(WM_USER + 1), msg.message);
    DispatchMessageA(&msg);
    // The join has to follow the pumping: the sender waits for this thread, so joining earlier
    // would hang both.
    sender.join();
    EXPECT_EQ(42, lResult);
    EXPECT_EQ(
        (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_USER + 2, WM_USER + 1}),
        script.Log());
    DestroyWindow(hWnd);
}

TEST(WindowSend, PeekDeliversSentMessagesWithAnyFilterAndNoRemove) {
    DrainQueue();
    WindowScript script;
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    std::atomic<bool> bReturned{false};
    std::thread sender([&] {
        SendMessageA(hWnd, WM_USER, 0, 0);
        bReturned = true;
    });
    MSG msg;
    for (int i = 0; i < 2000 && !bReturned; i++) {
        // The filter matches nothing that is pending: -1 selects messages without a window, the
        // range holds just WM_APP, and the flag removes nothing. The peek therefore returns FALSE
        // although it has delivered the sent WM_USER.
        EXPECT_FALSE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), WM_APP,
                                  WM_APP, PM_NOREMOVE));
        Sleep(1);
    }
    sender.join();
    EXPECT_TRUE(bReturned);
    EXPECT_EQ(static_cast<UINT>(WM_USER), script.Log().back());
    DestroyWindow(hWnd);
}

// Each thread sends to the other's window at the same time; each delivers
// the other's message while it waits for its own.
TEST(WindowSend, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    DrainQueue();
    // Answers wParam + 1, so 10 gives 11 and 20 gives 21. Neither is 0, which leaves 0 free to
    // mean that no answer has come yet.
    auto answer = [](HWND hWnd, UINT uMsg, WPARAM wParam,
                     LPARAM lParam) -> LRESULT {
        if (uMsg == WM_USER) {
            return static_cast<LRESULT>(wParam) + 1;
        }
        return DefWindowProcA(hWnd, uMsg, wParam, lParam);
    };
    WindowScript mine;
    mine.onMessage = answer;
    HWND hMine = CreateScriptWindow(&mine);
    ASSERT_NE(nullptr, hMine);
    // Doubles as the signal that the other thread's window exists.
    std::atomic<HWND> hTheirs{nullptr};
    // Holds the other thread back until both windows exist, so that the two sends start close
    // together and can overlap.
    std::atomic<bool> bGo{false};
    std::atomic<LRESULT> lTheirResult{0};
    std::thread other([&] {
        WindowScript theirs;
        theirs.onMessage = answer;
        hTheirs = CreateScriptWindow(&theirs);
        while (!bGo) {
            Sleep(1);
        }
        lTheirResult = SendMessageA(hMine, WM_USER, 20, 0);
        // Stay until the first thread's message has been answered.
        PumpUntil([&] { return theirs.Log().size() >= 3; });
        DestroyWindow(hTheirs);
    });
    while (hTheirs == nullptr) {
        Sleep(1);
    }
    bGo = true;
    EXPECT_EQ(11, SendMessageA(hTheirs, WM_USER, 10, 0));
    // The other thread may still be waiting for its answer.
    EXPECT_TRUE(PumpUntil([&] { return lTheirResult != 0; }));
    // Joined after the pumping, because the other thread could otherwise still be waiting for this
    // one to deliver its message.
    other.join();
    EXPECT_EQ(21, lTheirResult);
    DestroyWindow(hMine);
}

// A window goes with its thread; a message sent to it that waits for
// delivery completes with 0.
TEST(WindowSend, OwnerThreadEndingFailsTheSend) {
    std::atomic<HWND> hWnd{nullptr};
    std::atomic<bool> bSenderWaiting{false};
    // Neither 0 nor 5, so the outcomes stay apart: -1 means the send never finished, 5 that the
    // procedure ran, and 0 that the send failed.
    LRESULT lResult = -1;
    WindowScript script;
    script.onMessage = [](HWND hWnd, UINT uMsg, WPARAM wParam,
                          LPARAM lParam) -> LRESULT {
        return uMsg == WM_USER ? 5 : DefWindowProcA(hWnd, uMsg, wParam, lParam);
    };
    std::thread owner([&] {
        hWnd = CreateScriptWindow(&script);
        while (!bSenderWaiting) {
            Sleep(1);
        }
        Sleep(50); // lets the sender get into its wait; never pumps
    });
    while (hWnd == nullptr) {
        Sleep(1);
    }
    std::thread sender([&] {
        bSenderWaiting = true;
        lResult = SendMessageA(hWnd, WM_USER, 0, 0);
    });
    owner.join();
    sender.join();
    EXPECT_EQ(0, lResult);
    EXPECT_FALSE(IsWindow(hWnd));
    EXPECT_EQ(0, SendMessageA(hWnd, WM_USER, 0, 0));
    EXPECT_FALSE(PostMessageA(hWnd, WM_USER, 0, 0));
    // Not even WM_DESTROY is logged: a window that goes with its thread gets no end messages.
    EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_CREATE}), script.Log())
        << "the procedure never ran after the thread ended";
}

TEST(WindowFilter, PeekByWindowTakesOnlyThatWindowsMessages) {
    DrainQueue();
    WindowScript first, second;
    HWND hFirst = CreateScriptWindow(&first);
    HWND hSecond = CreateScriptWindow(&second);
    ASSERT_NE(nullptr, hFirst);
    ASSERT_NE(nullptr, hSecond);
    // The wParam values tell the three messages apart. They are taken in the order 3, 2, 1,
    // against the order of posting, so each filter must step over earlier messages without losing
    // them.
    PostMessageA(hFirst, WM_USER, 1, 0);
    PostMessageA(NULL, WM_USER, 2, 0);
    PostMessageA(hSecond, WM_USER, 3, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, hSecond, 0, 0, PM_REMOVE));
    EXPECT_EQ(3u, msg.wParam);
    // A window filter of -1 selects the messages posted to no window, here the one with wParam 2.
    ASSERT_TRUE(
        PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(2u, msg.wParam);
    EXPECT_FALSE(PeekMessageA(&msg, hSecond, 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(1u, msg.wParam);

    // Another thread's window is no filter for this thread.
    DWORD dwError = 0;
    std::thread other([&] {
        MSG m;
        EXPECT_FALSE(PeekMessageA(&m, hFirst, 0, 0, PM_REMOVE));
        dwError = GetLastError();
    });
    other.join();
    EXPECT_EQ(static_cast<DWORD>(ERROR_WINDOW_OF_OTHER_THREAD), dwError);
    DestroyWindow(hFirst);
    DestroyWindow(hSecond);
}

std::atomic<int> g_nTimerCalls;
std::atomic<UINT_PTR> g_uTimerId;

VOID CALLBACK CountTimer(HWND hWnd, UINT uMsg, UINT_PTR uId, DWORD dwTime) {
    (void)hWnd;
    (void)dwTime;
    if (uMsg == WM_TIMER) {
        // Stored before the count goes up, so whoever sees the new count also finds the
        // identifier.
        g_uTimerId = uId;
        g_nTimerCalls++;
    }
}

TEST(WindowTimer, WindowTimerFiresAndIsKilledWithTheWindow) {
    DrainQueue();
    WindowScript script;
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    // For a window's timer the caller picks the identifier, and SetTimer returns it on success.
    ASSERT_EQ(7u, SetTimer(hWnd, 7, 20, NULL));
    DWORD dwStart = GetTickCount();
    MSG msg;
    ASSERT_EQ(TRUE, GetMessageA(&msg, NULL, 0, 0));
    // 15 rather than the full 20 ms leaves room for the coarse steps of the tick count. The
    // unsigned difference also holds when the count wraps to 0.
    EXPECT_GE(GetTickCount() - dwStart, 15u);
    EXPECT_EQ(hWnd, msg.hwnd);
    EXPECT_EQ(static_cast<UINT>(WM_TIMER), msg.message);
    EXPECT_EQ(7u, msg.wParam);
    DispatchMessageA(&msg);
    EXPECT_EQ(static_cast<UINT>(WM_TIMER), script.Log().back());
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE))
        << "the next interval started when the message was taken";
    DestroyWindow(hWnd);
    SetLastError(0);
    // The error names the window, not the timer: the handle is already invalid, so the timer is
    // not even looked for.
    EXPECT_FALSE(KillTimer(hWnd, 7));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

TEST(WindowTimer, ThreadTimerCallsItsCallbackUntilKilled) {
    DrainQueue();
    // The counter is global and would otherwise still hold the calls of an earlier run.
    g_nTimerCalls = 0;
    // Without a window the identifier passed is of no use; the one returned is the timer's name
    // and is needed to kill it.
    UINT_PTR uId = SetTimer(NULL, 0, 10, CountTimer);
    ASSERT_NE(0u, uId);
    EXPECT_TRUE(PumpUntil([] { return g_nTimerCalls >= 2; }));
    EXPECT_EQ(uId, g_uTimerId);
    ASSERT_TRUE(KillTimer(NULL, uId));
    // Empties the queue before the count is noted, so nothing left from before the kill can raise
    // it later. The 40 ms that follow are four intervals of 10 ms.
    DrainQueue();
    int nCalls = g_nTimerCalls;
    Sleep(40);
    DrainQueue();
    EXPECT_EQ(nCalls, g_nTimerCalls) << "a killed timer stays quiet";
    EXPECT_FALSE(KillTimer(NULL, uId));
}

// The queue descriptor reports a due timer and clears once it is taken.
TEST(WindowTimer, DueTimerMakesTheQueueDescriptorReadable) {
    DrainQueue();
    int nFd = PlatformQueueEventFd();
    ASSERT_GE(nFd, 0);
    EXPECT_FALSE(IsReadable(nFd, 0));
    UINT_PTR uId = SetTimer(NULL, 0, 20, NULL);
    ASSERT_NE(0u, uId);
    EXPECT_FALSE(IsReadable(nFd, 0)) << "not yet due";
    // Returns as soon as the timer is due; the 1000 ms are just the limit for a timer that never
    // reports.
    EXPECT_TRUE(IsReadable(nFd, 1000));
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_TIMER), msg.message);
    // Taking WM_TIMER starts the next interval of 20 ms, so the descriptor is quiet for now.
    EXPECT_FALSE(IsReadable(nFd, 0));
    KillTimer(NULL, uId);
    // Waits for two intervals, long enough for a timer that survived the kill to show itself.
    EXPECT_FALSE(IsReadable(nFd, 40));
}

TEST(WindowSend, SentMessageMakesTheQueueDescriptorReadable) {
    DrainQueue();
    WindowScript script;
    HWND hWnd = CreateScriptWindow(&script);
    ASSERT_NE(nullptr, hWnd);
    int nFd = PlatformQueueEventFd();
    ASSERT_GE(nFd, 0);
    EXPECT_FALSE(IsReadable(nFd, 0));
    std::thread sender([&] { SendMessageA(hWnd, WM_USER, 0, 0); });
    // This thread does not pump here, so the sender stays in its call until the peek below
    // delivers the message.
    EXPECT_TRUE(IsReadable(nFd, 1000));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        << "delivered inside the peek; nothing posted";
    sender.join();
    EXPECT_FALSE(IsReadable(nFd, 0));
    EXPECT_EQ(static_cast<UINT>(WM_USER), script.Log().back());
    DestroyWindow(hWnd);
}

} // namespace
