/*
 * coexist.c - smtpclient.h in one translation unit with headers and
 * programs that give the Windows names meanings of their own, built as C
 * and (coexist.cpp) as C++. SMTP_COEXIST chooses the company:
 *   1  <X11/Xlib.h> and <X11/Xmd.h>, then smtpclient.h
 *   2  smtpclient.h, then <X11/Xlib.h> and <X11/Xmd.h>
 *   3  the program's own BOOL, BYTE, DWORD, HANDLE and WCHAR, then
 *      smtpclient.h
 * A name that the header defined as well would conflict with these
 * definitions (each differs from the Windows one) and fail the build. The
 * program then calls the library with the prefixed types and returns the
 * number of calls that did not answer as documented.
 */
#if SMTP_COEXIST == 1
#include <X11/Xlib.h>
#include <X11/Xmd.h>
#include "smtpclient.h"
#elif SMTP_COEXIST == 2
#include "smtpclient.h"
#include <X11/Xlib.h>
#include <X11/Xmd.h>
#elif SMTP_COEXIST == 3
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned long DWORD;
typedef int HANDLE;
typedef char WCHAR;
#include "smtpclient.h"
#else
#error "SMTP_COEXIST selects the headers: 1, 2 or 3"
#endif

#include <stdio.h>
#include <string.h>

#include "header/widths.h"

#if defined(TRUE) || defined(FALSE) || defined(WINAPI) || defined(CALLBACK) || \
    defined(VOID) || defined(APIENTRY)
#error "smtpclient.h defines a Windows name"
#endif

/* The names in effect are the company's, not the library's. */
#ifdef __cplusplus
#define SMTP_COMPANY_CHECK(condition) static_assert(condition, #condition)
#else
#define SMTP_COMPANY_CHECK(condition) _Static_assert(condition, #condition)
#endif
#if SMTP_COEXIST == 3
SMTP_COMPANY_CHECK(sizeof(DWORD) == sizeof(long) && sizeof(WCHAR) == 1);
#else
SMTP_COMPANY_CHECK(sizeof(BOOL) == 1 && sizeof(BYTE) == 1 && True == 1);
#endif

static SMTP_UINT g_nEvents;

static void SMTP_CALLBACK OnEvent(HCLIENT hClient, SMTP_UINT nEventId,
                                  SMTP_DWORD dwError, SMTP_DWORD_PTR dwParam) {
    (void)hClient;
    (void)nEventId;
    (void)dwError;
    (void)dwParam;
    g_nEvents++;
}

#define SMTP_EXPECT(condition)                                                 \
    do {                                                                       \
        if (!(condition)) {                                                    \
            printf("failed: %s\n", #condition);                                \
            nFailures++;                                                       \
        }                                                                      \
    } while (0)

int main(void) {
    int nFailures = 0;
    BOOL bOwn = 1; /* the company's BOOL beside the library's */
    SMTP_BOOL bBlocking;
    SMTP_CHAR szText[128];
    SMTP_WCHAR szWide[128];
    SMTP_DWORD dwOptions = 0;
    SMTPEVENTPROC lpfnEventProc = OnEvent;
    INITDATAA data;

    memset(&data, 0, sizeof(data));
    data.dwSize = (SMTP_DWORD)sizeof(data);
    SMTP_EXPECT(SmtpInitializeA((SMTP_DWORD_PTR)&data));
    SMTP_EXPECT(data.dwVersionMajor == SMTPCLIENT_VERSION_MAJOR);

    SmtpSetLastError(WL_ERROR_INVALID_HANDLE);
    SMTP_EXPECT(SmtpGetLastError() == WL_ERROR_INVALID_HANDLE);
    SMTP_EXPECT(SmtpGetErrorStringA(WL_ERROR_INVALID_HANDLE, szText,
                                    (SMTP_INT)sizeof(szText)) > 0);
    SMTP_EXPECT(SmtpGetErrorStringW(WL_ERROR_INVALID_HANDLE, szWide, 128) ==
                (SMTP_INT)strlen(szText));

    /* Calls on a handle that names no session fail without side effects. */
    bBlocking = SmtpIsBlocking(INVALID_CLIENT);
    SMTP_EXPECT(!bBlocking && bOwn);
    SMTP_EXPECT(!SmtpGetExtendedOptions(INVALID_CLIENT, &dwOptions));
    SMTP_EXPECT(SmtpEnableEvents(INVALID_CLIENT, (SMTP_HWND)0, 0x0400) ==
                SMTP_ERROR);
    SMTP_EXPECT(SmtpRegisterEvent(INVALID_CLIENT, SMTP_EVENT_CONNECT,
                                  lpfnEventProc, 0) == SMTP_ERROR);
    SMTP_EXPECT(g_nEvents == 0);

    SmtpUninitialize();
    return nFailures;
}
