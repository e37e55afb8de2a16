// negotiate.cpp - introducing the client after the greeting: EHLO (falling
// back to RSET and HELO when the server refuses it) or HELO, the service
// extensions the server announces, and STARTTLS for a session that asked
// for it, which is never left unencrypted.
#include "frame/textbuilder.h"
#include "net/wrappers.h"
#include "security/secure.h"
#include "session/connection.h"

#include <string.h>

// Keywords looked for in the EHLO reply's text, case-sensitively and
// anywhere in it.
static const struct {
    const char *lpszKeyword;
    DWORD dwBit;
} kExtensions[] = {
    {"EXPN", SMTP_EXTOPT_EXPN},
    {"VRFY", SMTP_EXTOPT_VRFY},
    {"DSN", SMTP_EXTOPT_DSN},
    {"SIZE", SMTP_EXTOPT_SIZE},
    {"ETRN", SMTP_EXTOPT_ETRN},
    {"8BITMIME", SMTP_EXTOPT_8BITMIME},
    {"AUTH=LOGIN", SMTP_EXTOPT_AUTHLOGIN},
    {"STARTTLS", SMTP_EXTOPT_STARTTLS},
};

// Keywords beyond the table, looked for as whole words of the reply's text
// (any letter case, as extension keywords are), so that a longer word or a
// parameter does not count.
static const struct {
    const char *lpszKeyword;
    DWORD dwBit;
} kWordExtensions[] = {
    {"PIPELINING", SMTP_EXTOPT_PIPELINING},
};

static BOOL IsWordBoundary(char c) {
    return c == '\0' || c == ' ' || c == '\t';
}

// Whether n characters at p equal lpszWord without regard to ASCII case.
static BOOL EqualsIgnoringCase(const char *p, const char *lpszWord, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char a = p[i], b = lpszWord[i];
        if (a >= 'a' && a <= 'z')
            a = (char)(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = (char)(b - 'a' + 'A');
        if (a != b)
            return FALSE;
    }
    return TRUE;
}

// Whether lpszWord occurs in lpszText as a word of its own.
static BOOL HasWord(const char *lpszText, const char *lpszWord) {
    size_t cchWord = strlen(lpszWord);
    for (const char *p = lpszText; *p != '\0'; p++) {
        if ((p == lpszText || IsWordBoundary(p[-1])) && strlen(p) >= cchWord &&
            EqualsIgnoringCase(p, lpszWord, cchWord) &&
            IsWordBoundary(p[cchWord]))
            return TRUE;
    }
    return FALSE;
}

// Mechanisms read from the words of the AUTH line, beyond LOGIN.
static const struct {
    const char *lpszMechanism;
    DWORD dwBit;
} kAuthMechanisms[] = {
    {"PLAIN", SMTP_EXTOPT_AUTHPLAIN},
    {"XOAUTH2", SMTP_EXTOPT_XOAUTH2},
};

// The mechanism bits of the reply's lines that start with the word AUTH
// ("AUTH PLAIN LOGIN", or the older "AUTH=PLAIN LOGIN"): each following
// word of that line that names a mechanism of the table sets its bit.
static DWORD ScanAuthMechanisms(const SMTPSESSION *lpSession) {
    const char *lpszText = lpSession->szResultString;
    size_t cchText = strlen(lpszText);
    DWORD dwBits = 0;
    for (UINT i = 0; i < lpSession->nReplyLines; i++) {
        size_t nStart = lpSession->awReplyLines[i];
        size_t nEnd = i + 1 < lpSession->nReplyLines
                          ? lpSession->awReplyLines[i + 1]
                          : cchText;
        if (nStart > cchText || nEnd > cchText || nEnd < nStart)
            break;
        const char *p = lpszText + nStart;
        const char *lpEnd = lpszText + nEnd;
        while (p < lpEnd && *p == ' ')
            p++;
        if (lpEnd - p < 5 || !EqualsIgnoringCase(p, "AUTH", 4) ||
            (p[4] != ' ' && p[4] != '='))
            continue;
        for (p += 5; p < lpEnd;) {
            const char *lpWord = p;
            while (p < lpEnd && *p != ' ')
                p++;
            size_t cchWord = (size_t)(p - lpWord);
            for (const auto &m : kAuthMechanisms)
                if (cchWord == strlen(m.lpszMechanism) &&
                    EqualsIgnoringCase(lpWord, m.lpszMechanism, cchWord))
                    dwBits |= m.dwBit;
            while (p < lpEnd && *p == ' ')
                p++;
        }
    }
    return dwBits;
}

