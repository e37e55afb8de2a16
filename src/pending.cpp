// pending.cpp - exports whose operations are not built yet. Each one exists
// so that the export table is complete, and fails plainly with
// WL_ERROR_NOT_IMPLEMENTED and its usual failure value. Entries leave this
// file as their operations are written.
#include "core.h"

template <typename T> static T NotImplemented(T failure) {
    SmtpSetLastError(WL_ERROR_NOT_IMPLEMENTED);
    return failure;
}

extern "C" {

HCLIENT WINAPI SmtpConnectA(LPCSTR, INT, INT, DWORD, LPCSTR,
                            LPSECURITYCREDENTIALSA) {
    return NotImplemented<HCLIENT>(INVALID_CLIENT);
}
HCLIENT WINAPI SmtpConnectW(LPCWSTR, INT, INT, DWORD, LPCWSTR,
                            LPSECURITYCREDENTIALSW) {
    return NotImplemented<HCLIENT>(INVALID_CLIENT);
}
HCLIENT WINAPI SmtpAsyncConnectA(LPCSTR, INT, INT, DWORD, LPCSTR,
                                 LPSECURITYCREDENTIALSA, HWND, UINT) {
    return NotImplemented<HCLIENT>(INVALID_CLIENT);
}
HCLIENT WINAPI SmtpAsyncConnectW(LPCWSTR, INT, INT, DWORD, LPCWSTR,
                                 LPSECURITYCREDENTIALSW, HWND, UINT) {
    return NotImplemented<HCLIENT>(INVALID_CLIENT);
}

INT WINAPI SmtpCommandA(HCLIENT, LPCSTR, LPCSTR) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpCommandW(HCLIENT, LPCWSTR, LPCWSTR) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpGetResultCode(HCLIENT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpGetResultStringA(HCLIENT, LPSTR, INT) {
    return NotImplemented<INT>(0);
}
INT WINAPI SmtpGetResultStringW(HCLIENT, LPWSTR, INT) {
    return NotImplemented<INT>(0);
}
BOOL WINAPI SmtpGetExtendedOptions(HCLIENT, LPDWORD) {
    return NotImplemented<BOOL>(FALSE);
}

INT WINAPI SmtpDisconnect(HCLIENT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpReset(HCLIENT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpCancel(HCLIENT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpGetTimeout(HCLIENT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpSetTimeout(HCLIENT, INT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
BOOL WINAPI SmtpIsBlocking(HCLIENT) {
    return NotImplemented<BOOL>(FALSE);
}
BOOL WINAPI SmtpIsConnected(HCLIENT) {
    return NotImplemented<BOOL>(FALSE);
}
BOOL WINAPI SmtpIsReadable(HCLIENT, INT, LPDWORD) {
    return NotImplemented<BOOL>(FALSE);
}
BOOL WINAPI SmtpIsWritable(HCLIENT, INT) {
    return NotImplemented<BOOL>(FALSE);
}
BOOL WINAPI SmtpGetDeliveryOptions(HCLIENT, LPDWORD) {
    return NotImplemented<BOOL>(FALSE);
}
BOOL WINAPI SmtpSetDeliveryOptions(HCLIENT, DWORD) {
    return NotImplemented<BOOL>(FALSE);
}

INT WINAPI SmtpCreateMessageA(HCLIENT, LPCSTR, DWORD, DWORD) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpCreateMessageW(HCLIENT, LPCWSTR, DWORD, DWORD) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpAddRecipientA(HCLIENT, LPCSTR) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpAddRecipientW(HCLIENT, LPCWSTR) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpWrite(HCLIENT, LPCVOID, INT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpCloseMessage(HCLIENT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpGetStatus(HCLIENT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpGetTransferStatus(HCLIENT, LPSMTPTRANSFERSTATUS) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpAppendMessageA(HCLIENT, LPCVOID, DWORD, DWORD) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpAppendMessageW(HCLIENT, LPCVOID, DWORD, DWORD) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpSendMessageA(HCLIENT, LPCSTR, LPCSTR, LPCVOID, DWORD, DWORD) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpSendMessageW(HCLIENT, LPCWSTR, LPCWSTR, LPCVOID, DWORD,
                            DWORD) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpAuthenticateA(HCLIENT, INT, LPCSTR, LPCSTR) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpAuthenticateW(HCLIENT, INT, LPCWSTR, LPCWSTR) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpVerifyAddressA(HCLIENT, LPCSTR, LPSTR, INT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpVerifyAddressW(HCLIENT, LPCWSTR, LPWSTR, INT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpExpandAddressA(HCLIENT, LPCSTR, LPSTR, INT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpExpandAddressW(HCLIENT, LPCWSTR, LPWSTR, INT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpGetCurrentDateA(LPSTR, INT) {
    return NotImplemented<INT>(0);
}
INT WINAPI SmtpGetCurrentDateW(LPWSTR, INT) {
    return NotImplemented<INT>(0);
}

BOOL WINAPI SmtpCreateSecurityCredentialsA(DWORD, DWORD, LPCSTR, LPCSTR,
                                           LPCSTR, LPCSTR, LPVOID,
                                           LPSECURITYCREDENTIALSA *) {
    return NotImplemented<BOOL>(FALSE);
}
BOOL WINAPI SmtpCreateSecurityCredentialsW(DWORD, DWORD, LPCWSTR, LPCWSTR,
                                           LPCWSTR, LPCWSTR, LPVOID,
                                           LPSECURITYCREDENTIALSW *) {
    return NotImplemented<BOOL>(FALSE);
}
BOOL WINAPI SmtpGetSecurityInformationA(HCLIENT, LPSECURITYINFOA) {
    return NotImplemented<BOOL>(FALSE);
}
BOOL WINAPI SmtpGetSecurityInformationW(HCLIENT, LPSECURITYINFOW) {
    return NotImplemented<BOOL>(FALSE);
}

INT WINAPI SmtpEnableEvents(HCLIENT, HWND, UINT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpEnableEventsEx(HCLIENT, HWND, UINT, UINT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpDisableEvents(HCLIENT) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpRegisterEvent(HCLIENT, UINT, SMTPEVENTPROC, DWORD_PTR) {
    return NotImplemented<INT>(SMTP_ERROR);
}
INT WINAPI SmtpFreezeEvents(HCLIENT, BOOL) {
    return NotImplemented<INT>(SMTP_ERROR);
}

} // extern "C"
