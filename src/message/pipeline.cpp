// pipeline.cpp - the envelope of a whole message in one write, for a server
// that announces PIPELINING: RSET, MAIL, every RCPT and DATA go out
// together, then their replies are read in order. Each reply raises its
// command event and counts as it would in lock-step; a refused MAIL or a
// transaction without an accepted recipient sends no message text (a
// go-ahead to DATA then gets the lone end-of-data line, so the server's
// transaction ends cleanly).
#include "message/message.h"
#include "session/connection.h"

#include <string.h>

// Lines of one group: the group is sent and its replies read before the
// next one, so the replies owed never outgrow what the socket holds and a
// server that answers as it reads never stalls the client. At least RSET,
// MAIL, DATA and a dozen recipients fit.
#define PIPELINE_GROUP_SIZE 16384

// Room one more line may take: the longest RCPT parameter with "RCPT ",
// CR LF and the formatter's terminator, so that a recipient is never
// refused for want of room in the group.
#define LINE_ROOM (RECIPIENT_PARAM_SIZE + 8)

// The end of a message that must not be sent: the go-ahead came although
// no recipient (or no sender) was accepted.
static const char kEmptyDataEnd[] = ".\r\n";

BOOL UsePipelining(const SMTPSESSION *lpSession) {
    // An asynchronous session inside an event handler cannot switch to
    // blocking mode for its text, which lock-step finds out before DATA.
    if (lpSession->hAsyncWnd != nullptr && lpSession->bInEventHandler)
        return FALSE;
    return lpSession->bExtended &&
           (lpSession->dwExtendedOptions & SMTP_EXTOPT_PIPELINING) != 0;
}

// Appends one formatted command line to the group (PIPELINE_GROUP_SIZE
// bytes); FALSE (error set) when the command cannot be formatted.
static BOOL AddLine(char *lpGroup, DWORD *lpcbGroup, LPCSTR lpszCommand,
                    LPCSTR lpszParam) {
    INT cbLine = FormatCommandLine(lpszCommand, lpszParam, lpGroup + *lpcbGroup,
                                   PIPELINE_GROUP_SIZE - *lpcbGroup);
    if (cbLine < 0)
        return FALSE;
    *lpcbGroup += (DWORD)cbLine;
    return TRUE;
}

// Reads the next reply of the group. The code or -1, as SmtpGetResultCode.
static INT ReadGroupReply(HCLIENT hClient, DWORD dwSerial) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    lpSession->bReplyPending = TRUE;
    return SmtpGetResultCode(hClient);
}

// How the transaction stands while its replies are read.
struct PIPELINE_STATE {
    BOOL bMailAccepted;
    DWORD dwMailError; // the sender's refusal
    INT nAccepted;
    INT nLastCode;
    BOOL bBroken; // the connection failed: nothing more can be read
};

// Reads the replies of nRecipients RCPT lines.
static void ReadRecipientReplies(HCLIENT hClient, DWORD dwSerial,
                                 INT nRecipients, PIPELINE_STATE *lpState) {
    for (INT i = 0; i < nRecipients && !lpState->bBroken; i++) {
        INT nResult = ReadGroupReply(hClient, dwSerial);
        LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr || IsStreamBroken(lpSession)) {
            lpState->bBroken = TRUE;
            return;
        }
        if (IsPositiveReply(nResult) && lpState->bMailAccepted) {
            lpState->nAccepted++;
            lpSession->nRecipients++;
            lpState->nLastCode = nResult;
        } else {
            // A reply of another class accepts no recipient either.
            RequireReply(nResult, 200, 299);
        }
    }
}

// Ends a DATA whose go-ahead came for a transaction that has nothing to
// send; its reply is read and not used.
static void EndEmptyData(HCLIENT hClient, DWORD dwSerial) {
    if (SendCommandLines(hClient, dwSerial, kEmptyDataEnd,
                         sizeof(kEmptyDataEnd) - 1))
        ReadGroupReply(hClient, dwSerial);
}

