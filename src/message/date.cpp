// date.cpp - the current local date and time in the date-time form of
// message headers (RFC 822): day name, date, time and the numeric offset of
// the zone, without a zone name.
#include "frame/frame.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

// The text is 31 characters for four-digit years; 64 bytes hold it for any
// year an int can give.
#define DATE_TEXT_SIZE 64

static const char *const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed",
                                         "Thu", "Fri", "Sat"};
static const char *const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};

// Breaks one calendar time down into local and universal time with the
// run-time library's thread-safe conversions, which fill the caller's
// records instead of one shared record.
static BOOL BreakDownTime(time_t tNow, struct tm *lpLocal,
                          struct tm *lpUniversal) {
#ifdef _WIN32
    return localtime_s(lpLocal, &tNow) == 0 &&
           gmtime_s(lpUniversal, &tNow) == 0;
#else
    return localtime_r(&tNow, lpLocal) != nullptr &&
           gmtime_r(&tNow, lpUniversal) != nullptr;
#endif
}

// Minutes the local time is ahead of universal time (east of Greenwich
// positive), taken from the two records of the same instant. This holds
// summer time of any length and reads no process-wide zone variable.
static INT ZoneOffsetMinutes(const struct tm *lpLocal,
                             const struct tm *lpUniversal) {
    // The two dates are at most a day apart.
    INT nDays = lpLocal->tm_yday - lpUniversal->tm_yday;
    if (lpLocal->tm_year != lpUniversal->tm_year)
        nDays = lpLocal->tm_year > lpUniversal->tm_year ? 1 : -1;
    INT nSeconds =
        ((nDays * 24 + (lpLocal->tm_hour - lpUniversal->tm_hour)) * 60 +
         (lpLocal->tm_min - lpUniversal->tm_min)) *
            60 +
        (lpLocal->tm_sec - lpUniversal->tm_sec);
    return nSeconds / 60;
}

extern "C" INT WINAPI SmtpGetCurrentDateA(LPSTR lpszDate, INT cbMaxDate) {
    if (lpszDate == nullptr || cbMaxDate < 1) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    lpszDate[0] = '\0';

    struct tm tmLocal, tmUniversal;
    if (!BreakDownTime(time(nullptr), &tmLocal, &tmUniversal))
        return 0;
    INT nOffset = ZoneOffsetMinutes(&tmLocal, &tmUniversal);
    CHAR chSign = nOffset >= 0 ? '+' : '-';
    if (nOffset < 0)
        nOffset = -nOffset;
    INT nZone = nOffset / 60 * 100 + nOffset % 60;

    CHAR szText[DATE_TEXT_SIZE];
    INT cchText = snprintf(
        szText, sizeof(szText), "%s, %02d %s %d %02d:%02d:%02d %c%04d",
        kDayNames[tmLocal.tm_wday], tmLocal.tm_mday,
        kMonthNames[tmLocal.tm_mon], tmLocal.tm_year + 1900, tmLocal.tm_hour,
        tmLocal.tm_min, tmLocal.tm_sec, chSign, nZone);
    if (cchText < 0)
        return 0;
    size_t cbCopy = strlen(szText);
    if (cbCopy > (size_t)cbMaxDate - 1)
        cbCopy = (size_t)cbMaxDate - 1;
    memcpy(lpszDate, szText, cbCopy);
    lpszDate[cbCopy] = '\0';
    return (INT)cbCopy;
}

extern "C" INT WINAPI SmtpGetCurrentDateW(LPWSTR lpszDate, INT cbMaxDate) {
    if (lpszDate == nullptr || cbMaxDate < 1) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    NarrowOutput buffer;
    if (!buffer.Allocate(cbMaxDate))
        return SMTP_ERROR;
    INT nResult = SmtpGetCurrentDateA(buffer.get(), cbMaxDate);
    if (nResult != SMTP_ERROR)
        ConvertToWide(buffer.get(), lpszDate, cbMaxDate);
    return nResult;
}