static DWORD ScanExtensions(const SMTPSESSION *lpSession) {
    const char *lpszText = lpSession->szResultString;
    DWORD dwBits = ScanAuthMechanisms(lpSession);
    for (const auto &e : kExtensions)
        if (strstr(lpszText, e.lpszKeyword) != nullptr)
            dwBits |= e.dwBit;
    if (strstr(lpszText, "AUTH") != nullptr &&
        strstr(lpszText, "LOGIN") != nullptr)
        dwBits |= SMTP_EXTOPT_AUTHLOGIN;
    for (const auto &e : kWordExtensions)
        if (HasWord(lpszText, e.lpszKeyword))
            dwBits |= e.dwBit;
    return dwBits;
}

// An address literal "[a.b.c.d]" of an IPv4 address in network order.
static void AppendAddressLiteral(TEXTBUILDER *lpName, DWORD dwAddress) {
    struct in_addr in;
    in.s_addr = dwAddress;
    lpName->AppendFormat("[%s]", SockInetNtoa(in));
}

// The address literal of an IPv6 address, "[IPv6:" and its canonical text
// "]" (RFC 5321 4.1.3).
static void AppendIpv6Literal(TEXTBUILDER *lpName, const BYTE *lpAddress) {
    char szText[INET6_TEXT_SIZE];
    SockInet6Ntoa(lpAddress, szText, sizeof(szText));
    lpName->AppendFormat("[IPv6:%s]", szText);
}

// A local name given as an IPv6 address, bare or in brackets: TRUE and the
// address.
static BOOL ReadIpv6Name(const char *lpszName, BYTE *lpAddress) {
    size_t cch = strlen(lpszName);
    if (cch > 2 && lpszName[0] == '[' && lpszName[cch - 1] == ']') {
        char szInner[SESSION_NAME_SIZE];
        TEXTBUILDER inner(szInner, sizeof(szInner));
        inner.AppendCount(lpszName + 1, cch - 2);
        return !inner.Overflowed() && SockInet6Addr(szInner, lpAddress);
    }
    return SockInet6Addr(lpszName, lpAddress);
}

// The name the client introduces itself with: the local name given at
// connect (an address written as a literal), else the reverse name of the
// socket's local IPv4 address, else that address as a literal. An IPv6
// local address is always given as its literal: a reverse name of it is
// not looked up.
static BOOL ChooseIntroductionName(LPSMTPSESSION lpSession,
                                   TEXTBUILDER *lpName) {
    if (lpSession->szLocalName[0] != '\0') {
        u_long ulAddress = SockInetAddr(lpSession->szLocalName);
        BYTE abAddress[INET6_ADDRESS_SIZE];
        if (ulAddress != INADDR_NONE)
            AppendAddressLiteral(lpName, (DWORD)ulAddress);
        else if (ReadIpv6Name(lpSession->szLocalName, abAddress))
            AppendIpv6Literal(lpName, abAddress);
        else
            lpName->Append(lpSession->szLocalName);
        return TRUE;
    }
    // The local address has the family of the server address in use; an
    // IPv4 one is asked for in the sockaddr_in it has always been.
    SOCKETADDRESS local;
    memset(&local, 0, sizeof(local));
    int cbLocal = SockAddressLength(&lpSession->aRemoteAddresses[0]);
    if (SockGetSockName(lpSession->hSocket, &local.sa, &cbLocal) != 0) {
        if (SetLastSocketError() == 0)
            SmtpSetLastError(WL_ERROR_NOT_CONNECTED);
        return FALSE;
    }
    if (local.sa.sa_family == ADDRESS_FAMILY_INET6) {
        AppendIpv6Literal(lpName, local.in6.sin6_addr);
        return TRUE;
    }
    struct hostent *lpHost = SockGetHostByAddr(
        reinterpret_cast<const char *>(&local.in4.sin_addr), 4, AF_INET);
    if (lpHost != nullptr && lpHost->h_name != nullptr &&
        lpHost->h_name[0] != '\0') {
        // The reverse name is cut to a session name's length, as a local
        // name given at connect is.
        size_t cchHost = strlen(lpHost->h_name);
        lpName->AppendCount(lpHost->h_name, cchHost < SESSION_NAME_MAX
                                                ? cchHost
                                                : SESSION_NAME_MAX);
    } else {
        AppendAddressLiteral(lpName, local.in4.sin_addr.s_addr);
    }
    return TRUE;
}

