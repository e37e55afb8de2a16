// command.cpp - the command channel and the reply reader: one command line
// out, one complete reply in. The reader accepts single- and multi-line
// replies, joins their text into one line without the codes, maps the reply
// code to the library's result and error, and raises the command and
// time-out events. It is the only code that formats a command line or reads
// a reply.
#include "events/events.h"
#include "net/wrappers.h"
#include "security/secure.h"
#include "session/connection.h"

#include <string.h>

// Reply codes with an error of their own; the list ends at -1.
static const struct {
    INT nCode;
    DWORD dwError;
} kReplyErrors[] = {
    {421, WL_ERROR_SERVICE_UNAVAILABLE},
    {450, WL_ERROR_MAILBOX_UNAVAILABLE},
    {451, WL_ERROR_COMMAND_ABORTED},
    {452, WL_ERROR_INSUFFICIENT_STORAGE},
    {500, WL_ERROR_INVALID_COMMAND},
    {501, WL_ERROR_INVALID_COMMAND},
    {502, WL_ERROR_INVALID_COMMAND},
    {503, WL_ERROR_INVALID_COMMAND_SEQUENCE},
    {504, WL_ERROR_INVALID_COMMAND},
    {505, WL_ERROR_AUTHENTICATION_REQUIRED},
    {535, WL_ERROR_AUTHENTICATION_FAILED},
    {550, WL_ERROR_INVALID_SENDER},
    {551, WL_ERROR_RELAY_NOT_AUTHORIZED},
    {552, WL_ERROR_INSUFFICIENT_STORAGE},
    {553, WL_ERROR_INVALID_DOMAIN},
    {554, WL_ERROR_SERVER_TRANSACTION_FAILED},
    {572, WL_ERROR_RELAY_NOT_AUTHORIZED},
    {-1, 0},
};

// A command line, CR LF included, fits the session's I/O buffer with room
// for a terminator: at most 4095 bytes.
#define COMMAND_LINE_LIMIT SESSION_TEXT_SIZE

extern "C" INT WINAPI SmtpCommandA(HCLIENT hClient, LPCSTR lpszCommand,
                                   LPCSTR lpszParam) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    if (lpSession->bReplyPending) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    if (lpSession->bDataMode) {
        SmtpSetLastError(WL_ERROR_ALREADY_IN_PROGRESS);
        return SMTP_ERROR;
    }
    if (lpszCommand == nullptr || lpszCommand[0] == '\0') {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    BOOL bParam = lpszParam != nullptr && lpszParam[0] != '\0';

    // A line break inside the caller's text would put a second command on
    // the wire and leave the lock-step reader one reply behind.
    if (strpbrk(lpszCommand, "\r\n") != nullptr ||
        (bParam && strpbrk(lpszParam, "\r\n") != nullptr)) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    size_t cbCommand = strlen(lpszCommand);
    size_t cbParam = bParam ? strlen(lpszParam) : 0;
    size_t cbLine = cbCommand + 2 + (bParam ? 1 + cbParam : 0);
    if (cbLine >= COMMAND_LINE_LIMIT) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }

    char *lpLine = lpSession->szIoBuffer;
    memcpy(lpLine, lpszCommand, cbCommand);
    size_t n = cbCommand;
    if (bParam) {
        lpLine[n++] = ' ';
        memcpy(lpLine + n, lpszParam, cbParam);
        n += cbParam;
    }
    lpLine[n++] = '\r';
    lpLine[n++] = '\n';

    INT nSent;
    if (lpSession->bSecure) {
        nSent = WriteEncrypted(hClient, lpLine, (INT)n);
        if (nSent < 0)
            return SMTP_ERROR;
    } else {
        nSent = SockSend(lpSession->hSocket, lpLine, (INT)n, 0);
        if (nSent != (INT)n) {
            // A short send without a socket error: the socket could not take
            // the whole line now.
            if (SetLastSocketError() == 0)
                SmtpSetLastError(WL_ERROR_OPERATION_WOULD_BLOCK);
            return SMTP_ERROR;
        }
    }

    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    lpSession->bReplyPending = TRUE;
    return SmtpGetResultCode(hClient);
}

