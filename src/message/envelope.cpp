// envelope.cpp - the mail transaction's envelope: RSET, then MAIL FROM with the
// SIZE and RET parameters, and one RCPT TO per address of a recipient list
// with the NOTIFY and ORCPT parameters of delivery status notification.
#include "frame/textbuilder.h"
#include "message/message.h"
#include "session/connection.h"

#include <string.h>

// One item of a recipient list is copied here; a longer item is refused.
#define RECIPIENT_ITEM_SIZE 128

BOOL PrepareSender(LPSMTPSESSION lpSession, LPCSTR lpszSender,
                   DWORD dwMessageSize, LPSTR lpszParam, INT cbParam) {
    // The counters belong to the new transaction even when it fails.
    lpSession->nRecipients = 0;
    StoreShared(lpSession->dwBytesTotal, 0);
    StoreShared(lpSession->dwBytesCopied, 0);

    CHAR szAddress[ADDRESS_BUFFER_SIZE];
    INT cchAddress = ParseAddress(lpszSender, szAddress, sizeof(szAddress));
    if (cchAddress < 0)
        return FALSE;
    if (cchAddress > SENDER_ADDRESS_MAX) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TEXTBUILDER param(lpszParam, (size_t)(cbParam > 0 ? cbParam : 0));
    param.Append("FROM:<");
    param.Append(szAddress);
    param.Append(">");
    if (lpSession->bExtended) {
        DWORD dwExtensions = lpSession->dwExtendedOptions;
        DWORD dwDelivery = lpSession->dwDeliveryOptions;
        if ((dwExtensions & SMTP_EXTOPT_SIZE) && dwMessageSize != 0)
            param.AppendFormat(" SIZE=%lu", (unsigned long)dwMessageSize);
        if (dwExtensions & SMTP_EXTOPT_DSN) {
            if (dwDelivery & SMTP_RETURN_MESSAGE)
                param.Append(" RET=FULL");
            else if (dwDelivery & SMTP_RETURN_HEADERS)
                param.Append(" RET=HDRS");
        }
    }
    // A cut line would announce another sender or size than the caller's.
    if (param.Overflowed()) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

void MarkSenderAccepted(LPSMTPSESSION lpSession) {
    lpSession->bMessageCreated = TRUE;
    StoreShared(lpSession->dwStartTime, GetTickCount());
    StoreShared(lpSession->dwEndTime, 0);
}

extern "C" INT WINAPI SmtpCreateMessageA(HCLIENT hClient, LPCSTR lpszSender,
                                         DWORD dwMessageSize, DWORD) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    // A handler run while a call of the thread waits leaves the waiting
    // transaction's counters alone.
    if (IsCallWaiting(lpSession)) {
        SmtpSetLastError(WL_ERROR_OPERATION_IN_PROGRESS);
        return SMTP_ERROR;
    }
    CHAR szParam[SENDER_PARAM_SIZE];
    if (!PrepareSender(lpSession, lpszSender, dwMessageSize, szParam,
                       sizeof(szParam)))
        return SMTP_ERROR;

    // Whatever transaction the server still holds is discarded first; the
    // outcome does not matter, the MAIL command's reply decides (a
    // connection that failed refuses MAIL with its own error).
    SmtpCommandA(hClient, "RSET", nullptr);
    lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;

    // Only a 2xx reply accepts the sender.
    INT nResult =
        RequireReply(SmtpCommandA(hClient, "MAIL", szParam), 200, 299);
    if (IsPositiveReply(nResult)) {
        lpSession = FindSessionByHandle(hClient);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        MarkSenderAccepted(lpSession);
    }
    return nResult;
}

extern "C" INT WINAPI SmtpCreateMessageW(HCLIENT hClient, LPCWSTR lpszSender,
                                         DWORD dwMessageSize,
                                         DWORD dwReserved) {
    SessionCall call(hClient);
    NarrowText sender;
    if (!ConvertToNarrow(lpszSender, sender))
        return SMTP_ERROR;
    return SmtpCreateMessageA(hClient, sender.get(), dwMessageSize, dwReserved);
}

// Copies the next item of a recipient list (up to a comma or semicolon
// outside double quotes) into lpszItem and returns where the text goes on:
// after the separator, or at the end. *lpbFits is FALSE when the item did
// not fit the buffer; the copy is then cut.
static LPCSTR TakeRecipientItem(LPCSTR lpszList, LPSTR lpszItem, INT cbItem,
                                BOOL *lpbFits) {
    BOOL bQuoted = FALSE;
    INT n = 0;
    *lpbFits = TRUE;
    LPCSTR p = lpszList;
    for (; *p != '\0'; p++) {
        if (*p == '"')
            bQuoted = !bQuoted;
        else if (!bQuoted && (*p == ',' || *p == ';'))
            break;
        if (n < cbItem - 1)
            lpszItem[n++] = *p;
        else
            *lpbFits = FALSE;
    }
    lpszItem[n] = '\0';
    return *p != '\0' ? p + 1 : p;
}

