// clipboard_test.cpp - global memory blocks (fixed and moveable handles,
// lock counts, invalid handles) and the process clipboard (one opener at a
// time, ownership of the data, emptying, formats).
#include <smtpwin.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A format number of the registered range, unused by anything else here.
const UINT kOtherFormat = 0xC123;

// The handle doubles as the data pointer, so both locks return hMem itself. After two locks a
// counted block would report 2 in GlobalFlags; the 0 expected here shows that a fixed block keeps
// no count.
TEST(GlobalMemory, FixedHandleIsTheAddressAndHasNoLockCount) {
    HGLOBAL hMem = GlobalAlloc(GPTR, 10);
    ASSERT_NE(nullptr, hMem);
    EXPECT_EQ(hMem, GlobalLock(hMem));
    EXPECT_EQ(hMem, GlobalLock(hMem));
    EXPECT_EQ(0u, GlobalFlags(hMem));
    EXPECT_EQ(10u, GlobalSize(hMem));
    const BYTE abZero[10] = {};
    EXPECT_EQ(0, memcmp(hMem, abZero, sizeof(abZero))) << "GPTR zero-fills";
    EXPECT_TRUE(GlobalUnlock(hMem)) << "unlocking a fixed block does nothing";
    EXPECT_EQ(nullptr, GlobalFree(hMem));

    // A fixed block of 0 bytes is still a block.
    HGLOBAL hEmpty = GlobalAlloc(GMEM_FIXED, 0);
    // Size 0 behaves differently by kind: a fixed block gets a real address that must be freed,
    // while a moveable one starts out discarded and cannot be locked.
    ASSERT_NE(nullptr, hEmpty);
    EXPECT_EQ(0u, GlobalSize(hEmpty));
    EXPECT_EQ(nullptr, GlobalFree(hEmpty));
}

TEST(GlobalMemory, MoveableBlockCountsItsLocks) {
    HGLOBAL hMem = GlobalAlloc(GHND, 100);
    ASSERT_NE(nullptr, hMem);
    EXPECT_EQ(0u, GlobalFlags(hMem));
    char *pData = static_cast<char *>(GlobalLock(hMem));
    ASSERT_NE(nullptr, pData);
    EXPECT_NE(static_cast<void *>(pData), hMem)
        << "a moveable handle is not the data's address";
    EXPECT_EQ(pData, GlobalLock(hMem));
    // GMEM_LOCKCOUNT masks the low byte of the flags, where the count lives. Two GlobalLock calls
    // without an unlock give 2.
    EXPECT_EQ(2u, GlobalFlags(hMem) & GMEM_LOCKCOUNT);
    EXPECT_EQ(100u, GlobalSize(hMem));
    EXPECT_EQ('\0', pData[99]) << "GHND zero-fills";

    EXPECT_TRUE(GlobalUnlock(hMem)) << "still locked once";
    // GlobalUnlock returns FALSE both when the count reaches 0 and when it fails, so only the last
    // error tells them apart. The seeded 99 shows that the call itself sets the error to 0.
    SetLastError(99);
    EXPECT_FALSE(GlobalUnlock(hMem));
    EXPECT_EQ(0u, GetLastError()) << "the last lock went: no error";
    EXPECT_EQ(0u, GlobalFlags(hMem));
    // The count is already 0, so this FALSE is a real failure.
    EXPECT_FALSE(GlobalUnlock(hMem));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_LOCKED), GetLastError());

    // The count stops at its limit instead of wrapping.
    for (int i = 0; i < 300; i++)
        GlobalLock(hMem);
    // The mask is 0xFF, so 300 locks must read as 255. An 8-bit count that wrapped would show 300
    // - 256 = 44.
    EXPECT_EQ(static_cast<UINT>(GMEM_LOCKCOUNT),
              GlobalFlags(hMem) & GMEM_LOCKCOUNT);
    EXPECT_EQ(nullptr, GlobalFree(hMem)) << "a locked block is freed too";
}

