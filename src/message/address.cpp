// address.cpp - the address parser: one pass over an address as a user
// writes it, keeping the token that is the mailbox and dropping display
// names, comments and the text before a domain literal.
#include "message/message.h"

#include <string.h>

// The white space of the C locale; bytes of 128 and above never count.
static BOOL IsAddressSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
}

// Whether the address collected is one a server can be given: not empty,
// no blank, no "." right after the at sign and no second at sign.
static BOOL IsUsableAddress(LPCSTR lpszAddress) {
    if (lpszAddress[0] == '\0' || strchr(lpszAddress, ' ') != nullptr)
        return FALSE;
    LPCSTR lpszAt = strchr(lpszAddress, '@');
    if (lpszAt == nullptr)
        return TRUE;
    return lpszAt[1] != '.' && strchr(lpszAt + 1, '@') == nullptr;
}

INT ParseAddress(LPCSTR lpszText, LPSTR lpszAddress, INT cbAddress) {
    if (lpszText == nullptr || lpszAddress == nullptr || cbAddress < 2) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return -1;
    }
    // The collected token may never fill the buffer: the terminator needs
    // the last byte, and a token that reaches the limit is refused.
    const INT nLimit = cbAddress - 1;
    BOOL bQuoted = FALSE;  // inside double quotes
    BOOL bAddress = FALSE; // the token is an address: "<", "[", "@" or "!"
    BOOL bEnded = FALSE;   // the token ends before the next character
    BOOL bComment = FALSE; // inside parentheses
    BOOL bLiteral = FALSE; // inside a domain literal in square brackets
    INT n = 0;

    for (LPCSTR p = lpszText;; p++) {
        if (bEnded) {
            lpszAddress[n] = '\0';
            if (bAddress && strchr(lpszAddress, ' ') == nullptr)
                break;
            n = 0;
            bEnded = FALSE;
            bAddress = FALSE;
        }
        char c = *p;
        if (c == '\0')
            break;

        BOOL bSpecial = FALSE;
        if (!bAddress && c == '"') {
            // Quotes are seen only until the token has become an address;
            // the quote itself is kept like any other character.
            if (bQuoted)
                bEnded = TRUE;
            bQuoted = !bQuoted;
        } else if (!bQuoted) {
            bSpecial = TRUE;
            switch (c) {
            case '<':
                n = 0;
                bAddress = TRUE;
                break;
            case '>':
                bEnded = TRUE;
                break;
            case '[':
                bAddress = TRUE;
                bLiteral = TRUE;
                n = 0;
                lpszAddress[n++] = '[';
                break;
            case ']':
                bEnded = TRUE;
                bLiteral = FALSE;
                lpszAddress[n++] = ']';
                break;
            case '(':
                bComment = TRUE;
                break;
            case ')':
                bComment = FALSE;
                break;
            default:
                bSpecial = FALSE;
                break;
            }
        }

        if (!bSpecial && !bComment) {
            if (IsAddressSpace(c)) {
                if (bLiteral) {
                    // dropped
                } else if (bQuoted) {
                    lpszAddress[n++] = ' ';
                } else {
                    bEnded = TRUE;
                }
            } else {
                if (c == '@' || c == '!')
                    bAddress = TRUE;
                lpszAddress[n++] = c;
            }
        }
        if (n == nLimit)
            break;
    }

    if (n == nLimit) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return -1;
    }
    lpszAddress[n] = '\0';
    if (!IsUsableAddress(lpszAddress)) {
        SmtpSetLastError(WL_ERROR_INVALID_RECIPIENT);
        return -1;
    }
    return n;
}
