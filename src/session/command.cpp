// command.cpp - the command channel and the reply reader: one command line
// out, one complete reply in. The reader accepts single- and multi-line
// replies, joins their text into one line without the codes, maps the reply
// code to the library's result and error, and raises the command and
// time-out events. It is the only code that formats a command line or reads
// a reply.
#include "events/events.h"
#include "frame/textbuilder.h"
#include "net/trace.h"
#include "net/wrappers.h"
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

// A command line, CR LF included, has at most 4095 bytes: SmtpCommand
// builds it on its stack in a buffer of this size, terminator included.
#define COMMAND_LINE_LIMIT 4096

// The longest reply the reader takes: a server that sends more lines or
// more bytes than this in one reply will not end it; the call fails
// instead of reading on until the server gives up.
#define REPLY_LINES_MAX 1000
#define REPLY_BYTES_MAX 65536

INT FormatCommandLine(LPCSTR lpszCommand, LPCSTR lpszParam, char *lpLine,
                      size_t cbLine) {
    if (lpszCommand == nullptr || lpszCommand[0] == '\0') {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return -1;
    }
    BOOL bParam = lpszParam != nullptr && lpszParam[0] != '\0';
    // A line break inside the caller's text would put a second command on
    // the wire and leave the lock-step reader one reply behind.
    if (strpbrk(lpszCommand, "\r\n") != nullptr ||
        (bParam && strpbrk(lpszParam, "\r\n") != nullptr)) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return -1;
    }
    TEXTBUILDER line(lpLine,
                     cbLine < COMMAND_LINE_LIMIT ? cbLine : COMMAND_LINE_LIMIT);
    line.Append(lpszCommand);
    if (bParam) {
        line.Append(" ");
        line.Append(lpszParam);
    }
    line.Append("\r\n");
    if (line.Overflowed()) {
        // The cut line may hold a login's secret.
        ClearSecret(lpLine, line.Length());
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return -1;
    }
    return (INT)line.Length();
}

INT RequireReply(INT nResult, INT nLowest, INT nHighest) {
    if (nResult == SMTP_ERROR)
        return SMTP_ERROR;
    if (nResult < nLowest || nResult > nHighest) {
        SmtpSetLastError(WL_ERROR_UNEXPECTED_SERVER_RESPONSE);
        return SMTP_ERROR;
    }
    return nResult;
}

BOOL CheckCommandAllowed(LPSMTPSESSION lpSession) {
    if (lpSession->bReplyPending) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpSession->bDataMode) {
        SmtpSetLastError(WL_ERROR_ALREADY_IN_PROGRESS);
        return FALSE;
    }
    // A handler run while a call of this thread waits must not put a line
    // in the middle of the waiting exchange.
    if (IsCallWaiting(lpSession)) {
        SmtpSetLastError(WL_ERROR_OPERATION_IN_PROGRESS);
        return FALSE;
    }
    return TRUE;
}

BOOL SendCommandLines(HCLIENT hClient, DWORD dwSerial, const char *lpLines,
                      DWORD cbLines) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    // Nothing more goes out on a connection that timed out, was cancelled
    // or was lost.
    if (!CheckStreamUsable(lpSession))
        return FALSE;
    IODEADLINE deadline;
    StartDeadline(lpSession, IO_LIMIT_REPLY, &deadline);
    return SendStream(hClient, dwSerial, lpLines, cbLines, &deadline);
}

// Sends one formatted line and reads its reply: the reply code, or
// SMTP_ERROR. The line is wiped once sent, as it may carry a login's
// secret.
static INT ExchangeLine(HCLIENT hClient, DWORD dwSerial, char *lpLine,
                        size_t cbLine) {
    BOOL bSent = SendCommandLines(hClient, dwSerial, lpLine, (DWORD)cbLine);
    ClearSecret(lpLine, cbLine);
    if (!bSent)
        return SMTP_ERROR;
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    lpSession->bReplyPending = TRUE;
    return SmtpGetResultCode(hClient);
}