TEST(GlobalMemory, MoveableBlockOfNoBytesIsDiscarded) {
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE, 0);
    ASSERT_NE(nullptr, hMem);
    EXPECT_EQ(static_cast<UINT>(GMEM_DISCARDED), GlobalFlags(hMem));
    // Null here does not mean a bad handle: the block exists without memory, which ERROR_DISCARDED
    // reports, and the handle still has to be freed.
    EXPECT_EQ(nullptr, GlobalLock(hMem));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DISCARDED), GetLastError());
    EXPECT_EQ(0u, GlobalSize(hMem));
    EXPECT_EQ(nullptr, GlobalFree(hMem));
}

TEST(GlobalMemory, HandlesThatNameNoBlockAreRefused) {
    HGLOBAL hFreedMoveable = GlobalAlloc(GMEM_MOVEABLE, 8);
    HGLOBAL hFreedFixed = GlobalAlloc(GMEM_FIXED, 8);
    ASSERT_NE(nullptr, hFreedMoveable);
    ASSERT_NE(nullptr, hFreedFixed);
    ASSERT_EQ(nullptr, GlobalFree(hFreedMoveable));
    ASSERT_EQ(nullptr, GlobalFree(hFreedFixed));
    int nStack = 0;
    // Two stale handles, an arbitrary number and the address of readable memory that is no block.
    // No GlobalAlloc may come between the frees above and these checks, because a new block could
    // take over a freed value and make it valid again.
    const HGLOBAL ahInvalid[] = {hFreedMoveable, hFreedFixed,
                                 reinterpret_cast<HGLOBAL>(0x1234),
                                 reinterpret_cast<HGLOBAL>(&nStack)};
    for (HGLOBAL hMem : ahInvalid) {
        SCOPED_TRACE(testing::Message() << hMem);
        SetLastError(0);
        EXPECT_EQ(nullptr, GlobalLock(hMem));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
        SetLastError(0);
        EXPECT_FALSE(GlobalUnlock(hMem));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
        EXPECT_EQ(0u, GlobalSize(hMem));
        EXPECT_EQ(static_cast<UINT>(GMEM_INVALID_HANDLE), GlobalFlags(hMem));
        SetLastError(0);
        // GlobalFree reports success as null and failure by returning the handle, the reverse of
        // most calls that return handles.
        EXPECT_EQ(hMem, GlobalFree(hMem)) << "a failed free gives it back";
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    }
    // A null handle is the exception to the loop above: freeing it gives null, which reads as
    // success.
    EXPECT_EQ(nullptr, GlobalFree(nullptr));
    EXPECT_EQ(nullptr, GlobalLock(nullptr));
    EXPECT_EQ(nullptr, GlobalAlloc(0x80 /* GMEM_MODIFY */, 8));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

// Each block stores its own index, so two blocks sharing memory or a handle would show up as a
// wrong value when read back.
TEST(GlobalMemory, ManyBlocksStayDistinct) {
    // Enough blocks to make the handle table grow several times, freed in
    // an order that leaves removed entries among live ones.
    std::vector<HGLOBAL> blocks;
    for (int i = 0; i < 2000; i++) {
        // Even indexes are fixed and odd ones moveable. The step of 3 used for freeing hits both
        // kinds: 0 is fixed, 3 moveable, 6 fixed.
        HGLOBAL hMem = GlobalAlloc(i % 2 ? GHND : GPTR, 4);
        ASSERT_NE(nullptr, hMem);
        *static_cast<int *>(GlobalLock(hMem)) = i;
        GlobalUnlock(hMem);
        blocks.push_back(hMem);
    }
    for (size_t i = 0; i < blocks.size(); i += 3)
        ASSERT_EQ(nullptr, GlobalFree(blocks[i]));
    for (size_t i = 0; i < blocks.size(); i++) {
        // Indexes 0, 3, ... 1998 are gone, 667 of the 2000. Their handles must still be refused
        // while the other 1333 are found, even as this loop goes on freeing those.
        if (i % 3 == 0) {
            EXPECT_EQ(static_cast<UINT>(GMEM_INVALID_HANDLE),
                      GlobalFlags(blocks[i]));
            continue;
        }
        int *pValue = static_cast<int *>(GlobalLock(blocks[i]));
        ASSERT_NE(nullptr, pValue);
        EXPECT_EQ(static_cast<int>(i), *pValue);
        GlobalUnlock(blocks[i]);
        EXPECT_EQ(nullptr, GlobalFree(blocks[i]));
    }
}

// A CF_TEXT block holding lpszText.
HGLOBAL TextBlock(const char *lpszText) {
    // The extra byte holds the terminator that CF_TEXT needs. It also means an empty string asks
    // for 1 byte and not 0, which would give a discarded block that cannot be locked.
    HGLOBAL hMem = GlobalAlloc(GMEM_MOVEABLE, strlen(lpszText) + 1);
    if (hMem != nullptr) {
        memcpy(GlobalLock(hMem), lpszText, strlen(lpszText) + 1);
        GlobalUnlock(hMem);
    }
    return hMem;
}

// Every clipboard test starts and ends with the clipboard closed and empty.
class Clipboard : public testing::Test {
  protected:
    // EmptyClipboard works only between opening and closing, so the order is fixed. Closing again
    // lets each test begin by checking calls made without an opening.
    void SetUp() override {
        ASSERT_TRUE(OpenClipboard(nullptr));
        ASSERT_TRUE(EmptyClipboard());
        ASSERT_TRUE(CloseClipboard());
    }
    // This also runs after a test that stopped at a failed ASSERT, so blocks still on the
    // clipboard are freed before the next test.
    void TearDown() override {
        ASSERT_TRUE(OpenClipboard(nullptr)) << "left open";
        EmptyClipboard();
        CloseClipboard();
    }
};

TEST_F(Clipboard, DataOutlivesTheOpeningAndIsFreedWhenEmptied) {
    HGLOBAL hText = TextBlock("hello");
    ASSERT_NE(nullptr, hText);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Success returns the handle passed in and hands the block to the clipboard. From here on the
    // test must not free hText.
    EXPECT_EQ(hText, SetClipboardData(CF_TEXT, hText));
    ASSERT_TRUE(CloseClipboard());

    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT)) << "needs no opening";
    EXPECT_FALSE(IsClipboardFormatAvailable(kOtherFormat));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE hData = GetClipboardData(CF_TEXT);
    EXPECT_EQ(hText, hData);
    // The handle from GetClipboardData is only borrowed: it may be locked and read, but it stays
    // the clipboard's to free.
    EXPECT_STREQ("hello", static_cast<const char *>(GlobalLock(hData)));
    GlobalUnlock(hData);
    EXPECT_EQ(nullptr, GetClipboardData(kOtherFormat));

    // Replacing the data of a format frees the block it had.
    HGLOBAL hSecond = TextBlock("second");
    EXPECT_EQ(hSecond, SetClipboardData(CF_TEXT, hSecond));
    // hText is now just a stale value, used to ask whether it still names a block.
    EXPECT_EQ(static_cast<UINT>(GMEM_INVALID_HANDLE), GlobalFlags(hText));
    EXPECT_EQ(hSecond, GetClipboardData(CF_TEXT));

    EXPECT_TRUE(EmptyClipboard());
    EXPECT_EQ(static_cast<UINT>(GMEM_INVALID_HANDLE), GlobalFlags(hSecond))
        << "emptying frees the data";
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(nullptr, GetClipboardData(CF_TEXT));
    EXPECT_TRUE(CloseClipboard());
}

