// events.cpp - library events: registering callbacks, enabling an event
// window, freezing, and delivering one event to the callback of its kind and
// then, synchronously, to the event window.
#include "events/events.h"
#include "events/subclass.h"
#include "frame/frame.h"
#include "net/wrappers.h"

// The socket notifications, re-posted in this order when a freeze ends.
static const DWORD kPendingOrder[] = {FD_ACCEPT, FD_CONNECT, FD_CLOSE,
                                      FD_READ,   FD_WRITE,   FD_OOB};

// The event kinds that concern the socket: they need a notification window.
#define SOCKET_EVENT_KINDS 0x0F

// The slot of an event kind: the number of its lowest bit.
static int EventSlot(UINT nEventId) {
    for (int i = 0; i < SESSION_EVENT_SLOTS; i++)
        if (nEventId & (1u << i))
            return i;
    return -1;
}

LRESULT RaiseEvent(HCLIENT hClient, UINT nEventId, DWORD dwError) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return -1;
    if (lpSession->bEventsFrozen || (nEventId & lpSession->uEventMask) == 0)
        return 0;
    dwError = FullErrorCode(dwError);
    DWORD dwSerial = lpSession->dwSerial;

    SmtpFreezeEvents(hClient, TRUE);
    lpSession->bInEventHandler = TRUE;

    if (dwError != 0)
        SmtpSetLastError(dwError);
    // Whatever the handlers call, the operation that raised the event goes
    // on to report its own error.
    DWORD dwSaved = SmtpGetLastError();
    int nSlot = EventSlot(nEventId);
    if (nSlot >= 0 && lpSession->lpfnEventProc[nSlot] != nullptr)
        lpSession->lpfnEventProc[nSlot](hClient, nEventId, dwError,
                                        lpSession->dwEventParam[nSlot]);

    // The callback may have released the session, connected a new one
    // under the same handle, or changed the event window.
    LRESULT lResult = 0;
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession != nullptr && lpSession->hEventWnd != nullptr) {
        LPARAM lParam =
            (LPARAM)(((dwError & 0xFFFF) << 16) | (nEventId & 0xFFFF));
        lResult = SendMessageA(lpSession->hEventWnd, lpSession->uEventMsg,
                               (WPARAM)hClient, lParam);
    }

    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession != nullptr) {
        lpSession->bInEventHandler = FALSE;
        SmtpFreezeEvents(hClient, FALSE);
    }
    SmtpSetLastError(dwSaved);
    return lResult;
}

INT FailWithEvent(HCLIENT hClient, DWORD dwSerial, UINT nEventId,
                  DWORD dwError) {
    SmtpSetLastError(dwError);
    if (FindSessionAgain(hClient, dwSerial) != nullptr)
        RaiseEvent(hClient, nEventId, dwError);
    SmtpSetLastError(dwError);
    return SMTP_ERROR;
}

extern "C" INT WINAPI SmtpRegisterEvent(HCLIENT hClient, UINT nEventId,
                                        SMTPEVENTPROC lpfnEventProc,
                                        DWORD_PTR dwParam) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if ((nEventId & ((1u << SESSION_EVENT_SLOTS) - 1)) == 0)
        return 0;
    for (int i = 0; i < SESSION_EVENT_SLOTS; i++) {
        if (nEventId & (1u << i)) {
            lpSession->lpfnEventProc[i] = lpfnEventProc;
            lpSession->dwEventParam[i] = dwParam;
        }
    }
    lpSession->uEventMask |= nEventId;
    return 0;
}