INT ExchangeSecretLine(HCLIENT hClient, LPCSTR lpszText, size_t cchText) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    if (!CheckCommandAllowed(lpSession))
        return SMTP_ERROR;
    if (memchr(lpszText, '\r', cchText) != nullptr ||
        memchr(lpszText, '\n', cchText) != nullptr) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    char *lpLine = new (std::nothrow) char[cchText + 2];
    if (lpLine == nullptr) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return SMTP_ERROR;
    }
    memcpy(lpLine, lpszText, cchText);
    lpLine[cchText] = '\r';
    lpLine[cchText + 1] = '\n';
    // The trace records a placeholder instead of the line.
    TraceBeginSecret();
    INT nResult = ExchangeLine(hClient, dwSerial, lpLine, cchText + 2);
    TraceEndSecret();
    delete[] lpLine;
    return nResult;
}

extern "C" INT WINAPI SmtpCommandA(HCLIENT hClient, LPCSTR lpszCommand,
                                   LPCSTR lpszParam) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    if (!CheckCommandAllowed(lpSession))
        return SMTP_ERROR;
    char szLine[COMMAND_LINE_LIMIT];
    INT cbLine =
        FormatCommandLine(lpszCommand, lpszParam, szLine, sizeof(szLine));
    if (cbLine < 0)
        return SMTP_ERROR;
    return ExchangeLine(hClient, dwSerial, szLine, (size_t)cbLine);
}

extern "C" INT WINAPI SmtpCommandW(HCLIENT hClient, LPCWSTR lpszCommand,
                                   LPCWSTR lpszParam) {
    SessionCall call(hClient);
    NarrowText command, param;
    if (!ConvertToNarrow(lpszCommand, command) ||
        !ConvertToNarrow(lpszParam, param))
        return SMTP_ERROR;
    return SmtpCommandA(hClient, command.get(), param.get());
}

// How one read of reply bytes ended. A time-out or a cancel has been
// reported by the wait (its error set, its event raised).
enum READ_OUTCOME { READ_DATA, READ_CLOSED, READ_FAILED, READ_SESSION_GONE };

// Makes sure that reply bytes are kept in szIoBuffer, receiving a chunk
// when none are, within the reply's deadline. The session may be released
// during the wait; *lppSession is looked up again.
static READ_OUTCOME FillReplyBuffer(HCLIENT hClient, DWORD dwSerial,
                                    const IODEADLINE *lpDeadline,
                                    LPSMTPSESSION *lppSession) {
    if ((*lppSession)->cbIoStart < (*lppSession)->cbIoEnd)
        return READ_DATA;
    INT nRead = ReceiveStream(hClient, dwSerial, (*lppSession)->szIoBuffer,
                              SESSION_TEXT_SIZE, lpDeadline);
    *lppSession = FindSessionAgain(hClient, dwSerial);
    if (*lppSession == nullptr)
        return READ_SESSION_GONE;
    if (nRead < 0)
        return READ_FAILED;
    if (nRead == 0)
        return READ_CLOSED;
    (*lppSession)->cbIoStart = 0;
    (*lppSession)->cbIoEnd = (DWORD)nRead;
    return READ_DATA;
}

// Ends a reply that could not be read; the read set its own error where it
// failed.
static INT FailReply(LPSMTPSESSION lpSession, READ_OUTCOME outcome) {
    if (outcome == READ_SESSION_GONE)
        return SMTP_ERROR;
    StoreShared(lpSession->bBlocking, FALSE);
    StoreShared(lpSession->nStatus, SESSION_STATUS_IDLE);
    if (outcome == READ_CLOSED) {
        MarkStreamLost(lpSession, WL_ERROR_CONNECTION_CLOSED);
        SmtpSetLastError(WL_ERROR_CONNECTION_CLOSED);
    }
    return SMTP_ERROR;
}

// Ends a reply that cannot be read to its end (no code, or more than the
// reader takes): the rest stays unread, so the connection can carry no
// further exchange.
static INT FailUnreadableReply(HCLIENT hClient, LPSMTPSESSION lpSession) {
    StoreShared(lpSession->bBlocking, FALSE);
    StoreShared(lpSession->nStatus, SESSION_STATUS_IDLE);
    MarkStreamLost(lpSession, WL_ERROR_INVALID_SERVER_RESPONSE);
    return FailWithEvent(hClient, lpSession->dwSerial, SMTP_EVENT_COMMAND,
                         WL_ERROR_INVALID_SERVER_RESPONSE);
}