// Appends a value as xtext, the form of a delivery status parameter's
// value: "+", "=" and every byte outside "!".."~" as "+" and two upper-case
// hex digits. A "+" of user+tag@example.com sent as it is would start an
// escape, and a server reading the value strictly refuses the recipient.
static void AppendXtext(TEXTBUILDER &text, LPCSTR lpszValue) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    for (const BYTE *p = (const BYTE *)lpszValue; *p != '\0'; p++) {
        if (*p < '!' || *p > '~' || *p == '+' || *p == '=') {
            const char acEscape[3] = {'+', kHexDigits[*p >> 4],
                                      kHexDigits[*p & 0x0F]};
            text.AppendCount(acEscape, sizeof(acEscape));
        } else {
            text.AppendCount((const char *)p, 1);
        }
    }
}

// Builds the RCPT parameter for an address: the forward path and, on a
// session with delivery status notification, the NOTIFY list with the
// original recipient. FALSE when the parameter does not fit.
static BOOL BuildRecipientParam(LPSMTPSESSION lpSession, LPCSTR lpszAddress,
                                LPSTR lpszParam, INT cbParam) {
    TEXTBUILDER param(lpszParam, (size_t)(cbParam > 0 ? cbParam : 0));
    param.Append("TO:<");
    param.Append(lpszAddress);
    param.Append(">");
    if (!lpSession->bExtended ||
        !(lpSession->dwExtendedOptions & SMTP_EXTOPT_DSN))
        return !param.Overflowed();

    static const struct {
        DWORD dwBit;
        LPCSTR lpszWord;
    } kNotifyWords[] = {
        {SMTP_NOTIFY_SUCCESS, "SUCCESS"},
        {SMTP_NOTIFY_FAILURE, "FAILURE"},
        {SMTP_NOTIFY_DELAY, "DELAY"},
    };
    DWORD dwDelivery = lpSession->dwDeliveryOptions;
    if (dwDelivery == SMTP_NOTIFY_NEVER) {
        param.Append(" NOTIFY=NEVER");
    } else {
        // The words in table order, then the original recipient; without
        // a word there is no list.
        BOOL bListed = FALSE;
        for (const auto &word : kNotifyWords) {
            if (dwDelivery & word.dwBit) {
                param.Append(bListed ? "," : " NOTIFY=");
                param.Append(word.lpszWord);
                bListed = TRUE;
            }
        }
        if (bListed) {
            param.Append(" ORCPT=rfc822;");
            AppendXtext(param, lpszAddress);
        }
    }
    return !param.Overflowed();
}

LPCSTR NextRecipient(LPSMTPSESSION lpSession, LPCSTR lpszList, LPSTR lpszParam,
                     INT cbParam) {
    LPCSTR p = lpszList;
    while (*p != '\0') {
        CHAR szItem[RECIPIENT_ITEM_SIZE];
        BOOL bFits;
        p = TakeRecipientItem(p, szItem, sizeof(szItem), &bFits);
        if (!bFits) {
            // Skipped like an address the parser refuses.
            SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
            continue;
        }
        CHAR szAddress[ADDRESS_BUFFER_SIZE];
        if (ParseAddress(szItem, szAddress, sizeof(szAddress)) < 0)
            continue;
        if (!BuildRecipientParam(lpSession, szAddress, lpszParam, cbParam)) {
            // Skipped like an item too long for its buffer.
            SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
            continue;
        }
        return p;
    }
    return nullptr;
}

extern "C" INT WINAPI SmtpAddRecipientA(HCLIENT hClient, LPCSTR lpszAddress) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (lpszAddress == nullptr || lpszAddress[0] == '\0') {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    if (!lpSession->bMessageCreated) {
        SmtpSetLastError(WL_ERROR_NO_RETURN_ADDRESS);
        return SMTP_ERROR;
    }

    INT nAccepted = 0;
    INT nLastCode = 0;
    CHAR szParam[RECIPIENT_PARAM_SIZE];
    LPCSTR p = lpszAddress;
    while ((p = NextRecipient(lpSession, p, szParam, sizeof(szParam))) !=
           nullptr) {
        INT nResult = SmtpCommandA(hClient, "RCPT", szParam);
        lpSession = FindSessionByHandle(hClient);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        if (IsPositiveReply(nResult)) {
            nAccepted++;
            lpSession->nRecipients++;
            nLastCode = nResult;
        } else if (nResult == SMTP_ERROR && IsStreamBroken(lpSession)) {
            // The connection failed (time-out, closed, unreadable reply,
            // cancel): that is the error, and no further RCPT can go out.
            return SMTP_ERROR;
        } else {
            // A reply of another class accepts no recipient either.
            RequireReply(nResult, 200, 299);
        }
    }

    if (nAccepted == 0) {
        SmtpSetLastError(WL_ERROR_NO_VALID_RECIPIENTS);
        return SMTP_ERROR;
    }
    return nLastCode;
}

extern "C" INT WINAPI SmtpAddRecipientW(HCLIENT hClient, LPCWSTR lpszAddress) {
    SessionCall call(hClient);
    NarrowText address;
    if (!ConvertToNarrow(lpszAddress, address))
        return SMTP_ERROR;
    return SmtpAddRecipientA(hClient, address.get());
}
