// message_test.cpp - FormatMessageA over the built-in modules' message
// tables: whole texts or nothing, the library module for NULL, no system
// texts.
#include <windows.h>

#include "test_library.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Both sources are named, so a miss in the module may go on to the system. Ignoring inserts lets
// the calls pass NULL for the arguments.
const DWORD kLookup = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS;

// "The specified operation has timed out\r\n": 37 + 2 characters.
const DWORD kTimeoutCode = 0x8004274C;
const DWORD kTimeoutLength = 39;

TEST(FormatMessageA, FindsTheTextOfTheGivenModule) {
    char szText[64];
    // The result counts characters without the terminator: 14 letters and spaces plus the line end
    // make 16.
    EXPECT_EQ(16u,
              FormatMessageA(kLookup, GetTestModule(), 2, LANG_USER_DEFAULT,
                             szText, sizeof(szText), NULL));
    EXPECT_STREQ("Second message\r\n", szText);
}

TEST(FormatMessageA, NullModuleAndMainProgramMeanTheLibraryModule) {
    for (HMODULE hModule :
         {static_cast<HMODULE>(NULL), GetModuleHandleA(NULL)}) {
        char szText[64];
        EXPECT_EQ(kTimeoutLength, FormatMessageA(kLookup, hModule, kTimeoutCode,
                                                 LANG_USER_DEFAULT, szText,
                                                 sizeof(szText), NULL));
        EXPECT_STREQ("The specified operation has timed out\r\n", szText);
    }
}

TEST(FormatMessageA, TextIsWholeOrNothing) {
    char szText[64];
    // The fill shows later how much of the buffer a failed call has touched.
    memset(szText, 'x', sizeof(szText));
    SetLastError(0);
    // The size equals the text length, so the 39 characters would fit but the terminator would
    // not. The call must then leave an empty string and not a cut text: szText[0] is cleared and
    // szText[1] still holds the fill.
    EXPECT_EQ(0u, FormatMessageA(kLookup, NULL, kTimeoutCode, LANG_USER_DEFAULT,
                                 szText, kTimeoutLength, NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ('\0', szText[0]);
    EXPECT_EQ('x', szText[1]);

    // One more character is the smallest size that works, 40 for a text of 39.
    EXPECT_EQ(kTimeoutLength,
              FormatMessageA(kLookup, NULL, kTimeoutCode, LANG_USER_DEFAULT,
                             szText, kTimeoutLength + 1, NULL));
}

TEST(FormatMessageA, UnknownIdIsNotFoundEvenWithSystemMessages) {
    // Starts non-empty, so the first pass shows that a failed lookup clears the buffer.
    char szText[64] = "untouched";
    // The second set of flags leaves out the module as a source, so the lookup has to fail on the
    // system source alone.
    for (DWORD dwFlags :
         {kLookup, static_cast<DWORD>(FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS)}) {
        SetLastError(0);
        // 10060 is a system (Winsock) code on Windows; there is no such
        // table here.
        EXPECT_EQ(0u, FormatMessageA(dwFlags, GetTestModule(), 10060,
                                     LANG_USER_DEFAULT, szText, sizeof(szText),
                                     NULL));
        EXPECT_EQ(static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND), GetLastError());
        EXPECT_STREQ("", szText);
    }
}

TEST(FormatMessageA, AllocatesABufferForLocalFree) {
    LPSTR pszText = NULL;
    // With the allocate flag the buffer argument is really the address of a pointer that receives
    // the new buffer, hence the cast. The size is then a minimum to allocate, so 0 is allowed.
    EXPECT_EQ(15u, FormatMessageA(kLookup | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  GetTestModule(), 1, 0,
                                  reinterpret_cast<LPSTR>(&pszText), 0, NULL));
    ASSERT_NE(nullptr, pszText);
    EXPECT_STREQ("First message\r\n", pszText);
    // The buffer belongs to the caller and must be released with LocalFree, which returns NULL on
    // success.
    EXPECT_EQ(nullptr, LocalFree(pszText));
}

TEST(FormatMessageA, RefusesOtherLanguagesAndBadModules) {
    char szText[64];
    SetLastError(0);
    // Message 1 does exist in this module, as the US English call below shows, so the language is
    // the sole reason for this failure. LANG_USER_DEFAULT and 0 are accepted in the other tests.
    EXPECT_EQ(0u, FormatMessageA(kLookup, GetTestModule(), 1,
                                 MAKELANGID(0x07, 0x01), szText, sizeof(szText),
                                 NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND),
              GetLastError());
    EXPECT_EQ(15u, FormatMessageA(kLookup, GetTestModule(), 1,
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  szText, sizeof(szText), NULL));

    // The address of a local is a non-null pointer that was never registered, so a plain check for
    // NULL would not be enough to refuse it.
    int notAModule = 0;
    SetLastError(0);
    EXPECT_EQ(0u, FormatMessageA(kLookup, &notAModule, 1, 0, szText,
                                 sizeof(szText), NULL));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST(PlatformRegisterModule, IsIdempotentAndRefusesUnsortedTables) {
    EXPECT_EQ(GetTestModule(), GetTestModule());

    // The ids descend from 2 to 1, which breaks the ascending order a table must have.
    // Registration must then return null and not accept the module with lookups that could miss.
    static const PLATFORM_MESSAGE kUnsorted[] = {{2, "b\r\n"}, {1, "a\r\n"}};
    static const PLATFORM_MODULE kModule = {"UNSORTED.DLL", NULL, 0, kUnsorted,
                                            2};
    SetLastError(0);
    EXPECT_EQ(nullptr, PlatformRegisterModule(&kModule));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

} // namespace
