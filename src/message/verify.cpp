// verify.cpp - address verification (VRFY) and list expansion (EXPN): the
// address is reduced to the bare mailbox, sent with the command word, and
// the first address in angle brackets of the reply is handed back.
#include "message/message.h"

#include <string.h>

// Sends lpszCommand with the parsed address and copies the reply's first
// bracketed address into lpszBuffer. The reply code, or SMTP_ERROR.
static INT CheckAddress(HCLIENT hClient, LPCSTR lpszCommand, LPCSTR lpszAddress,
                        LPSTR lpszBuffer, INT cbBuffer) {
    if (FindSessionByHandle(hClient) == nullptr)
        return SMTP_ERROR;
    if (lpszBuffer == nullptr || cbBuffer < 1) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    CHAR szAddress[ADDRESS_BUFFER_SIZE];
    if (ParseAddress(lpszAddress, szAddress, sizeof(szAddress)) < 0)
        return SMTP_ERROR;

    INT nCode = SmtpCommandA(hClient, lpszCommand, szAddress);
    if (nCode == SMTP_ERROR)
        return SMTP_ERROR;
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;

    lpszBuffer[0] = '\0';
    if (nCode < 200 || nCode > 299)
        return nCode;
    LPCSTR lpszOpen = strchr(lpSession->szResultString, '<');
    if (lpszOpen == nullptr) {
        // The server took the command but named no address (a 252 "cannot
        // verify", say).
        SmtpSetLastError(WL_ERROR_FEATURE_NOT_SUPPORTED);
        return SMTP_ERROR;
    }
    LPCSTR lpszStart = lpszOpen + 1;
    size_t cbFound = strcspn(lpszStart, ">");
    if (cbFound > (size_t)cbBuffer - 1)
        cbFound = (size_t)cbBuffer - 1;
    memcpy(lpszBuffer, lpszStart, cbFound);
    lpszBuffer[cbFound] = '\0';
    return nCode;
}

// The wide form of either command: the address converted, the result
// converted back unless the 8-bit form failed.
static INT CheckAddressW(HCLIENT hClient, LPCSTR lpszCommand,
                         LPCWSTR lpszAddress, LPWSTR lpszBuffer, INT cbBuffer) {
    if (lpszAddress == nullptr || lpszBuffer == nullptr || cbBuffer < 1) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    NarrowText address;
    NarrowOutput result;
    if (!ConvertToNarrow(lpszAddress, address) || !result.Allocate(cbBuffer))
        return SMTP_ERROR;
    INT nResult = CheckAddress(hClient, lpszCommand, address.get(),
                               result.get(), cbBuffer);
    if (nResult != SMTP_ERROR)
        ConvertToWide(result.get(), lpszBuffer, cbBuffer);
    return nResult;
}

extern "C" {

INT WINAPI SmtpVerifyAddressA(HCLIENT hClient, LPCSTR lpszAddress,
                              LPSTR lpszBuffer, INT cbBuffer) {
    SessionCall call(hClient);
    return CheckAddress(hClient, "VRFY", lpszAddress, lpszBuffer, cbBuffer);
}

INT WINAPI SmtpVerifyAddressW(HCLIENT hClient, LPCWSTR lpszAddress,
                              LPWSTR lpszBuffer, INT cbBuffer) {
    SessionCall call(hClient);
    return CheckAddressW(hClient, "VRFY", lpszAddress, lpszBuffer, cbBuffer);
}

INT WINAPI SmtpExpandAddressA(HCLIENT hClient, LPCSTR lpszAddress,
                              LPSTR lpszBuffer, INT cbBuffer) {
    SessionCall call(hClient);
    return CheckAddress(hClient, "EXPN", lpszAddress, lpszBuffer, cbBuffer);
}

INT WINAPI SmtpExpandAddressW(HCLIENT hClient, LPCWSTR lpszAddress,
                              LPWSTR lpszBuffer, INT cbBuffer) {
    SessionCall call(hClient);
    return CheckAddressW(hClient, "EXPN", lpszAddress, lpszBuffer, cbBuffer);
}

} // extern "C"
