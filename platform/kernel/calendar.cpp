// calendar.cpp - the calendar clock of the platform layer: the current
// time as a file time, a file time in local time, and a file time as its
// calendar fields (GetSystemTimeAsFileTime, FileTimeToLocalFileTime,
// FileTimeToSystemTime).
//
// A file time counts 100-nanosecond ticks since 1 January 1601. Local time
// is universal time moved by the offset that the C library's localtime_r
// finds for the instant, in the zone it last read (TZ, else
// /etc/localtime): summer time and offsets of any number of minutes
// (India's +0530, Lord Howe's half-hour summer time) come out as they are.
//
// Where the stand-in differs from Windows:
// - FileTimeToLocalFileTime applies the offset in force at the instant it
//   converts; Windows applies the one in force now, whatever the instant.
//   The two agree for the current time.
// - The zone is the C library's: a program that changes TZ calls tzset()
//   for the change to count (localtime_r does not read TZ again). Windows
//   takes its zone from the system's settings and never from TZ.
#include <windows.h>

#include <time.h>

// Ticks in a second, and the seconds from 1 January 1601 to 1 January 1970.
#define TICKS_PER_SECOND 10000000LL
#define EPOCH_SECONDS_1601 11644473600LL

// Largest file time Windows converts: its tick count as a signed number.
#define FILE_TIME_MAX 0x7FFFFFFFFFFFFFFFULL

static ULONGLONG TicksOf(const FILETIME *lpTime) {
    return ((ULONGLONG)lpTime->dwHighDateTime << 32) | lpTime->dwLowDateTime;
}

static void SetTicks(LPFILETIME lpTime, ULONGLONG qwTicks) {
    lpTime->dwLowDateTime = (DWORD)qwTicks;
    lpTime->dwHighDateTime = (DWORD)(qwTicks >> 32);
}

// The calendar time of a file time's whole second.
static time_t SecondsOf(ULONGLONG qwTicks) {
    return (time_t)((LONGLONG)(qwTicks / TICKS_PER_SECOND) -
                    EPOCH_SECONDS_1601);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    SetTicks(lpSystemTimeAsFileTime,
             (ULONGLONG)((LONGLONG)ts.tv_sec + EPOCH_SECONDS_1601) *
                     TICKS_PER_SECOND +
                 (ULONGLONG)ts.tv_nsec / 100u);
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME *lpFileTime,
                                    LPFILETIME lpLocalFileTime) {
    if (lpFileTime == NULL || lpLocalFileTime == NULL ||
        TicksOf(lpFileTime) > FILE_TIME_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG qwTicks = TicksOf(lpFileTime);
    time_t tInstant = SecondsOf(qwTicks);
    struct tm tmLocal;
    if (localtime_r(&tInstant, &tmLocal) == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LONGLONG llShift = (LONGLONG)tmLocal.tm_gmtoff * TICKS_PER_SECOND;
    // A local time before 1601 or past the largest file time has none.
    if ((llShift < 0 && qwTicks < (ULONGLONG)-llShift) ||
        (llShift > 0 && qwTicks > FILE_TIME_MAX - (ULONGLONG)llShift)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SetTicks(lpLocalFileTime, qwTicks + (ULONGLONG)llShift);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME *lpFileTime,
                                 LPSYSTEMTIME lpSystemTime) {
    if (lpFileTime == NULL || lpSystemTime == NULL ||
        TicksOf(lpFileTime) > FILE_TIME_MAX) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG qwTicks = TicksOf(lpFileTime);
    time_t tInstant = SecondsOf(qwTicks);
    struct tm tmFields;
    if (gmtime_r(&tInstant, &tmFields) == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpSystemTime->wYear = (WORD)(tmFields.tm_year + 1900);
    lpSystemTime->wMonth = (WORD)(tmFields.tm_mon + 1);
    lpSystemTime->wDayOfWeek = (WORD)tmFields.tm_wday;
    lpSystemTime->wDay = (WORD)tmFields.tm_mday;
    lpSystemTime->wHour = (WORD)tmFields.tm_hour;
    lpSystemTime->wMinute = (WORD)tmFields.tm_min;
    lpSystemTime->wSecond = (WORD)tmFields.tm_sec;
    lpSystemTime->wMilliseconds =
        (WORD)(qwTicks / (TICKS_PER_SECOND / 1000) % 1000);
    return TRUE;
}
