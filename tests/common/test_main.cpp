// test_main.cpp - the main of the Windows test programs.
//
// GoogleTest on mingw leaves a thread-exit watcher thread waiting when the
// program returns, and Wine's 32-bit loader now and then crashes when a
// process exits while another of its threads waits (after every test has
// passed). Ending the other threads first makes the exit clean.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <stdio.h>

static void StopOtherThreads(void) {
    DWORD dwProcess = GetCurrentProcessId();
    DWORD dwSelf = GetCurrentThreadId();
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore;
         bMore = Thread32Next(hSnapshot, &entry)) {
        if (entry.th32OwnerProcessID != dwProcess ||
            entry.th32ThreadID == dwSelf)
            continue;
        HANDLE hThread = OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE,
                                    entry.th32ThreadID);
        if (hThread != nullptr) {
            TerminateThread(hThread, 0);
            WaitForSingleObject(hThread, 1000);
            CloseHandle(hThread);
        }
    }
    CloseHandle(hSnapshot);
}

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    int nResult = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    StopOtherThreads();
    return nResult;
}
