// auth.cpp - logging in with AUTH LOGIN: the user name and the password go
// to the server as one Base64 line each, in answer to its prompts, and the
// session keeps them so that a reconnecting reset can log in again. Also
// the library's Base64 encoder and the wipe of memory that held a secret.
#include "message/auth.h"
#include "frame/frame.h"
#include "net/trace.h"

#include <string.h>

// One Base64 line of the exchange: 255 characters and the terminator. The
// encoder's size rule admits user names and passwords of up to 169 bytes.
#define AUTH_LINE_SIZE 256

static const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void ClearSecret(void *lpBuffer, size_t cbBuffer) {
    volatile BYTE *lpByte = static_cast<volatile BYTE *>(lpBuffer);
    while (cbBuffer-- > 0)
        *lpByte++ = 0;
}

INT EncodeBase64(const BYTE *lpSource, INT cbSource, LPSTR lpszOutput,
                 INT cchOutput) {
    if (lpSource == nullptr || lpszOutput == nullptr || cbSource < 0 ||
        cchOutput < 1) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cbSource == 0) {
        lpszOutput[0] = '\0';
        SmtpSetLastError(0);
        return 0;
    }
    // The room callers are promised to need is one and a half times the
    // source and the terminator; that sets the 169-byte limit of a login
    // line. Sources of a few bytes need more than that (one byte gives four
    // characters), so the encoded length is checked as well. 64-bit sums:
    // no count overflows them.
    long long cbWhole = cbSource;
    long long cchText = (cbWhole + 2) / 3 * 4;
    if (cchOutput < cbWhole + cbWhole / 2 + 1 || cchOutput < cchText + 1) {
        SmtpSetLastError(WL_ERROR_BUFFER_TOO_SMALL);
        return 0;
    }

    LPSTR lpOut = lpszOutput;
    INT i = 0;
    for (; cbSource - i >= 3; i += 3) {
        DWORD dwGroup = ((DWORD)lpSource[i] << 16) |
                        ((DWORD)lpSource[i + 1] << 8) | lpSource[i + 2];
        *lpOut++ = kBase64Alphabet[(dwGroup >> 18) & 0x3F];
        *lpOut++ = kBase64Alphabet[(dwGroup >> 12) & 0x3F];
        *lpOut++ = kBase64Alphabet[(dwGroup >> 6) & 0x3F];
        *lpOut++ = kBase64Alphabet[dwGroup & 0x3F];
    }
    INT cbRest = cbSource - i;
    if (cbRest > 0) {
        DWORD dwGroup = (DWORD)lpSource[i] << 16;
        if (cbRest == 2)
            dwGroup |= (DWORD)lpSource[i + 1] << 8;
        *lpOut++ = kBase64Alphabet[(dwGroup >> 18) & 0x3F];
        *lpOut++ = kBase64Alphabet[(dwGroup >> 12) & 0x3F];
        *lpOut++ = cbRest == 2 ? kBase64Alphabet[(dwGroup >> 6) & 0x3F] : '=';
        *lpOut++ = '=';
    }
    *lpOut = '\0';
    return (INT)(lpOut - lpszOutput);
}

// Encodes one credential and sends it as a line of its own. The reply code,
// or SMTP_ERROR with the encoder's or the command channel's error; nothing
// is sent when the encoding fails. The encoded copy is wiped.
static INT SendCredential(HCLIENT hClient, LPCSTR lpszText) {
    CHAR szLine[AUTH_LINE_SIZE];
    size_t cbText = strlen(lpszText);
    // A text longer than any count fails in the encoder as too long.
    INT cbSource = cbText > 0x7FFFFFFF ? 0x7FFFFFFF : (INT)cbText;
    INT nResult = SMTP_ERROR;
    // The trace, when enabled, records a placeholder instead of the line:
    // neither the user name nor the password reaches it, in the clear or
    // encoded.
    if (EncodeBase64(reinterpret_cast<const BYTE *>(lpszText), cbSource, szLine,
                     AUTH_LINE_SIZE - 1) > 0) {
        TraceBeginSecret();
        nResult = SmtpCommandA(hClient, szLine, nullptr);
        TraceEndSecret();
    }
    ClearSecret(szLine, sizeof(szLine));
    return nResult;
}

