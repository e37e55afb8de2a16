// kernel_test.cpp - per-thread state (last error, thread-local slots,
// thread ids), recursive critical sections, atomic operations and the
// small process services.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(LastError, IsPerThread) {
    SetLastError(1234);
    // Starts at 1 so that the 0 checked below must have been read in the new thread.
    DWORD dwOther = 1;
    // The lambda captures locals by reference. That works because join() ends the thread before
    // they are read, and it also makes the thread's writes visible here.
    std::thread([&] {
        dwOther = GetLastError();
        SetLastError(5678);
    }).join();
    EXPECT_EQ(0u, dwOther);
    EXPECT_EQ(1234u, GetLastError());
}

TEST(GetCurrentThreadId, IsStableNonzeroAndDistinctPerThread) {
    DWORD dwMain = GetCurrentThreadId();
    EXPECT_EQ(dwMain, GetCurrentThreadId());
    EXPECT_NE(0u, dwMain);
    EXPECT_NE(0xFFFFFFFFu, dwMain);
    DWORD dwOther = 0;
    std::thread([&] { dwOther = GetCurrentThreadId(); }).join();
    EXPECT_NE(0u, dwOther);
    EXPECT_NE(dwMain, dwOther);
}

TEST(TlsSlots, ValuesArePerThreadAndStartEmpty) {
    DWORD dwIndex = TlsAlloc();
    ASSERT_NE(TLS_OUT_OF_INDEXES, dwIndex);
    int value = 0;
    ASSERT_TRUE(TlsSetValue(dwIndex, &value));

    // Sets a nonzero error first to show that success clears it. An empty slot and a failed call
    // both return NULL, so the last error is what tells them apart.
    SetLastError(99);
    EXPECT_EQ(&value, TlsGetValue(dwIndex));
    EXPECT_EQ(0u, GetLastError()) << "success clears the last error";

    // Preset to a non-null pointer, so the nullptr expected later can come only from the new
    // thread's empty slot.
    LPVOID pvOther = &value;
    std::thread([&] {
        pvOther = TlsGetValue(dwIndex);
        // Stores a different value under the same index; the check after the join shows that this
        // thread's value was not replaced.
        TlsSetValue(dwIndex, &pvOther);
    }).join();
    EXPECT_EQ(nullptr, pvOther);
    EXPECT_EQ(&value, TlsGetValue(dwIndex));

    // A freed and reallocated slot starts empty again, even in this thread.
    ASSERT_TRUE(TlsFree(dwIndex));
    // The same index must come back, or the next check would look at a slot that never held &value
    // in this thread.
    DWORD dwAgain = TlsAlloc();
    ASSERT_EQ(dwIndex, dwAgain) << "the lowest free slot is taken";
    EXPECT_EQ(nullptr, TlsGetValue(dwAgain));
    EXPECT_TRUE(TlsFree(dwAgain));
}

TEST(TlsSlots, FreeAndUseOfUnallocatedSlotsFail) {
    DWORD dwIndex = TlsAlloc();
    ASSERT_NE(TLS_OUT_OF_INDEXES, dwIndex);
    ASSERT_TRUE(TlsFree(dwIndex));
    // Three kinds of bad index: one that was valid but is freed, one just past a range of 1088
    // slots (0 to 1087), and the value TlsAlloc returns on failure.
    for (DWORD dwBad :
         {dwIndex, static_cast<DWORD>(1088), TLS_OUT_OF_INDEXES}) {
        SCOPED_TRACE(dwBad);
        SetLastError(0);
        EXPECT_FALSE(TlsFree(dwBad));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
        SetLastError(0);
        EXPECT_FALSE(TlsSetValue(dwBad, &dwBad));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
        SetLastError(0);
        EXPECT_EQ(nullptr, TlsGetValue(dwBad));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    }
}

TEST(TlsSlots, AllocationRunsOutAtTheSlotCount) {
    std::vector<DWORD> indexes;
    for (DWORD dwIndex = TlsAlloc(); dwIndex != TLS_OUT_OF_INDEXES;
         dwIndex = TlsAlloc()) {
        indexes.push_back(dwIndex);
    }
    // Has to come directly after the loop, whose last call is the TlsAlloc that failed and set
    // this error.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), GetLastError());
    // The count is a range because other code in the process may already hold slots.
    EXPECT_GE(indexes.size(), 1000u);
    EXPECT_LE(indexes.size(), 1088u);
    // Gives all slots back; otherwise later tests in this process could not allocate one.
    for (DWORD dwIndex : indexes) {
        EXPECT_TRUE(TlsFree(dwIndex));
    }
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner enters a second time, so the section is held twice and needs two leaves before
    // another thread can get in.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));

    // The attempt needs a thread of its own, since the owner would succeed by recursion. On
    // success that same thread must leave again, or the section would stay held by a thread that
    // has ended.
    auto otherCanEnter = [&] {
        BOOL bEntered = FALSE;
        std::thread([&] {
            bEntered = TryEnterCriticalSection(&cs);
            if (bEntered) {
                LeaveCriticalSection(&cs);
            }
        }).join();
        return bEntered;
    };
    EXPECT_FALSE(otherCanEnter());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(otherCanEnter()) << "still held once";
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(otherCanEnter());
    DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnNewValueOrPreviousValue) {
    LONG volatile nValue = 5;
    EXPECT_EQ(6, InterlockedIncrement(&nValue));
    EXPECT_EQ(5, InterlockedDecrement(&nValue));
    EXPECT_EQ(5, InterlockedExchange(&nValue, -1));
    // The comparand 3 does not match the current -1, so the value stays and is returned. With
    // comparand -1 below, the old value is returned as well, but 7 is stored; the return value
    // shows success only when compared with the comparand.
    EXPECT_EQ(-1, InterlockedCompareExchange(&nValue, 7, 3));
    EXPECT_EQ(-1, nValue) << "no exchange when the comparand differs";
    EXPECT_EQ(-1, InterlockedCompareExchange(&nValue, 7, -1));
    EXPECT_EQ(7, nValue);

    int a = 0, b = 0;
    PVOID volatile pvValue = &a;
    EXPECT_EQ(&a, InterlockedCompareExchangePointer(&pvValue, &b, NULL));
    EXPECT_EQ(&a, pvValue);
    EXPECT_EQ(&a, InterlockedExchangePointer(&pvValue, &b));
    EXPECT_EQ(&b, pvValue);
}

TEST(ProcessServices, VersionErrorModeAndTicks) {
    OSVERSIONINFOA info;
    // The caller must fill in the size before the call; a size that is off by one is refused.
    info.dwOSVersionInfoSize = sizeof(info) + 1;
    EXPECT_FALSE(GetVersionExA(&info));
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(static_cast<DWORD>(VER_PLATFORM_WIN32_NT), info.dwPlatformId);
    EXPECT_EQ(10u, info.dwMajorVersion);
    EXPECT_STREQ("", info.szCSDVersion);

    UINT uFirst = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    // SetErrorMode returns the mode it replaces, so this one call both reads back the mode set
    // above and restores the first one.
    EXPECT_EQ(static_cast<UINT>(SEM_NOOPENFILEERRORBOX), SetErrorMode(uFirst));

    DWORD dwStart = GetTickCount();
    Sleep(20);
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 4 it gives
    // 20.
    DWORD dwElapsed = GetTickCount() - dwStart;
    // 19 leaves room for the rounding of ticks to whole milliseconds, and the wide upper limit for
    // a busy machine.
    EXPECT_GE(dwElapsed, 19u);
    EXPECT_LT(dwElapsed, 5000u);
}

} // namespace