INT NegotiateExtensions(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    if (lpSession->dwOptions & SMTP_OPTION_EXTENDED)
        lpSession->bExtended = TRUE;

    char szName[SESSION_NAME_SIZE];
    TEXTBUILDER name(szName, sizeof(szName));
    if (!ChooseIntroductionName(lpSession, &name))
        return SMTP_ERROR;
    // A cut name would introduce another host than the one meant.
    if (name.Overflowed()) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }

    INT nResult;
    if (!lpSession->bExtended) {
        nResult = RequireReply(SmtpCommandA(hClient, "HELO", szName), 200, 299);
    } else {
        nResult = SmtpCommandA(hClient, "EHLO", szName);
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return SMTP_ERROR;
        // A connection that failed with EHLO (time-out, closed, unreadable
        // reply) carries no HELO either; only a refusal falls back.
        if (nResult == SMTP_ERROR && IsStreamBroken(lpSession))
            return SMTP_ERROR;
        if (nResult < 200 || nResult > 299) {
            lpSession->dwOptions &= ~(DWORD)SMTP_OPTION_EXTENDED;
            lpSession->bExtended = FALSE;
            SmtpCommandA(hClient, "RSET", nullptr);
            nResult =
                RequireReply(SmtpCommandA(hClient, "HELO", szName), 200, 299);
        } else {
            // The eight bits of the table add up over the session's EHLOs;
            // whether commands may be pipelined, and the mechanisms read
            // from the AUTH line, are always the latest server's word (a
            // reconnect may meet another configuration).
            lpSession->dwExtendedOptions &=
                ~(DWORD)(SMTP_EXTOPT_PIPELINING | SMTP_EXTOPT_AUTHPLAIN |
                         SMTP_EXTOPT_XOAUTH2);
            lpSession->dwExtendedOptions |= ScanExtensions(lpSession);
        }
    }

    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwOptions = lpSession->dwOptions;
    if (!(dwOptions & SMTP_OPTION_SECURE) ||
        (dwOptions & SMTP_OPTION_SECURE_NOEXT))
        return nResult;

    // STARTTLS: the session must end up encrypted or fail.
    if (nResult == SMTP_ERROR)
        return SMTP_ERROR;
    if (!lpSession->bExtended ||
        !(lpSession->dwExtendedOptions & SMTP_EXTOPT_STARTTLS)) {
        SmtpSetLastError(WL_ERROR_OPTION_NOT_SUPPORTED);
        return SMTP_ERROR;
    }
    nResult = SmtpCommandA(hClient, "STARTTLS", nullptr);
    if (nResult == SMTP_ERROR)
        return SMTP_ERROR;
    if (nResult < 200 || nResult > 299) {
        SmtpSetLastError(WL_ERROR_UNEXPECTED_SERVER_RESPONSE);
        return SMTP_ERROR;
    }
    // Whatever the server sent in the clear behind its go-ahead is dropped
    // unread: it must never pass for a reply of the secured session.
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DiscardReceivedBytes(lpSession);
    if (!StartSecureHandshake(hClient) || !ValidateServerCertificate(hClient))
        return SMTP_ERROR;
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    lpSession->bSecure = TRUE;

    nResult = SmtpCommandA(hClient, "EHLO", szName);
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    lpSession->dwExtendedOptions = ScanExtensions(lpSession);
    // The secured session must be introduced: only a 2xx reply does.
    return RequireReply(nResult, 200, 299);
}

extern "C" BOOL WINAPI SmtpGetExtendedOptions(HCLIENT hClient,
                                              LPDWORD lpdwOptions) {
    SessionCall call(hClient);
    if (lpdwOptions != nullptr)
        *lpdwOptions = 0;
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    if (!lpSession->bExtended) {
        SmtpSetLastError(WL_ERROR_OPTION_NOT_SUPPORTED);
        return FALSE;
    }
    if (lpdwOptions != nullptr)
        *lpdwOptions = lpSession->dwExtendedOptions;
    return TRUE;
}