extern "C" INT WINAPI SmtpCommandW(HCLIENT hClient, LPCWSTR lpszCommand,
                                   LPCWSTR lpszParam) {
    NarrowText command, param;
    if (!ConvertToNarrow(lpszCommand, command) ||
        !ConvertToNarrow(lpszParam, param))
        return SMTP_ERROR;
    return SmtpCommandA(hClient, command.get(), param.get());
}

// How one read of reply bytes ended.
enum READ_OUTCOME {
    READ_DATA,
    READ_TIMEOUT,
    READ_WAIT_FAILED,
    READ_CLOSED,
    READ_FAILED,
    READ_SESSION_GONE
};

// Waits at most nSeconds for the session's socket to become readable. The
// session may be released during the wait; *lppSession is looked up again.
// READ_DATA when there is something to read.
static READ_OUTCOME WaitForReplyBytes(HCLIENT hClient,
                                      LPSMTPSESSION *lppSession, INT nSeconds) {
    DWORD dwSerial = (*lppSession)->dwSerial;
    INT nReady = WaitForSocket((*lppSession)->hSocket, FALSE, nSeconds);
    DWORD dwSocketError = (DWORD)SockGetLastError();
    *lppSession = FindSessionAgain(hClient, dwSerial);
    if (*lppSession == nullptr)
        return READ_SESSION_GONE;
    if (nReady == 0)
        return READ_TIMEOUT;
    if (nReady < 0) {
        if (dwSocketError != 0)
            SmtpSetLastError(dwSocketError);
        return READ_WAIT_FAILED;
    }
    return READ_DATA;
}

// Reads up to cbBuffer bytes of a reply: through the encrypted stream, or
// after waiting at most nSeconds for the socket. The session may be
// released during the wait; *lppSession is looked up again.
static READ_OUTCOME ReadReplyBytes(HCLIENT hClient, LPSMTPSESSION *lppSession,
                                   char *lpBuffer, INT cbBuffer, INT nSeconds,
                                   INT *lpnRead) {
    DWORD dwSerial = (*lppSession)->dwSerial;
    INT nRead;
    if ((*lppSession)->bSecure) {
        // The secure stream waits by itself only in blocking mode; replies
        // are read in lock-step in both modes, so in asynchronous mode the
        // wait happens here, whenever the stream needs more bytes.
        for (;;) {
            LPSMTPSESSION lpSession = *lppSession;
            BOOL bAsync = lpSession->hAsyncWnd != nullptr;
            if (bAsync && lpSession->cbPlainBuffer == 0 &&
                !lpSession->bExtraData) {
                READ_OUTCOME outcome =
                    WaitForReplyBytes(hClient, lppSession, nSeconds);
                if (outcome != READ_DATA)
                    return outcome;
            }
            nRead = ReadDecrypted(hClient, lpBuffer, cbBuffer);
            *lppSession = FindSessionAgain(hClient, dwSerial);
            if (*lppSession == nullptr)
                return READ_SESSION_GONE;
            // Part of a record arrived: wait for the rest.
            if (nRead < 0 && bAsync &&
                SmtpGetLastError() == WL_ERROR_OPERATION_WOULD_BLOCK)
                continue;
            break;
        }
        if (nRead < 0)
            return READ_FAILED;
    } else {
        READ_OUTCOME outcome = WaitForReplyBytes(hClient, lppSession, nSeconds);
        if (outcome != READ_DATA)
            return outcome;
        nRead = SockRecv((*lppSession)->hSocket, lpBuffer, cbBuffer, 0);
        if (nRead < 0) {
            SetLastSocketError();
            return READ_FAILED;
        }
    }
    if (nRead == 0)
        return READ_CLOSED;
    *lpnRead = nRead;
    return READ_DATA;
}

