// open.cpp - opening the protocol on a connected socket: the implicit
// handshake and the check of the server's certificate when the session asks
// for them, then the greeting and the negotiation (EHLO or HELO, STARTTLS
// when asked for). The one sequence behind the blocking connect, the
// reconnect of a reset and the completion of an asynchronous connect.
#include "security/secure.h"
#include "session/connection.h"

BOOL OpenProtocol(HCLIENT hClient, DWORD dwSerial) {
    LPSMTPSESSION lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr)
        return FALSE;
    DWORD dwOptions = lpSession->dwOptions;
    if ((dwOptions & SMTP_OPTION_SECURE) &&
        (dwOptions & SMTP_OPTION_SECURE_NOEXT)) {
        // A wait of the handshake runs the window's messages: a connect
        // notification dispatched there finds the opening under way.
        lpSession->bCompletingConnect = TRUE;
        BOOL bSecured =
            StartSecureHandshake(hClient) && ValidateServerCertificate(hClient);
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr)
            return FALSE;
        lpSession->bCompletingConnect = FALSE;
        if (!bSecured)
            return FALSE;
        lpSession->bSecure = TRUE;
    }
    // An asynchronous connect counts as made once its security stands; the
    // blocking connect marked it when the socket connected.
    if (!lpSession->bConnected) {
        lpSession->bConnected = TRUE;
        KeepConnectedAddress(lpSession);
        StoreShared(lpSession->nStatus, SESSION_STATUS_IDLE);
    }

    // A greeting that never came, or that refused service, leaves nothing to
    // negotiate with. The reply reader's events may release the session.
    if (RequireReply(SmtpGetResultCode(hClient), GREETING_CODE,
                     GREETING_CODE) == SMTP_ERROR ||
        FindSessionAgain(hClient, dwSerial) == nullptr)
        return FALSE;
    return NegotiateExtensions(hClient) != SMTP_ERROR;
}
