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

BOOL WINAPI SmtpGetSecurityInformationA(HCLIENT, LPSECURITYINFOA) {
    return NotImplemented<BOOL>(FALSE);
}
BOOL WINAPI SmtpGetSecurityInformationW(HCLIENT, LPSECURITYINFOW) {
    return NotImplemented<BOOL>(FALSE);
}


} // extern "C"