// The envelope itself; bInExchange is set while its replies are owed.
static INT RunPipelinedEnvelope(HCLIENT hClient, LPCSTR lpszSender,
                                LPCSTR lpszRecipient, DWORD dwMessageSize) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    // An empty recipient list fails only after the sender was accepted, as
    // in lock-step; such a call takes the lock-step road.
    if (lpszRecipient == nullptr || lpszRecipient[0] == '\0') {
        if (SmtpCreateMessageA(hClient, lpszSender, dwMessageSize, 0) ==
            SMTP_ERROR)
            return SMTP_ERROR;
        return SmtpAddRecipientA(hClient, lpszRecipient);
    }

    char szGroup[PIPELINE_GROUP_SIZE];
    char szParam[RECIPIENT_PARAM_SIZE];
    DWORD cbGroup = 0;
    if (!CheckCommandAllowed(lpSession) ||
        !PrepareSender(lpSession, lpszSender, dwMessageSize, szParam,
                       SENDER_PARAM_SIZE) ||
        !AddLine(szGroup, &cbGroup, "RSET", nullptr) ||
        !AddLine(szGroup, &cbGroup, "MAIL", szParam))
        return SMTP_ERROR;

    PIPELINE_STATE state = {FALSE, 0, 0, 0, FALSE};
    BOOL bFirstGroup = TRUE;
    BOOL bDataSent = FALSE;
    INT nResult = SMTP_ERROR;
    INT nRecipientLines = 0;
    LPCSTR p = lpszRecipient;
    for (;;) {
        // The group: the recipients that fit, and DATA after the last one.
        INT nGroupRecipients = 0;
        BOOL bListEnded = FALSE;
        while (cbGroup + LINE_ROOM <= sizeof(szGroup)) {
            lpSession = FindSessionAgain(hClient, dwSerial);
            if (lpSession == nullptr)
                return SMTP_ERROR;
            p = NextRecipient(lpSession, p, szParam, sizeof(szParam));
            if (p == nullptr) {
                bListEnded = TRUE;
                break;
            }
            // A parameter that cannot form a line is skipped, as SmtpCommand
            // refuses it in lock-step.
            if (AddLine(szGroup, &cbGroup, "RCPT", szParam)) {
                nGroupRecipients++;
                nRecipientLines++;
            }
        }
        bDataSent = bListEnded && nRecipientLines > 0 && dwMessageSize > 0;
        if (bDataSent)
            AddLine(szGroup, &cbGroup, "DATA", nullptr);
        if (cbGroup > 0 &&
            !SendCommandLines(hClient, dwSerial, szGroup, cbGroup))
            return SMTP_ERROR;
        cbGroup = 0;
        // Until the last reply is read, the replies' event handlers find the
        // session busy: a command of theirs would take a reply of the group.
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        lpSession->bInExchange = TRUE;

        if (bFirstGroup) {
            // The reply to RSET does not matter (as in lock-step), unless
            // the connection failed with it.
            ReadGroupReply(hClient, dwSerial);
            lpSession = FindSessionAgain(hClient, dwSerial);
            if (lpSession == nullptr || IsStreamBroken(lpSession))
                return SMTP_ERROR;
            nResult = ReadGroupReply(hClient, dwSerial);
            lpSession = FindSessionAgain(hClient, dwSerial);
            if (lpSession == nullptr || IsStreamBroken(lpSession))
                return SMTP_ERROR;
            if (IsPositiveReply(nResult)) {
                state.bMailAccepted = TRUE;
                MarkSenderAccepted(lpSession);
            } else {
                state.dwMailError = nResult == SMTP_ERROR
                                        ? SmtpGetLastError()
                                        : WL_ERROR_UNEXPECTED_SERVER_RESPONSE;
            }
            bFirstGroup = FALSE;
        }
        ReadRecipientReplies(hClient, dwSerial, nGroupRecipients, &state);
        if (state.bBroken)
            return SMTP_ERROR;
        // A refused sender ends the transaction: later groups are not sent.
        if (bListEnded || !state.bMailAccepted)
            break;
    }

    // The first failure is the one reported; the last RCPT refusal's error
    // may stand as the last error otherwise, as in lock-step.
    DWORD dwError = !state.bMailAccepted   ? state.dwMailError
                    : state.nAccepted == 0 ? WL_ERROR_NO_VALID_RECIPIENTS
                                           : 0;
    if (bDataSent) {
        INT nData = ReadGroupReply(hClient, dwSerial);
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr || IsStreamBroken(lpSession))
            return SMTP_ERROR;
        BOOL bGoAhead = nData == DATA_GO_AHEAD_CODE;
        if (bGoAhead && dwError != 0) {
            EndEmptyData(hClient, dwSerial);
        } else if (bGoAhead) {
            lpSession->bDataMode = TRUE;
            lpSession->nLineState = LINE_START;
            lpSession->cbKeptText = 0;
        } else if (dwError == 0) {
            dwError = WL_ERROR_UNEXPECTED_SERVER_RESPONSE;
        }
    }
    if (dwError != 0) {
        SmtpSetLastError(dwError);
        return SMTP_ERROR;
    }
    return state.nLastCode;
}

INT SendPipelinedEnvelope(HCLIENT hClient, LPCSTR lpszSender,
                          LPCSTR lpszRecipient, DWORD dwMessageSize) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    INT nResult =
        RunPipelinedEnvelope(hClient, lpszSender, lpszRecipient, dwMessageSize);
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession != nullptr)
        lpSession->bInExchange = FALSE;
    return nResult;
}
