// auth.cpp - logging in. AUTH LOGIN sends the user name and the password
// as one Base64 line each, in answer to the server's prompts; AUTH PLAIN
// and AUTH XOAUTH2 send one Base64 response, on the AUTH line when it fits
// the server's line limit, else after the server's empty challenge; the
// automatic choice takes PLAIN when the server offers it, else LOGIN. The
// session keeps the mechanism and the credentials so that a reconnecting
// reset can log in again. Also the library's Base64 encoder and the wipe of
// memory that held a secret.
#include "message/auth.h"
#include "frame/frame.h"
#include "net/trace.h"
#include "session/connection.h"

#include <memory>
#include <string.h>

// One Base64 line of the LOGIN exchange: 255 characters and the
// terminator. The encoder's size rule admits user names and passwords of up
// to 169 bytes.
#define AUTH_LINE_SIZE 256

// A command line with its initial response has at most 512 bytes, CR LF
// included.
#define AUTH_COMMAND_LIMIT 512

static const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the Base64 text of cbSource bytes and its terminator at lpszOutput,
// which has room for (cbSource + 2) / 3 * 4 + 1 characters; the length.
static size_t WriteBase64(const BYTE *lpSource, size_t cbSource,
                          LPSTR lpszOutput) {
    LPSTR lpOut = lpszOutput;
    size_t i = 0;
    for (; cbSource - i >= 3; i += 3) {
        DWORD dwGroup = ((DWORD)lpSource[i] << 16) |
                        ((DWORD)lpSource[i + 1] << 8) | lpSource[i + 2];
        *lpOut++ = kBase64Alphabet[(dwGroup >> 18) & 0x3F];
        *lpOut++ = kBase64Alphabet[(dwGroup >> 12) & 0x3F];
        *lpOut++ = kBase64Alphabet[(dwGroup >> 6) & 0x3F];
        *lpOut++ = kBase64Alphabet[dwGroup & 0x3F];
    }
    size_t cbRest = cbSource - i;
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
    return (size_t)(lpOut - lpszOutput);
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

    return (INT)WriteBase64(lpSource, (size_t)cbSource, lpszOutput);
}