// Replaces a stored credential with at most SESSION_NAME_MAX characters of
// lpszText; the old one is wiped first, so no tail of a longer one stays.
static void StoreCredential(CHAR *lpszField, LPCSTR lpszText) {
    ClearSecret(lpszField, SESSION_NAME_SIZE);
    size_t n = 0;
    while (n < SESSION_NAME_MAX && lpszText[n] != '\0') {
        lpszField[n] = lpszText[n];
        n++;
    }
    lpszField[n] = '\0';
}

extern "C" INT WINAPI SmtpAuthenticateA(HCLIENT hClient, INT nAuthType,
                                        LPCSTR lpszUserName,
                                        LPCSTR lpszPassword) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwError = 0;
    if (nAuthType != SMTP_AUTH_LOGIN)
        dwError = WL_ERROR_INVALID_AUTHENTICATION_TYPE;
    else if (lpszUserName == nullptr || lpszUserName[0] == '\0')
        dwError = WL_ERROR_INVALID_USERNAME;
    else if (lpszPassword == nullptr || lpszPassword[0] == '\0')
        dwError = WL_ERROR_INVALID_PASSWORD;
    else if (lpSession->bDataMode)
        dwError = WL_ERROR_ALREADY_IN_PROGRESS;
    else if (!lpSession->bExtended)
        dwError = WL_ERROR_OPTION_NOT_SUPPORTED;
    else if (!(lpSession->dwExtendedOptions & SMTP_EXTOPT_AUTHLOGIN))
        dwError = WL_ERROR_AUTHENTICATION_FAILED;
    if (dwError != 0) {
        SmtpSetLastError(dwError);
        return SMTP_ERROR;
    }

    // The prompts' Base64 text is not read; only their codes count.
    INT nCode = SmtpCommandA(hClient, "AUTH", "LOGIN");
    if (nCode == SMTP_ERROR)
        return SMTP_ERROR;
    if (nCode < 300 || nCode > 399) {
        SmtpSetLastError(WL_ERROR_UNEXPECTED_SERVER_RESPONSE);
        return SMTP_ERROR;
    }
    nCode = SendCredential(hClient, lpszUserName);
    if (nCode == SMTP_ERROR)
        return SMTP_ERROR;
    if (nCode < 300 || nCode > 399) {
        SmtpSetLastError(WL_ERROR_UNEXPECTED_SERVER_RESPONSE);
        return SMTP_ERROR;
    }
    nCode = SendCredential(hClient, lpszPassword);

    // The lookup must not replace the exchange's error.
    dwError = SmtpGetLastError();
    lpSession = FindSessionByHandle(hClient);
    SmtpSetLastError(dwError);
    if (nCode == SMTP_ERROR || lpSession == nullptr)
        return SMTP_ERROR;
    if (nCode < 200 || nCode > 299) {
        SmtpSetLastError(WL_ERROR_AUTHENTICATION_FAILED);
        return SMTP_ERROR;
    }

    lpSession->nAuthType = SMTP_AUTH_LOGIN;
    lpSession->bAuthenticated = TRUE;
    StoreCredential(lpSession->szUserName, lpszUserName);
    StoreCredential(lpSession->szPassword, lpszPassword);
    return nCode;
}

extern "C" INT WINAPI SmtpAuthenticateW(HCLIENT hClient, INT nAuthType,
                                        LPCWSTR lpszUserName,
                                        LPCWSTR lpszPassword) {
    SessionCall call(hClient);
    NarrowText user, password;
    INT nResult = SMTP_ERROR;
    if (ConvertToNarrow(lpszUserName, user) &&
        ConvertToNarrow(lpszPassword, password))
        nResult =
            SmtpAuthenticateA(hClient, nAuthType, user.get(), password.get());
    // The 8-bit copy of the password is wiped before it is freed: the
    // conversion's buffer holds two bytes per wide character and the
    // terminator, or the converted text when that is longer.
    if (password.get() != nullptr) {
        size_t cbCopy = 2 * ((size_t)WideLength(lpszPassword) + 1);
        size_t cbText = strlen(password.get()) + 1;
        ClearSecret(password.lpBuffer.get(), cbCopy > cbText ? cbCopy : cbText);
    }
    return nResult;
}
