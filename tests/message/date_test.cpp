// date_test.cpp - the header date: the zone offset in fixed zones (west,
// east, half hours, summer time; on Windows the system's zone), the date
// and time fields against the clock, truncation, the argument checks and
// the wide form.
#include <gtest/gtest.h>

#include "common/wide.h"
#include "frame/frame.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <string>

namespace {

#ifndef _WIN32
// Sets TZ and makes the C library read it again.
void SetZone(const char *lpszZone) {
    if (lpszZone != nullptr)
        setenv("TZ", lpszZone, 1);
    else
        unsetenv("TZ");
    tzset();
}
#else
// Minutes the system's local time is ahead of its universal time, from
// two readings of the clock (a second apart at most).
int SystemOffsetMinutes() {
    SYSTEMTIME stLocal, stUniversal;
    GetLocalTime(&stLocal);
    GetSystemTime(&stUniversal);
    FILETIME ftLocal, ftUniversal;
    SystemTimeToFileTime(&stLocal, &ftLocal);
    SystemTimeToFileTime(&stUniversal, &ftUniversal);
    long long llSeconds =
        ((long long)(((ULONGLONG)ftLocal.dwHighDateTime << 32) |
                     ftLocal.dwLowDateTime) -
         (long long)(((ULONGLONG)ftUniversal.dwHighDateTime << 32) |
                     ftUniversal.dwLowDateTime)) /
        10000000LL;
    return (int)((llSeconds + (llSeconds < 0 ? -30 : 30)) / 60);
}
#endif

// The header date of a moment in a zone minutes east of Greenwich, built
// from universal time alone.
std::string DateAt(time_t tNow, int nOffsetMinutes) {
    static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                        "Thu", "Fri", "Sat"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                          "May", "Jun", "Jul", "Aug",
                                          "Sep", "Oct", "Nov", "Dec"};
    time_t tShifted = tNow + (time_t)nOffsetMinutes * 60;
    struct tm tmShifted;
#ifdef _WIN32
    gmtime_s(&tmShifted, &tShifted);
#else
    gmtime_r(&tShifted, &tmShifted);
#endif
    int nAbs = nOffsetMinutes < 0 ? -nOffsetMinutes : nOffsetMinutes;
    char szText[64];
    snprintf(szText, sizeof(szText), "%s, %02d %s %d %02d:%02d:%02d %c%02d%02d",
             kDays[tmShifted.tm_wday], tmShifted.tm_mday,
             kMonths[tmShifted.tm_mon], tmShifted.tm_year + 1900,
             tmShifted.tm_hour, tmShifted.tm_min, tmShifted.tm_sec,
             nOffsetMinutes < 0 ? '-' : '+', nAbs / 60, nAbs % 60);
    return szText;
}

class DateTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SmtpInitializeA(0));
        const char *lpszSaved = getenv("TZ");
        bHadZone_ = lpszSaved != nullptr;
        if (bHadZone_)
            savedZone_ = lpszSaved;
    }
    void TearDown() override {
#ifndef _WIN32
        SetZone(bHadZone_ ? savedZone_.c_str() : nullptr);
#endif
        SmtpUninitialize();
    }

    // The library's date, checked to be the date of a moment around the
    // call in a zone of one of the offsets given. The date reads the
    // system's real-time clock, which may be a second past time()'s coarser
    // one just after the second has turned.
    void ExpectDateIn(std::initializer_list<int> offsets) {
        char szDate[64];
        time_t tBefore = time(nullptr);
        INT nLength = SmtpGetCurrentDateA(szDate, sizeof(szDate));
        time_t tAfter = time(nullptr);
        ASSERT_EQ((INT)strlen(szDate), nLength);
        EXPECT_EQ(31, nLength) << szDate;
        for (int nOffset : offsets)
            for (time_t t = tBefore; t <= tAfter + 1; t++)
                if (DateAt(t, nOffset) == szDate)
                    return;
        ADD_FAILURE() << "unexpected date " << szDate << ", expected like "
                      << DateAt(tBefore, *offsets.begin());
    }

    bool bHadZone_ = false;
    std::string savedZone_;
};

#ifndef _WIN32
// The offset printed and the local time printed must agree: a sign or
// minute error shows in both the zone number and the hour, and a zone far
// from Greenwich moves the date too.
struct ZoneCase {
    const char *lpszZone;
    int nOffsetMinutes; // east of Greenwich
};