// Ends a reply that could not be read; the read set its own error where it
// failed.
static INT FailReply(HCLIENT hClient, LPSMTPSESSION lpSession,
                     READ_OUTCOME outcome) {
    if (outcome == READ_SESSION_GONE)
        return SMTP_ERROR;
    lpSession->bBlocking = FALSE;
    lpSession->nStatus = SESSION_STATUS_IDLE;
    if (outcome == READ_TIMEOUT) {
        lpSession->bTimedOut = TRUE;
        SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
        RaiseEvent(hClient, SMTP_EVENT_TIMEOUT, WL_ERROR_OPERATION_TIMEOUT);
        SmtpSetLastError(WL_ERROR_OPERATION_TIMEOUT);
    } else if (outcome == READ_CLOSED) {
        SmtpSetLastError(WL_ERROR_CONNECTION_CLOSED);
    }
    return SMTP_ERROR;
}

// Raises the command event for a complete reply and gives the caller's
// result: the code when accepted, else -1 with the reply's error.
static INT FinishReply(HCLIENT hClient, INT nCode) {
    DWORD dwError = 0;
    for (int i = 0; kReplyErrors[i].nCode != -1; i++) {
        if (kReplyErrors[i].nCode == nCode) {
            dwError = kReplyErrors[i].dwError;
            break;
        }
    }
    if (dwError == 0 && (nCode < 100 || nCode > 399))
        dwError = WL_ERROR_UNEXPECTED_SERVER_RESPONSE;
    if (dwError == 0) {
        RaiseEvent(hClient, SMTP_EVENT_COMMAND, 0);
        return nCode;
    }
    SmtpSetLastError(dwError);
    RaiseEvent(hClient, SMTP_EVENT_COMMAND, dwError);
    SmtpSetLastError(dwError);
    return SMTP_ERROR;
}

static BOOL IsDigit(char c) {
    return c >= '0' && c <= '9';
}

static BOOL IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The text of a reply as it is collected: lines joined, codes removed, runs
// of white space shrunk to one space, at most 4095 characters kept.
struct REPLY_TEXT {
    char *lpOut;
    INT nRoom;
    INT nSpaceRun;
    void Append(char c) {
        if (nRoom > 1) {
            *lpOut++ = c;
            nRoom--;
        }
    }
    void Text(char c) {
        if (nRoom <= 1)
            return;
        if (IsWhiteSpace(c)) {
            if (++nSpaceRun >= 2)
                return;
            c = ' ';
        } else {
            nSpaceRun = 0;
        }
        Append(c);
    }
    void Terminate() {
        *lpOut = '\0';
    }
};

