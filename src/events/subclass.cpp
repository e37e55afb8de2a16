// subclass.cpp - the process-wide table of notification windows whose window
// procedure the library replaced. A session enters it when it goes into
// asynchronous mode; until then the table stays empty and a session has no
// window to leave.
#include "events/subclass.h"
#include "frame/frame.h"

BOOL SubclassAsyncWindow(HCLIENT hClient, HWND hWnd) {
    LPSMTPSESSION lpSession = FindSession(hClient, FALSE);
    if (lpSession == nullptr)
        return FALSE;
    if (hWnd == nullptr) {
        lpSession->lpfnPrevWndProc = nullptr;
        return TRUE;
    }
    SmtpSetLastError(WL_ERROR_NOT_IMPLEMENTED);
    return FALSE;
}

void RestoreSubclassedWindows(void) {}