const ZoneCase kZones[] = {
    {"PST8", -8 * 60},           {"UTC0", 0},         {"IST-5:30", 5 * 60 + 30},
    {"NST3:30", -(3 * 60 + 30)}, {"JST-9", 9 * 60},   {"CET-1", 60},
    {"LINT-14", 14 * 60},        {"BIT12", -12 * 60},
};

TEST_F(DateTest, ZoneOffsetsWithoutSummerTime) {
    for (const ZoneCase &c : kZones) {
        SCOPED_TRACE(c.lpszZone);
        SetZone(c.lpszZone);
        ExpectDateIn({c.nOffsetMinutes});
    }
}

// Rules that keep summer time in force all year make the cases independent
// of the date the test runs on.
const ZoneCase kSummerZones[] = {
    {"PST8PDT,J1/0,J365/25", -7 * 60},
    // Summer time west of Greenwich in a zone of half hours.
    {"NST3:30NDT,J1/0,J365/25", -(2 * 60 + 30)},
    // Summer time of half an hour: the offset is the one in force, not the
    // standard offset plus one hour.
    {"LHST-10:30LHDT-11,J1/0,J365/25", 11 * 60},
};

TEST_F(DateTest, SummerTimeMovesTheOffset) {
    for (const ZoneCase &c : kSummerZones) {
        SCOPED_TRACE(c.lpszZone);
        SetZone(c.lpszZone);
        ExpectDateIn({c.nOffsetMinutes});
    }
}
#else
// Windows takes the zone from the system's settings and never from TZ: the
// offset printed is the one between the system's local and universal time.
// Under Wine the system's zone is the one TZ names when the program starts;
// the build runs this test again in zones of half hours and summer time
// (tests/CMakeLists.txt).
TEST_F(DateTest, SystemZone) {
    ExpectDateIn({SystemOffsetMinutes()});
}
#endif

TEST_F(DateTest, TruncatedAndWideForms) {
#ifndef _WIN32
    SetZone("UTC0");
    const int nOffset = 0;
#else
    const int nOffset = SystemOffsetMinutes();
#endif
    char szFull[64], szCut[64];
    memset(szCut, 'x', sizeof(szCut));
    EXPECT_EQ(0, SmtpGetCurrentDateA(szCut, 1));
    EXPECT_EQ('\0', szCut[0]);

    // Two full texts around the cut one: the first 16 characters (the
    // date) are those of one of them.
    ASSERT_EQ(31, SmtpGetCurrentDateA(szFull, sizeof(szFull)));
    std::string before(szFull);
    EXPECT_EQ(16, SmtpGetCurrentDateA(szCut, 17));
    ASSERT_EQ(31, SmtpGetCurrentDateA(szFull, sizeof(szFull)));
    EXPECT_TRUE(before.substr(0, 16) == szCut ||
                std::string(szFull).substr(0, 16) == szCut)
        << szCut;
    EXPECT_EQ(16u, strlen(szCut));

    WCHAR wszDate[64];
    ASSERT_EQ(31, SmtpGetCurrentDateW(wszDate, 64));
    std::u16string wide = ToU16(wszDate);
    EXPECT_EQ(31u, wide.size());
    std::string zone = DateAt(0, nOffset).substr(26);
    EXPECT_EQ(std::u16string(zone.begin(), zone.end()), wide.substr(26));
    EXPECT_EQ(16, SmtpGetCurrentDateW(wszDate, 17));
    EXPECT_EQ(16u, ToU16(wszDate).size());
    EXPECT_EQ(0, SmtpGetCurrentDateW(wszDate, 1));
    EXPECT_EQ(0, wszDate[0]);
}

TEST_F(DateTest, RefusesMissingBuffer) {
    char szDate[8];
    WCHAR wszDate[8];
    const std::function<INT()> calls[] = {
        [] { return SmtpGetCurrentDateA(nullptr, 32); },
        [&] { return SmtpGetCurrentDateA(szDate, 0); },
        [&] { return SmtpGetCurrentDateA(szDate, -5); },
        [] { return SmtpGetCurrentDateW(nullptr, 32); },
        [&] { return SmtpGetCurrentDateW(wszDate, 0); },
        [&] { return SmtpGetCurrentDateW(wszDate, -1); },
    };
    for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); i++) {
        SCOPED_TRACE(i);
        SmtpSetLastError(0);
        EXPECT_EQ(SMTP_ERROR, calls[i]());
        EXPECT_EQ(WL_ERROR_INVALID_PARAMETER, SmtpGetLastError());
    }
}

} // namespace