// Raises the command event for a complete reply and gives the caller's
// result: the code when accepted, else -1 with the reply's error.
static INT FinishReply(HCLIENT hClient, LPSMTPSESSION lpSession, INT nCode) {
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
    return FailWithEvent(hClient, lpSession->dwSerial, SMTP_EVENT_COMMAND,
                         dwError);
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
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (!lpSession->bReplyPending)
        return lpSession->nResultCode;
    DWORD dwSerial = lpSession->dwSerial;

    lpSession->bReplyPending = FALSE;
    StoreShared(lpSession->bBlocking, TRUE);
    StoreShared(lpSession->nStatus, SESSION_STATUS_READING);
    // One deadline for the whole reply, however its bytes arrive.
    IODEADLINE deadline;
    StartDeadline(lpSession, IO_LIMIT_REPLY, &deadline);

    // The code and its separator. Bytes come from whole receives kept in
    // the session; what arrives behind this reply stays for the next one.
    char szHead[4];
    for (INT i = 0; i < 4; i++) {
        READ_OUTCOME outcome =
            FillReplyBuffer(hClient, dwSerial, &deadline, &lpSession);
        if (outcome != READ_DATA)
            return FailReply(lpSession, outcome);
        szHead[i] = lpSession->szIoBuffer[lpSession->cbIoStart++];
    }
    if (!IsDigit(szHead[0]) || !IsDigit(szHead[1]) || !IsDigit(szHead[2]))
        return FailUnreadableReply(hClient, lpSession);
    BOOL bMoreLines = szHead[3] == '-';
    INT nCode =
        (szHead[0] - '0') * 100 + (szHead[1] - '0') * 10 + (szHead[2] - '0');
    lpSession->nResultCode = nCode;

    REPLY_TEXT text = {lpSession->szResultString, SESSION_TEXT_SIZE, 1};
    lpSession->awReplyLines[0] = 0;
    lpSession->nReplyLines = 1;
    BOOL bLineStart = FALSE;
    char szDigits[3];
    INT nDigits = 0;
    INT nLines = 1;
    DWORD cbReply = 4;
    for (;;) {
        READ_OUTCOME outcome =
            FillReplyBuffer(hClient, dwSerial, &deadline, &lpSession);
        if (outcome == READ_SESSION_GONE)
            return SMTP_ERROR;
        if (outcome != READ_DATA) {
            text.lpOut =
                lpSession->szResultString + (SESSION_TEXT_SIZE - text.nRoom);
            text.Terminate();
            return FailReply(lpSession, outcome);
        }
        // The text's place is found again: the record stays where it was
        // as long as the session is found.
        text.lpOut =
            lpSession->szResultString + (SESSION_TEXT_SIZE - text.nRoom);
        const char *lpBytes = lpSession->szIoBuffer;
        DWORD i = lpSession->cbIoStart;
        DWORD cbEnd = lpSession->cbIoEnd;
        for (; i < cbEnd; i++) {
            char c = lpBytes[i];
            if (++cbReply > REPLY_BYTES_MAX) {
                text.Terminate();
                lpSession->cbIoStart = i;
                return FailUnreadableReply(hClient, lpSession);
            }
            if (c == '\r')
                continue;
            if (c == '\n') {
                text.Append(' ');
                if (!bMoreLines) {
                    text.Terminate();
                    lpSession->cbIoStart = i + 1;
                    StoreShared(lpSession->bBlocking, FALSE);
                    StoreShared(lpSession->nStatus, SESSION_STATUS_IDLE);
                    return FinishReply(hClient, lpSession, nCode);
                }
                if (++nLines > REPLY_LINES_MAX) {
                    text.Terminate();
                    lpSession->cbIoStart = i + 1;
                    return FailUnreadableReply(hClient, lpSession);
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
                if (lpSession->nReplyLines < SESSION_REPLY_LINES)
                    lpSession->awReplyLines[lpSession->nReplyLines++] =
                        (WORD)(SESSION_TEXT_SIZE - text.nRoom);
            }
            text.Text(c);
        }
        lpSession->cbIoStart = cbEnd;
    }
}

extern "C" INT WINAPI SmtpGetResultStringA(HCLIENT hClient, LPSTR lpszMessage,
                                           INT cbMessage) {
    SessionCall call(hClient);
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
    SessionCall call(hClient);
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