// Whether a credential of cbText bytes fits one LOGIN line.
static BOOL FitsLoginLine(size_t cbText) {
    return cbText + cbText / 2 + 1 <= AUTH_LINE_SIZE - 1 &&
           (cbText + 2) / 3 * 4 + 1 <= AUTH_LINE_SIZE - 1;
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

// A secret's bytes in an allocation of their own, wiped when it goes.
struct SECRETBYTES {
    std::unique_ptr<char[]> lpBytes;
    size_t cbBytes = 0;
    BOOL Allocate(size_t cb) {
        lpBytes.reset(new (std::nothrow) char[cb + 1]);
        cbBytes = cb;
        if (!lpBytes)
            SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return lpBytes != nullptr;
    }
    ~SECRETBYTES() {
        if (lpBytes)
            ClearSecret(lpBytes.get(), cbBytes + 1);
    }
};

// Leaves an exchange that the client cannot go on with: "*" cancels it
// (the server answers 501), then the call fails with dwError.
static INT CancelExchange(HCLIENT hClient, DWORD dwError) {
    SmtpCommandA(hClient, "*", nullptr);
    SmtpSetLastError(dwError);
    return SMTP_ERROR;
}

// The one-response mechanisms: the response for lpszMechanism in Base64,
// on the AUTH line when the line fits, else after the server's challenge.
// A challenge after the response gets an empty line from XOAUTH2 (the
// server then gives its final reply, after an error report in the
// challenge) and "*" from PLAIN. The final reply code, or SMTP_ERROR.
static INT SendSingleResponse(HCLIENT hClient, LPCSTR lpszMechanism,
                              const SECRETBYTES &response, BOOL bEmptyAnswer) {
    size_t cchMechanism = strlen(lpszMechanism);
    SECRETBYTES line;
    // "AUTH " + mechanism + " " + the Base64 text.
    size_t cchEncoded = (response.cbBytes + 2) / 3 * 4;
    if (!line.Allocate(5 + cchMechanism + 1 + cchEncoded))
        return SMTP_ERROR;
    char *lpLine = line.lpBytes.get();
    memcpy(lpLine, "AUTH ", 5);
    memcpy(lpLine + 5, lpszMechanism, cchMechanism);
    lpLine[5 + cchMechanism] = ' ';
    char *lpEncoded = lpLine + 5 + cchMechanism + 1;
    WriteBase64(reinterpret_cast<const BYTE *>(response.lpBytes.get()),
                response.cbBytes, lpEncoded);

    INT nCode;
    if (line.cbBytes + 2 <= AUTH_COMMAND_LIMIT) {
        nCode = ExchangeSecretLine(hClient, lpLine, line.cbBytes);
    } else {
        nCode = SmtpCommandA(hClient, "AUTH", lpszMechanism);
        if (nCode == SMTP_ERROR)
            return SMTP_ERROR;
        if (nCode != 334) {
            SmtpSetLastError(WL_ERROR_UNEXPECTED_SERVER_RESPONSE);
            return SMTP_ERROR;
        }
        nCode = ExchangeSecretLine(hClient, lpEncoded, cchEncoded);
        // Without memory for the line the server still waits for it.
        if (nCode == SMTP_ERROR && SmtpGetLastError() == WL_ERROR_OUT_OF_MEMORY)
            return CancelExchange(hClient, WL_ERROR_OUT_OF_MEMORY);
    }
    if (nCode == 334) {
        if (!bEmptyAnswer)
            return CancelExchange(hClient, WL_ERROR_AUTHENTICATION_FAILED);
        nCode = ExchangeSecretLine(hClient, "", 0);
        if (nCode == SMTP_ERROR && SmtpGetLastError() == WL_ERROR_OUT_OF_MEMORY)
            return CancelExchange(hClient, WL_ERROR_OUT_OF_MEMORY);
    }
    return nCode;
}

// The mechanism a request names on this session, or -1 with the error.
static INT ChooseMechanism(const SMTPSESSION *lpSession, INT nAuthType) {
    DWORD dwOffered = lpSession->dwExtendedOptions;
    INT nMechanism = nAuthType;
    if (nAuthType == SMTP_AUTH_AUTO)
        nMechanism = (dwOffered & SMTP_EXTOPT_AUTHPLAIN) ? SMTP_AUTH_PLAIN
                                                         : SMTP_AUTH_LOGIN;
    DWORD dwNeeded = nMechanism == SMTP_AUTH_PLAIN     ? SMTP_EXTOPT_AUTHPLAIN
                     : nMechanism == SMTP_AUTH_XOAUTH2 ? SMTP_EXTOPT_XOAUTH2
                                                       : SMTP_EXTOPT_AUTHLOGIN;
    if (!(dwOffered & dwNeeded)) {
        SmtpSetLastError(WL_ERROR_AUTHENTICATION_FAILED);
        return -1;
    }
    return nMechanism;
}

// The LOGIN exchange. The lengths are checked before anything is sent. The
// final reply code, or SMTP_ERROR.
static INT LogInWithLogin(HCLIENT hClient, LPCSTR lpszUserName,
                          LPCSTR lpszPassword) {
    if (!FitsLoginLine(strlen(lpszUserName)) ||
        !FitsLoginLine(strlen(lpszPassword))) {
        SmtpSetLastError(WL_ERROR_BUFFER_TOO_SMALL);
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
    return SendCredential(hClient, lpszPassword);
}

// PLAIN ("\0user\0password") or XOAUTH2 ("user=U\1auth=Bearer T\1\1").
static INT LogInWithResponse(HCLIENT hClient, INT nMechanism,
                             LPCSTR lpszUserName, LPCSTR lpszSecret) {
    size_t cchUser = strlen(lpszUserName);
    size_t cchSecret = strlen(lpszSecret);
    BOOL bOAuth = nMechanism == SMTP_AUTH_XOAUTH2;
    const char *lpszBefore = bOAuth ? "user=" : "\0";
    const char *lpszBetween = bOAuth ? "\1auth=Bearer " : "\0";
    size_t cchBefore = bOAuth ? 5 : 1;
    size_t cchBetween = bOAuth ? 13 : 1;
    size_t cchAfter = bOAuth ? 2 : 0;
    SECRETBYTES response;
    if (!response.Allocate(cchBefore + cchUser + cchBetween + cchSecret +
                           cchAfter))
        return SMTP_ERROR;
    char *p = response.lpBytes.get();
    memcpy(p, lpszBefore, cchBefore);
    p += cchBefore;
    memcpy(p, lpszUserName, cchUser);
    p += cchUser;
    memcpy(p, lpszBetween, cchBetween);
    p += cchBetween;
    memcpy(p, lpszSecret, cchSecret);
    p += cchSecret;
    memcpy(p, "\1\1", cchAfter);
    return SendSingleResponse(hClient, bOAuth ? "XOAUTH2" : "PLAIN", response,
                              bOAuth);
}

// A copy of text in a new allocation, or null when out of memory.
static LPSTR CopyText(LPCSTR lpszText) {
    size_t cb = strlen(lpszText) + 1;
    LPSTR lpszCopy = new (std::nothrow) CHAR[cb];
    if (lpszCopy != nullptr)
        memcpy(lpszCopy, lpszText, cb);
    return lpszCopy;
}

static void FreeSecretText(LPSTR *lplpszText) {
    if (*lplpszText != nullptr) {
        ClearSecret(*lplpszText, strlen(*lplpszText));
        delete[] * lplpszText;
        *lplpszText = nullptr;
    }
}

void FreeLoginCopies(LPSMTPSESSION lpSession) {
    FreeSecretText(&lpSession->lpszAuthUser);
    FreeSecretText(&lpSession->lpszAuthSecret);
}

extern "C" INT WINAPI SmtpAuthenticateA(HCLIENT hClient, INT nAuthType,
                                        LPCSTR lpszUserName,
                                        LPCSTR lpszPassword) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwError = 0;
    if (nAuthType != SMTP_AUTH_LOGIN && nAuthType != SMTP_AUTH_PLAIN &&
        nAuthType != SMTP_AUTH_XOAUTH2 && nAuthType != SMTP_AUTH_AUTO)
        dwError = WL_ERROR_INVALID_AUTHENTICATION_TYPE;
    else if (lpszUserName == nullptr || lpszUserName[0] == '\0')
        dwError = WL_ERROR_INVALID_USERNAME;
    else if (lpszPassword == nullptr || lpszPassword[0] == '\0')
        dwError = WL_ERROR_INVALID_PASSWORD;
    else if (lpSession->bDataMode)
        dwError = WL_ERROR_ALREADY_IN_PROGRESS;
    else if (!lpSession->bExtended)
        dwError = WL_ERROR_OPTION_NOT_SUPPORTED;
    if (dwError != 0) {
        SmtpSetLastError(dwError);
        return SMTP_ERROR;
    }
    INT nMechanism = ChooseMechanism(lpSession, nAuthType);
    if (nMechanism < 0)
        return SMTP_ERROR;

    INT nCode = nMechanism == SMTP_AUTH_LOGIN
                    ? LogInWithLogin(hClient, lpszUserName, lpszPassword)
                    : LogInWithResponse(hClient, nMechanism, lpszUserName,
                                        lpszPassword);

    // The lookup must not replace the exchange's error.
    dwError = SmtpGetLastError();
    lpSession = FindSessionByHandle(hClient);
    SmtpSetLastError(dwError);
    if (nCode == SMTP_ERROR || lpSession == nullptr)
        return SMTP_ERROR;
    // A challenge where the exchange should have ended is answered with
    // the cancel, so that no exchange stays open.
    if (nCode >= 300 && nCode <= 399)
        return CancelExchange(hClient, WL_ERROR_AUTHENTICATION_FAILED);
    if (nCode < 200 || nCode > 299) {
        SmtpSetLastError(WL_ERROR_AUTHENTICATION_FAILED);
        return SMTP_ERROR;
    }

    // The copies for the login again; without memory for them the login
    // stands, but a reconnect cannot repeat it.
    LPSTR lpszUser = CopyText(lpszUserName);
    LPSTR lpszSecret = CopyText(lpszPassword);
    FreeLoginCopies(lpSession);
    lpSession->lpszAuthUser = lpszUser;
    lpSession->lpszAuthSecret = lpszSecret;
    lpSession->nAuthType = nAuthType;
    lpSession->bAuthenticated = lpszUser != nullptr && lpszSecret != nullptr;
    if (!lpSession->bAuthenticated)
        FreeLoginCopies(lpSession);
    return nCode;
}

BOOL LogInAgain(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    if (!lpSession->bAuthenticated)
        return TRUE;
    // The login replaces the stored copies; it is given copies of its own,
    // wiped afterwards.
    INT nAuthType = lpSession->nAuthType;
    LPSTR lpszUser = CopyText(lpSession->lpszAuthUser);
    LPSTR lpszSecret = CopyText(lpSession->lpszAuthSecret);
    INT nResult = SMTP_ERROR;
    if (lpszUser == nullptr || lpszSecret == nullptr)
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
    else
        nResult = SmtpAuthenticateA(hClient, nAuthType, lpszUser, lpszSecret);
    FreeSecretText(&lpszUser);
    FreeSecretText(&lpszSecret);
    return nResult != SMTP_ERROR;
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
