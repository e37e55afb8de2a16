// kernel_calls_test.cpp - Windows calls that the core makes and the Linux
// layer stands in for, with the results Windows gives: the errors of
// opening a name and its attributes, a file read in pieces, the
// case-insensitive compare of wide texts, and the calendar fields of file
// times. The same cases run against the layer on Linux and against Windows
// itself (Wine), so the layer is held to what Windows does.
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/wide.h"
#include "frame/frame.h"

#include <string.h>
#include <time.h>

#include <functional>
#include <string>

namespace {

using smtptest::kSeparator;
using smtptest::TempDirectory;

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

struct NameCase {
    const char *lpszWhat;
    std::function<std::string(TempDirectory &)> make;
    DWORD dwOpenError;       // of CreateFileA; 0: it opens
    DWORD dwAttributesError; // of GetFileAttributesA; 0: it has attributes
    BOOL bFolder;            // the attributes say folder
};

const NameCase kNames[] = {
    {"a file", [](TempDirectory &dir) { return dir.Write("a.txt", "abc"); }, 0,
     0, FALSE},
    {"a missing file",
     [](TempDirectory &dir) { return dir.PathOf("missing.txt"); },
     ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, FALSE},
    {"a file in a missing folder",
     [](TempDirectory &dir) {
         return dir.PathOf("missing") + kSeparator + "a.txt";
     },
     ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, FALSE},
    {"a file taken for a folder",
     [](TempDirectory &dir) {
         return dir.Write("a.txt", "abc") + kSeparator + "b.txt";
     },
     ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND, FALSE},
    {"a folder", [](TempDirectory &dir) { return dir.Path(); },
     ERROR_ACCESS_DENIED, 0, TRUE},
};

TEST(FileCalls, OpenAndAttributesOfEachKindOfName) {
    for (const NameCase &c : kNames) {
        SCOPED_TRACE(c.lpszWhat);
        TempDirectory dir;
        std::string name = c.make(dir);
        SetLastError(0);
        HANDLE hFile =
            CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (c.dwOpenError == 0) {
            ASSERT_NE(INVALID_HANDLE_VALUE, hFile) << GetLastError();
            EXPECT_EQ((DWORD)FILE_TYPE_DISK, GetFileType(hFile));
            EXPECT_TRUE(CloseHandle(hFile));
        } else {
            EXPECT_EQ(INVALID_HANDLE_VALUE, hFile);
            EXPECT_EQ(c.dwOpenError, GetLastError());
        }
        SetLastError(0);
        DWORD dwAttributes = GetFileAttributesA(name.c_str());
        if (c.dwAttributesError == 0) {
            ASSERT_NE(INVALID_FILE_ATTRIBUTES, dwAttributes);
            EXPECT_EQ(c.bFolder,
                      (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE);
        } else {
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, dwAttributes);
            EXPECT_EQ(c.dwAttributesError, GetLastError());
        }
    }
}

// A read takes at most what it is asked for; at the end of the file it
// succeeds with no bytes. The size is the file's, whatever was read.
TEST(FileCalls, ReadInPiecesToTheEnd) {
    TempDirectory dir;
    std::string file = dir.Write("six.txt", "abcdef");
    HANDLE hFile = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    char szBuffer[8] = {};
    DWORD cbRead = 99;
    ASSERT_TRUE(ReadFile(hFile, szBuffer, 4, &cbRead, nullptr));
    EXPECT_EQ(4u, cbRead);
    ASSERT_TRUE(ReadFile(hFile, szBuffer + 4, 4, &cbRead, nullptr));
    EXPECT_EQ(2u, cbRead);
    EXPECT_STREQ("abcdef", szBuffer);
    cbRead = 99;
    EXPECT_TRUE(ReadFile(hFile, szBuffer, 4, &cbRead, nullptr));
    EXPECT_EQ(0u, cbRead);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(hFile, &size));
    EXPECT_EQ(6, size.QuadPart);
    EXPECT_TRUE(CloseHandle(hFile));
}

// ---------------------------------------------------------------------------
// Case-insensitive compare
// ---------------------------------------------------------------------------

struct CompareCase {
    const char *lpszWhat;
    const WCHAR *lpszA;
    const WCHAR *lpszB;
    int nSign; // of lstrcmpiW(A, B); 2: not equal, either order
};