extern "C" INT WINAPI SmtpFreezeEvents(HCLIENT hClient, BOOL bFreeze) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (lpSession->hAsyncWnd == nullptr ||
        lpSession->hSocket == INVALID_SOCKET) {
        lpSession->bEventsFrozen = FALSE;
        return 0;
    }
    if (lpSession->bInEventHandler)
        return 0;
    if (lpSession->bEventsFrozen && !bFreeze) {
        for (DWORD dwEvent : kPendingOrder)
            if (lpSession->dwPendingEvents & dwEvent)
                PostMessageA(lpSession->hAsyncWnd, lpSession->uAsyncMsg,
                             (WPARAM)lpSession->hSocket,
                             WSAMAKESELECTREPLY(dwEvent, 0));
        lpSession->dwPendingEvents = 0;
    }
    lpSession->bEventsFrozen = bFreeze ? TRUE : FALSE;
    return 0;
}

INT SetAsyncWindow(HCLIENT hClient, HWND hWnd, UINT uMsg) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (lpSession->bInEventHandler) {
        SmtpSetLastError(WL_ERROR_OPERATION_IN_PROGRESS);
        return SMTP_ERROR;
    }
    HWND hPrevious = lpSession->hAsyncWnd;
    if (!SubclassAsyncWindow(hClient, hWnd))
        return SMTP_ERROR;
    if (hWnd == nullptr) {
        // Blocking mode: no notifications. The socket itself stays (or
        // becomes, when its window went away before the switch)
        // non-blocking: the session's own waits make each operation
        // blocking, with its time limit and cancel.
        if (hPrevious != nullptr)
            SockAsyncSelect(lpSession->hSocket, hPrevious, 0, 0);
        if (lpSession->hSocket != INVALID_SOCKET) {
            u_long ulNonBlocking = 1;
            SockIoctlSocket(lpSession->hSocket, FIONBIO, &ulNonBlocking);
        }
        return 0;
    }
    if (uMsg < WM_USER) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    lpSession->uAsyncMsg = uMsg;
    SockAsyncSelect(lpSession->hSocket, hWnd, uMsg, ASYNC_SOCKET_EVENTS);
    return 0;
}

void ResumeAsyncNotifications(HCLIENT hClient) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession != nullptr && lpSession->hAsyncWnd != nullptr)
        SockAsyncSelect(lpSession->hSocket, lpSession->hAsyncWnd,
                        lpSession->uAsyncMsg, ASYNC_SOCKET_EVENTS);
}

extern "C" INT WINAPI SmtpDisableEvents(HCLIENT hClient) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    for (int i = 0; i < SESSION_EVENT_SLOTS; i++) {
        lpSession->lpfnEventProc[i] = nullptr;
        lpSession->dwEventParam[i] = 0;
    }
    if (lpSession->hAsyncWnd != nullptr)
        SetAsyncWindow(hClient, nullptr, 0);
    lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    lpSession->hEventWnd = nullptr;
    lpSession->uEventMsg = 0;
    lpSession->uEventMask = 0;
    return 0;
}

extern "C" INT WINAPI SmtpEnableEventsEx(HCLIENT hClient, HWND hEventWnd,
                                         UINT uEventMsg, UINT uEventMask) {
    SessionCall call(hClient);
    if (hEventWnd == nullptr)
        return SmtpDisableEvents(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    if (!IsWindow(hEventWnd) || uEventMsg < WM_USER) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
    if (lpSession->hAsyncWnd == nullptr &&
        (uEventMask & SOCKET_EVENT_KINDS) != 0) {
        if (SetAsyncWindow(hClient, hEventWnd, ASYNC_SOCKET_MESSAGE) != 0)
            return SMTP_ERROR;
        lpSession = FindSessionByHandle(hClient);
        if (lpSession == nullptr)
            return SMTP_ERROR;
    }
    lpSession->hEventWnd = hEventWnd;
    lpSession->uEventMsg = uEventMsg;
    lpSession->uEventMask = uEventMask;
    return 0;
}

extern "C" INT WINAPI SmtpEnableEvents(HCLIENT hClient, HWND hEventWnd,
                                       UINT uEventMsg) {
    SessionCall call(hClient);
    return SmtpEnableEventsEx(hClient, hEventWnd, uEventMsg, 0xFFFFFFFFu);
}
