// date.cpp - the current local date and time in the date-time form of
// message headers (RFC 822): day name, date, time and the numeric offset of
// the zone, without a zone name.
#include "frame/frame.h"

#include <stdio.h>
#include <string.h>

// The text is 31 characters for four-digit years; 64 bytes hold it for any
// year a SYSTEMTIME can give.
#define DATE_TEXT_SIZE 64

// File-time ticks (100 ns) in a minute.
#define TICKS_PER_MINUTE 600000000LL

static const char *const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed",
                                         "Thu", "Fri", "Sat"};
static const char *const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr",
                                            "May", "Jun", "Jul", "Aug",
                                            "Sep", "Oct", "Nov", "Dec"};

static LONGLONG FileTimeTicks(const FILETIME &ft) {
    return (LONGLONG)(((ULONGLONG)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
}

// The current local time, and the minutes it is ahead of universal time
// (east of Greenwich positive). Both come from one reading of the clock, so
// the offset is the one in force at the instant printed, with summer time
// of any length and zones of any number of minutes.
static BOOL GetLocalTimeAndOffset(SYSTEMTIME *lpLocal, INT *lpnOffset) {
    FILETIME ftUniversal, ftLocal;
    GetSystemTimeAsFileTime(&ftUniversal);
    if (!FileTimeToLocalFileTime(&ftUniversal, &ftLocal) ||
        !FileTimeToSystemTime(&ftLocal, lpLocal))
        return FALSE;
    *lpnOffset = (INT)((FileTimeTicks(ftLocal) - FileTimeTicks(ftUniversal)) /
                       TICKS_PER_MINUTE);
    return TRUE;
}

extern "C" INT WINAPI SmtpGetCurrentDateA(LPSTR lpszDate, INT cbMaxDate) {
    if (lpszDate == nullptr || cbMaxDate < 1) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    lpszDate[0] = '\0';

    SYSTEMTIME stLocal;
    INT nOffset;
    if (!GetLocalTimeAndOffset(&stLocal, &nOffset))
        return 0;
    CHAR chSign = nOffset >= 0 ? '+' : '-';
    if (nOffset < 0)
        nOffset = -nOffset;
    INT nZone = nOffset / 60 * 100 + nOffset % 60;

    CHAR szText[DATE_TEXT_SIZE];
    INT cchText =
        snprintf(szText, sizeof(szText), "%s, %02d %s %d %02d:%02d:%02d %c%04d",
                 kDayNames[stLocal.wDayOfWeek], stLocal.wDay,
                 kMonthNames[stLocal.wMonth - 1], stLocal.wYear, stLocal.wHour,
                 stLocal.wMinute, stLocal.wSecond, chSign, nZone);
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