extern "C" INT WINAPI SmtpGetResultCode(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (!lpSession->bReplyPending)
        return lpSession->nResultCode;

    lpSession->bReplyPending = FALSE;
    lpSession->bBlocking = TRUE;
    lpSession->nStatus = SESSION_STATUS_READING;
    INT nSeconds =
        lpSession->nTimeout != 0 ? lpSession->nTimeout : DEFAULT_WAIT_SECONDS;

    // The code and its separator, one byte per read, so no byte of the text
    // is taken before the code is known.
    for (INT i = 0; i < 4; i++) {
        INT nRead = 0;
        READ_OUTCOME outcome =
            ReadReplyBytes(hClient, &lpSession, lpSession->szIoBuffer + i, 1,
                           nSeconds, &nRead);
        if (outcome != READ_DATA)
            return FailReply(hClient, lpSession, outcome);
    }
    char *lpHead = lpSession->szIoBuffer;
    if (!IsDigit(lpHead[0]) || !IsDigit(lpHead[1]) || !IsDigit(lpHead[2])) {
        lpSession->bBlocking = FALSE;
        lpSession->nStatus = SESSION_STATUS_IDLE;
        SmtpSetLastError(WL_ERROR_INVALID_SERVER_RESPONSE);
        RaiseEvent(hClient, SMTP_EVENT_COMMAND,
                   WL_ERROR_INVALID_SERVER_RESPONSE);
        SmtpSetLastError(WL_ERROR_INVALID_SERVER_RESPONSE);
        return SMTP_ERROR;
    }
    BOOL bMoreLines = lpHead[3] == '-';
    INT nCode =
        (lpHead[0] - '0') * 100 + (lpHead[1] - '0') * 10 + (lpHead[2] - '0');
    lpSession->nResultCode = nCode;

    REPLY_TEXT text = {lpSession->szResultString, SESSION_TEXT_SIZE, 1};
    BOOL bLineStart = FALSE;
    char szDigits[3];
    INT nDigits = 0;
    for (;;) {
        INT nRead = 0;
        READ_OUTCOME outcome =
            ReadReplyBytes(hClient, &lpSession, lpSession->szIoBuffer,
                           SESSION_TEXT_SIZE, nSeconds, &nRead);
        if (outcome == READ_SESSION_GONE)
            return SMTP_ERROR;
        if (outcome != READ_DATA) {
            text.Terminate();
            return FailReply(hClient, lpSession, outcome);
        }
        // Bytes after the reply's last line feed are dropped: replies are
        // read in lock-step, one per command.
        for (INT i = 0; i < nRead; i++) {
            char c = lpSession->szIoBuffer[i];
            if (c == '\r')
                continue;
            if (c == '\n') {
                text.Append(' ');
                if (!bMoreLines) {
                    text.Terminate();
                    lpSession->bBlocking = FALSE;
                    lpSession->nStatus = SESSION_STATUS_IDLE;
                    return FinishReply(hClient, nCode);
                }
                bLineStart = TRUE;
                nDigits = 0;
                continue;
            }
            if (bLineStart) {
                if (IsDigit(c) && nDigits < 3) {
                    szDigits[nDigits++] = c;
                    continue;
                }
                INT nLineCode = nDigits == 3 ? (szDigits[0] - '0') * 100 +
                                                   (szDigits[1] - '0') * 10 +
                                                   (szDigits[2] - '0')
                                             : -1;
                if (c == ' ' && nLineCode == nCode) {
                    bMoreLines = FALSE;
                } else if (c == '-' && nLineCode > 0) {
                    c = ' ';
                } else if (text.nRoom > 1) {
                    // Not a code of this reply: its digits are text.
                    for (INT j = 0; j < nDigits; j++)
                        text.Append(szDigits[j]);
                    if (nDigits > 0)
                        text.nSpaceRun = 0;
                }
                bLineStart = FALSE;
            }
            text.Text(c);
        }
    }
}

extern "C" INT WINAPI SmtpGetResultStringA(HCLIENT hClient, LPSTR lpszMessage,
                                           INT cbMessage) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return 0;
    DWORD dwSerial = lpSession->dwSerial;
    if (lpszMessage == nullptr || cbMessage < 1) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpSession->bReplyPending) {
        SmtpGetResultCode(hClient);
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return 0;
    }
    size_t cbText = strlen(lpSession->szResultString);
    if (cbText > (size_t)cbMessage - 1)
        cbText = (size_t)cbMessage - 1;
    memcpy(lpszMessage, lpSession->szResultString, cbText);
    lpszMessage[cbText] = '\0';
    return (INT)cbText;
}

extern "C" INT WINAPI SmtpGetResultStringW(HCLIENT hClient, LPWSTR lpszMessage,
                                           INT cbMessage) {
    if (FindSessionByHandle(hClient) == nullptr)
        return 0;
    if (lpszMessage == nullptr || cbMessage < 1) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return 0;
    }
    NarrowOutput buffer;
    if (!buffer.Allocate(cbMessage))
        return 0;
    INT nResult = SmtpGetResultStringA(hClient, buffer.get(), cbMessage);
    ConvertToWide(buffer.get(), lpszMessage, cbMessage);
    return nResult;
}