const CompareCase kCompares[] = {
    {"ASCII", W("SMTPCLIENT Test Client"), W("smtpclient test client"), 0},
    {"Latin-1", W("\u00C0\u00C9\u00CE\u00D5\u00DC\u00DE"),
     W("\u00E0\u00E9\u00EE\u00F5\u00FC\u00FE"), 0},
    {"Latin Extended-A", W("\u0100\u011E\u0141\u0147\u0152\u0160\u0178\u017D"),
     W("\u0101\u011F\u0142\u0148\u0153\u0161\u00FF\u017E"), 0},
    {"Latin Extended-B", W("\u01CD\u01DE\u0218\u021A"),
     W("\u01CE\u01DF\u0219\u021B"), 0},
    {"Latin capitals of other small letters",
     W("\u0178\u0181\u01C4\u01C5\u023A\u1E9E"),
     W("\u00FF\u0253\u01C6\u01C6\u2C65\u00DF"), 0},
    {"Latin Extended Additional", W("\u1E00\u1EA0\u1EC6"),
     W("\u1E01\u1EA1\u1EC7"), 0},
    {"Greek", W("\u0391\u0392\u0393 \u03A3\u039F\u03A6\u0399\u0391"),
     W("\u03B1\u03B2\u03B3 \u03C3\u03BF\u03C6\u03B9\u03B1"), 0},
    {"final sigma", W("\u039F\u0394\u039F\u03A3"),
     W("\u03BF\u03B4\u03BF\u03C2"), 0},
    {"Greek with tonos", W("\u0386\u0388\u0389\u038A\u038C\u038E\u038F"),
     W("\u03AC\u03AD\u03AE\u03AF\u03CC\u03CD\u03CE"), 0},
    {"Cyrillic", W("\u0401\u0402\u0416\u042F \u0462\u0490\u04C1\u04D0"),
     W("\u0451\u0452\u0436\u044F \u0463\u0491\u04C2\u04D1"), 0},
    {"Armenian", W("\u0531\u0556"), W("\u0561\u0586"), 0},
    {"fullwidth", W("\uFF21\uFF3A"), W("\uFF41\uFF5A"), 0},
    {"empty", W(""), W(""), 0},
    {"a prefix comes first", W("test client"), W("Test Clients"), -1},
    {"by letter, not by case", W("a"), W("B"), -1},
    {"by letter, not by case, reversed", W("B"), W("a"), 1},
    {"an accent is no case", W("e"), W("\u00E9"), 2},
    {"dotted capital I is not i", W("\u0130"), W("i"), 2},
    {"micro sign is not mu", W("\u00B5"), W("\u03BC"), 2},
    {"another letter", W("\u0415"), W("\u0401"), 2},
};

// Texts equal but for the case of their letters compare equal; others
// keep the order of their letters. A null text comes first.
TEST(CompareCalls, CaseInsensitiveEquality) {
    for (const CompareCase &c : kCompares) {
        SCOPED_TRACE(c.lpszWhat);
        int nResult = lstrcmpiW(c.lpszA, c.lpszB);
        int nSign = nResult < 0 ? -1 : nResult > 0 ? 1 : 0;
        if (c.nSign == 2)
            EXPECT_NE(0, nSign);
        else
            EXPECT_EQ(c.nSign, nSign);
    }
    EXPECT_EQ(0, lstrcmpiW(nullptr, nullptr));
    EXPECT_GT(0, lstrcmpiW(nullptr, W("")));
    EXPECT_LT(0, lstrcmpiW(W(""), nullptr));
}

// ---------------------------------------------------------------------------
// Calendar
// ---------------------------------------------------------------------------

FILETIME TicksAsFileTime(ULONGLONG qwTicks) {
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)qwTicks;
    ft.dwHighDateTime = (DWORD)(qwTicks >> 32);
    return ft;
}

struct CalendarCase {
    ULONGLONG qwTicks;
    WORD wYear, wMonth, wDay, wDayOfWeek, wHour, wMinute, wSecond, wMillis;
};

const CalendarCase kCalendar[] = {
    {0, 1601, 1, 1, 1, 0, 0, 0, 0},
    {125963012967890000ULL, 2000, 2, 29, 2, 12, 34, 56, 789},
    {2650467743999990000ULL, 9999, 12, 31, 5, 23, 59, 59, 999},
    {0x7FFFFFFFFFFFFFFFULL, 30828, 9, 14, 4, 2, 48, 5, 477},
};

// The fields of a file time, from its first day to its last; past that,
// none.
TEST(CalendarCalls, FileTimeFields) {
    for (const CalendarCase &c : kCalendar) {
        SCOPED_TRACE(c.wYear);
        FILETIME ft = TicksAsFileTime(c.qwTicks);
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(c.wYear, st.wYear);
        EXPECT_EQ(c.wMonth, st.wMonth);
        EXPECT_EQ(c.wDay, st.wDay);
        EXPECT_EQ(c.wDayOfWeek, st.wDayOfWeek);
        EXPECT_EQ(c.wHour, st.wHour);
        EXPECT_EQ(c.wMinute, st.wMinute);
        EXPECT_EQ(c.wSecond, st.wSecond);
        EXPECT_EQ(c.wMillis, st.wMilliseconds);
    }
    FILETIME ft = TicksAsFileTime(0x8000000000000000ULL);
    SYSTEMTIME st;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
}

// The clock's file time is the calendar time of the C library, to the
// second: time() may read a coarser clock than the file time (glibc's
// lags the real-time clock by up to a few milliseconds, Windows' file time
// moves in steps of up to 16 ms), so either may show the next second first.
TEST(CalendarCalls, SystemTimeIsNow) {
    time_t tBefore = time(nullptr);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    time_t tAfter = time(nullptr);
    ULONGLONG qwTicks = ((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    long long llSeconds = (long long)(qwTicks / 10000000ULL) - 11644473600LL;
    EXPECT_LE((long long)tBefore - 1, llSeconds);
    EXPECT_GE((long long)tAfter + 1, llSeconds);
}

} // namespace
