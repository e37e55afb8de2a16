// calendar_test.cpp - local file times in zones that TZ names: whole and
// half-hour offsets on both sides of Greenwich, summer time in both
// hemispheres (a half hour of it included), the offset in force at the
// instant converted on each side of a change, and the times that have no
// local form.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <string>

namespace {

#define TICKS_PER_SECOND 10000000LL
#define EPOCH_SECONDS_1601 11644473600LL

// Sets TZ and makes the C library read it again; the earlier zone comes
// back at the end of the test.
class ZoneTest : public testing::Test {
  protected:
    void SetUp() override {
        const char *lpszSaved = getenv("TZ");
        bHadZone_ = lpszSaved != nullptr;
        if (bHadZone_)
            saved_ = lpszSaved;
    }
    void TearDown() override {
        if (bHadZone_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void SetZone(const char *lpszZone) {
        setenv("TZ", lpszZone, 1);
        tzset();
    }

  private:
    bool bHadZone_ = false;
    std::string saved_;
};

FILETIME FileTimeOf(long long llUnixSeconds) {
    ULONGLONG qwTicks =
        (ULONGLONG)(llUnixSeconds + EPOCH_SECONDS_1601) * TICKS_PER_SECOND;
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)qwTicks;
    ft.dwHighDateTime = (DWORD)(qwTicks >> 32);
    return ft;
}

long long TicksOf(const FILETIME &ft) {
    return (long long)(((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
}

// 15 January and 15 July 2024, 12:00 UTC; 31 March 2024, 01:00 UTC, when
// central Europe's summer time begins.
const long long kJanuary = 1705320000;
const long long kJuly = 1721044800;
const long long kEuropeanChange = 1711846800;

struct ZoneCase {
    const char *lpszZone;
    long long llInstant;
    int nOffsetMinutes; // east of Greenwich
};

const ZoneCase kZones[] = {
    {"UTC0", kJanuary, 0},
    {"IST-5:30", kJanuary, 5 * 60 + 30},
    {"NST3:30", kJanuary, -(3 * 60 + 30)},
    {"LINT-14", kJanuary, 14 * 60},
    {"BIT12", kJanuary, -12 * 60},
    {"CET-1CEST,M3.5.0,M10.5.0/3", kJanuary, 60},
    {"CET-1CEST,M3.5.0,M10.5.0/3", kJuly, 120},
    {"CET-1CEST,M3.5.0,M10.5.0/3", kEuropeanChange - 1, 60},
    {"CET-1CEST,M3.5.0,M10.5.0/3", kEuropeanChange, 120},
    {"PST8PDT,M3.2.0,M11.1.0", kJanuary, -8 * 60},
    {"PST8PDT,M3.2.0,M11.1.0", kJuly, -7 * 60},
    {"NST3:30NDT,M3.2.0,M11.1.0", kJuly, -(2 * 60 + 30)},
    // Lord Howe Island: summer in January, and only half an hour of it.
    {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", kJanuary, 11 * 60},
    {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", kJuly, 10 * 60 + 30},
};

TEST_F(ZoneTest, LocalFileTimeIsShiftedByTheOffsetInForce) {
    for (const ZoneCase &c : kZones) {
        SCOPED_TRACE(std::string(c.lpszZone) + " at " +
                     std::to_string(c.llInstant));
        SetZone(c.lpszZone);
        FILETIME ftUniversal = FileTimeOf(c.llInstant), ftLocal;
        ASSERT_TRUE(FileTimeToLocalFileTime(&ftUniversal, &ftLocal));
        EXPECT_EQ((long long)c.nOffsetMinutes * 60 * TICKS_PER_SECOND,
                  TicksOf(ftLocal) - TicksOf(ftUniversal));
    }
}

// The first file time has no local form west of Greenwich, the last none
// east of it.
TEST_F(ZoneTest, TimesWithoutALocalForm) {
    FILETIME ftFirst = {0, 0}, ftLast = {0xFFFFFFFF, 0x7FFFFFFF}, ftLocal;
    SetZone("PST8");
    SetLastError(0);
    EXPECT_FALSE(FileTimeToLocalFileTime(&ftFirst, &ftLocal));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_TRUE(FileTimeToLocalFileTime(&ftLast, &ftLocal));
    SetZone("JST-9");
    EXPECT_TRUE(FileTimeToLocalFileTime(&ftFirst, &ftLocal));
    EXPECT_FALSE(FileTimeToLocalFileTime(&ftLast, &ftLocal));
}

} // namespace
