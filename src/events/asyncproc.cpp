// asyncproc.cpp - the window procedure of the notification windows: it picks
// the socket notifications of the window's sessions out of the message
// stream, holds them back while a session is frozen, turns them into
// library events, completes an asynchronous connect, lets go of the window
// when it is destroyed, and passes every message on to the window's
// previous procedure.
#include "events/events.h"
#include "events/subclass.h"
#include "frame/frame.h"
#include "session/connection.h"

// Socket error numbers up to this one are not errors of the connection.
#define NOTIFICATION_ERROR_FLOOR 10000

// Ends an asynchronous connect once the socket reports the connection: the
// implicit handshake when asked for, the greeting, the negotiation, and
// the connect event with the first error that matters. A failure leaves
// the session for the application to disconnect.
static void CompleteAsyncConnect(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return;
    DWORD dwSerial = lpSession->dwSerial;
    // A connect that finished at once was completed by the connect call
    // itself; its late notification changes nothing.
    // A notification dispatched by a wait of the implicit handshake (the
    // blocking hook runs the window's messages) finds the completion under
    // way.
    if (lpSession->bConnected || lpSession->bCompletingConnect ||
        lpSession->nStatus != SESSION_STATUS_CONNECTING)
        return;

    // A failure leaves the session for the application to disconnect; the
    // event carries the first error that matters.
    DWORD dwError = OpenProtocol(hClient, dwSerial) ? 0 : SmtpGetLastError();
    if (FindSessionAgain(hClient, dwSerial) != nullptr)
        RaiseEvent(hClient, SMTP_EVENT_CONNECT, dwError);
}

// Handles one socket notification of a session of the calling thread.
static void HandleNotification(LPSMTPSESSION lpSession, LPARAM lParam) {
    WORD wEvent = WSAGETSELECTEVENT(lParam);
    if (lpSession->bEventsFrozen) {
        lpSession->dwPendingEvents |= wEvent;
        return;
    }
    HCLIENT hClient = lpSession->hClient;
    DWORD dwError = 0;
    WORD wError = WSAGETSELECTERROR(lParam);
    if (wError > NOTIFICATION_ERROR_FLOOR) {
        dwError = MAKE_ERROR_CODE(wError);
        SmtpSetLastError(dwError);
    }
    switch (wEvent) {
    case FD_READ:
        RaiseEvent(hClient, SMTP_EVENT_READ, dwError);
        break;
    case FD_CLOSE:
        RaiseEvent(hClient, SMTP_EVENT_DISCONNECT, dwError);
        break;
    case FD_CONNECT:
        if (dwError == 0)
            CompleteAsyncConnect(hClient);
        // The server's next address is tried before the caller hears of a
        // failure; the event carries the error of the last one.
        else if (lpSession->bConnected ||
                 lpSession->nStatus != SESSION_STATUS_CONNECTING ||
                 !ConnectNextAddress(hClient, dwError))
            RaiseEvent(hClient, SMTP_EVENT_CONNECT, SmtpGetLastError());
        break;
    default:
        break; // FD_WRITE and the rest make no event
    }
}

LRESULT CALLBACK AsyncWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                                 LPARAM lParam) {
    // The entry may go while the message is handled; its procedure is kept.
    WNDPROC lpfnPrevWndProc = FindPreviousWndProc(hWnd);
    if (lpfnPrevWndProc == nullptr)
        return 0;

    if (uMsg == WM_NCDESTROY) {
        // The window's last message: every session of this thread lets go
        // of it, and the last one gives the window its procedure back. The
        // search ends with an error that is nobody's concern.
        DWORD dwSaved = SmtpGetLastError();
        HCLIENT hClient;
        while ((hClient = FindClientByWindow(hWnd)) != INVALID_CLIENT) {
            SessionCall call(hClient);
            if (!SubclassAsyncWindow(hClient, nullptr))
                break;
        }
        SmtpSetLastError(dwSaved);
    } else if (uMsg >= WM_USER) {
        // A notification is a call on its session: the session is held
        // while the notification is handled.
        HCLIENT hClient = FindClientBySocket((SOCKET)wParam);
        if (hClient != INVALID_CLIENT) {
            SessionCall call(hClient);
            DWORD dwSaved = SmtpGetLastError();
            LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
            if (lpSession == nullptr)
                SmtpSetLastError(dwSaved);
            else if (uMsg == lpSession->uAsyncMsg &&
                     lpSession->hSocket == (SOCKET)wParam)
                HandleNotification(lpSession, lParam);
        }
    }
    return CallWindowProcA(lpfnPrevWndProc, hWnd, uMsg, wParam, lParam);
}
