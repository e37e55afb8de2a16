/*
 * header_c.c - compiles the public header as plain C, written Windows-style
 * with smtpwin.h, and checks, from C, a sample of its constants, records and
 * function types. The check returns the number of mismatches so that a C++
 * test can call it.
 */
#include "smtpwin.h"
#include "smtpclient.h"

#include <stddef.h>

#include "header/widths.h"

int SmtpHeaderCheckC(void);

/* Pointer types written out from the documented signatures. */
typedef BOOL(SMTPAPI *INITIALIZEPROC)(DWORD_PTR);
typedef HCLIENT(SMTPAPI *CONNECTPROC)(LPCSTR, INT, INT, DWORD, LPCSTR,
                                      LPSECURITYCREDENTIALSA);
typedef INT(SMTPAPI *WRITEPROC)(HCLIENT, LPCVOID, INT);
typedef INT(SMTPAPI *REGISTEREVENTPROC)(HCLIENT, UINT, SMTPEVENTPROC,
                                        DWORD_PTR);
typedef VOID(SMTPAPI *DELETECREDENTIALSWPROC)(LPSECURITYCREDENTIALSW *);
typedef INT(SMTPAPI *GETCURRENTDATEPROC)(LPTSTR, INT);

/* An event callback written in C, with the header's callback type. */
static VOID CALLBACK OnSmtpEvent(HCLIENT hClient, UINT nEventId, DWORD dwError,
                                 DWORD_PTR dwParam) {
    (void)hClient;
    (void)nEventId;
    (void)dwError;
    (void)dwParam;
}

int SmtpHeaderCheckC(void) {
    /* Exported functions through typed pointers: a mismatch between a
     * declaration and its pointer type fails the build. */
    INITIALIZEPROC pfnInitialize = SmtpInitializeA;
    CONNECTPROC pfnConnect = SmtpConnectA;
    WRITEPROC pfnWrite = SmtpWrite;
    REGISTEREVENTPROC pfnRegister = SmtpRegisterEvent;
    DELETECREDENTIALSWPROC pfnDeleteW = SmtpDeleteSecurityCredentialsW;
    /* The unsuffixed name follows UNICODE together with TCHAR. */
    GETCURRENTDATEPROC pfnDate = SmtpGetCurrentDate;
    SMTPEVENTPROC lpfnEventProc = OnSmtpEvent;

    INITDATA initData;
    SECURITYINFOW securityInfo;
    SMTPTRANSFERSTATUS transferStatus;
    LPSECURITYCREDENTIALS lpCredentials = NULL;
    int nFailures = 0;

    initData.dwSize = (DWORD)sizeof(initData);
    initData.dwOptions = SMTP_INIT_STARTUP;
    initData.dwReserved2 = (DWORD_PTR)&transferStatus;
    initData.szDescription[0] = 0;
    securityInfo.dwSize = (DWORD)sizeof(securityInfo);
    securityInfo.lpszCertIssuer = NULL;
    securityInfo.stCertIssued.wYear = 2006;
    transferStatus.dwTimeEstimated = 3600;

    if (INVALID_CLIENT != -1 || SMTP_ERROR != -1)
        nFailures++;
    if (SMTP_PORT_DEFAULT != 25 || SMTP_PORT_SECURE != 465 ||
        SMTP_TIMEOUT != 60)
        nFailures++;
    if ((SMTP_OPTION_SECURE | SMTP_OPTION_SECURE_NOEXT) != 0x3000)
        nFailures++;
    if (SMTP_EVENT_PROGRESS != 0x80 || SMTP_EXTOPT_STARTTLS != 0x80)
        nFailures++;
    if (SECURITY_PROTOCOL_DEFAULT !=
        (SECURITY_PROTOCOL_SSL2 | SECURITY_PROTOCOL_SSL3 |
         SECURITY_PROTOCOL_PCT1))
        nFailures++;
    if (TRACE_HEXDUMP != 4 || SMTP_MESSAGE_HGLOBAL != 4)
        nFailures++;
    if (sizeof(SMTPTRANSFERSTATUS) != 5 * sizeof(DWORD))
        nFailures++;
    if (offsetof(INITDATAA, szDescription) !=
        offsetof(INITDATAW, szDescription))
        nFailures++;
    if (sizeof(((INITDATAW *)NULL)->szDescription) != 130 * sizeof(WCHAR))
        nFailures++;
    if (lpCredentials != NULL || securityInfo.lpszCertIssuer != NULL)
        nFailures++;

    if (pfnInitialize == NULL || pfnConnect == NULL || pfnWrite == NULL ||
        pfnRegister == NULL || pfnDeleteW == NULL || pfnDate == NULL ||
        lpfnEventProc == NULL)
        nFailures++;
    lpfnEventProc(INVALID_CLIENT, SMTP_EVENT_CONNECT, 0, initData.dwReserved2);
    return nFailures;
}