TEST_F(Clipboard, FormatsAreKeptApart) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL hOther = TextBlock("other");
    EXPECT_EQ(hOther, SetClipboardData(kOtherFormat, hOther));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(nullptr, GetClipboardData(CF_TEXT));

    // A format set without data is listed, but has none to give.
    EXPECT_EQ(nullptr, SetClipboardData(CF_TEXT, nullptr));
    // Null is returned both on refusal and, as here, because null was passed in. The last error of
    // 0 marks this as success.
    EXPECT_EQ(0u, GetLastError());
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_EQ(nullptr, GetClipboardData(CF_TEXT));
    EXPECT_EQ(hOther, GetClipboardData(kOtherFormat));

    HGLOBAL hRefused = TextBlock("x");
    EXPECT_EQ(nullptr, SetClipboardData(0, hRefused)) << "format 0";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(nullptr, GlobalFree(hRefused)) << "still the caller's";
    // hOther is not freed here because the clipboard owns it; TearDown frees it by emptying.
    EXPECT_TRUE(CloseClipboard());
}

TEST_F(Clipboard, CallsNeedTheClipboardOpenByThisThread) {
    HGLOBAL hText = TextBlock("mine");
    SetLastError(0);
    EXPECT_EQ(nullptr, SetClipboardData(CF_TEXT, hText));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN), GetLastError());
    EXPECT_NE(static_cast<UINT>(GMEM_INVALID_HANDLE), GlobalFlags(hText))
        << "a refused block stays the caller's";
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN), GetLastError());
    EXPECT_EQ(nullptr, GetClipboardData(CF_TEXT));
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN), GetLastError());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN), GetLastError());

    // Invalid data handles are refused before anything changes.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Freeing turns hText into a stale handle, so the next call fails because of the block and no
    // longer because the clipboard is closed.
    ASSERT_EQ(nullptr, GlobalFree(hText));
    EXPECT_EQ(nullptr, SetClipboardData(CF_TEXT, hText));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    EXPECT_TRUE(CloseClipboard());
}

// A thread that opens the clipboard and keeps it open until released.
class Holder {
  public:
    // An opening belongs to a thread, so a second thread is needed to hold one. The constructor
    // returns only after that thread has tried to open the clipboard, so tests need no sleeps. It
    // returns even if opening failed; check Opened().
    explicit Holder(HWND hWnd = nullptr) {
        thread_ = std::thread([this, hWnd] {
            std::unique_lock<std::mutex> guard(lock_);
            opened_ = OpenClipboard(hWnd);
            ready_ = true;
            changed_.notify_all();
            // Waiting gives up lock_, which lets the constructor go on. The predicate is needed
            // because changed_ signals both ready_ and release_, and because waits can wake
            // without a signal.
            changed_.wait(guard, [this] { return release_; });
            if (closeItself_)
                CloseClipboard();
        });
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return ready_; });
    }
    // No lock is needed: opened_ is written once, before ready_, and the constructor has already
    // seen ready_ under the mutex.
    bool Opened() const {
        return opened_;
    }
    // Call this exactly once per Holder. Destroying a std::thread that was not joined ends the
    // program, and joining twice throws. With bClose false the thread ends with its opening still
    // in place.
    void Release(bool bClose) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            release_ = true;
            closeItself_ = bClose;
        }
        changed_.notify_all();
        thread_.join();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool opened_ = false, ready_ = false, release_ = false;
    bool closeItself_ = true;
    std::thread thread_;
};

TEST_F(Clipboard, OneThreadAtATimeHasItOpen) {
    Holder holder;
    ASSERT_TRUE(holder.Opened());
    SetLastError(0);
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_FALSE(CloseClipboard()) << "another thread's opening";
    // Release joins the thread, so its CloseClipboard is done before the next opening is tried.
    holder.Release(true);

    // Reopening on the same thread succeeds; another window does not.
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Openings do not nest: after these two, the single CloseClipboard below is enough for hWnd to
    // open it.
    EXPECT_TRUE(OpenClipboard(nullptr));
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "ClipboardTestWindow";
    RegisterClassA(&wc);
    HWND hWnd = CreateWindowExA(0, "ClipboardTestWindow", "", 0, 0, 0, 0, 0,
                                HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hWnd);
    // The thread is the same, but the current opening was made with a null window, so hWnd counts
    // as a different opener.
    EXPECT_FALSE(OpenClipboard(hWnd));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_TRUE(OpenClipboard(hWnd));
    EXPECT_TRUE(CloseClipboard());
    DestroyWindow(hWnd);
    SetLastError(0);
    // The clipboard is closed by now, so the refusal comes from the window handle and not from
    // another opening.
    EXPECT_FALSE(OpenClipboard(hWnd)) << "a destroyed window";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
}

TEST_F(Clipboard, AThreadThatEndsWithItOpenClosesIt) {
    Holder holder;
    ASSERT_TRUE(holder.Opened());
    holder.Release(false);
    // If the ended thread's opening were still in place, this would be refused as in the test
    // above.
    EXPECT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(CloseClipboard());
}

} // namespace
