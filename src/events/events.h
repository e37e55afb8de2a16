// events.h - delivery of library events to callbacks and the event window,
// and the switch of a session's socket notifications.
#ifndef SMTPCLIENT_EVENTS_H
#define SMTPCLIENT_EVENTS_H

#include "core.h"

// The message of the socket notifications on a notification window.
#define ASYNC_SOCKET_MESSAGE 0x23FF

// The socket notifications the library asks for: read, write, connect and
// close.
#define ASYNC_SOCKET_EVENTS 0x33

// Delivers one event (one SMTP_EVENT_* bit) with an error or 0; returns the
// event message's result, 0 without one, -1 for a handle that names no
// session of the calling thread.
LRESULT RaiseEvent(HCLIENT hClient, UINT nEventId, DWORD dwError);

// Ends an operation with an error and its event: the handlers see dwError,
// and the caller's last error is dwError whatever they call. The event is
// raised only while the handle still names the session of dwSerial (a
// failed reconnect releases it). Gives SMTP_ERROR.
INT FailWithEvent(HCLIENT hClient, DWORD dwSerial, UINT nEventId,
                  DWORD dwError);

// Switches the session's socket notifications to a window and message, or
// off with window 0 (blocking mode). 0, or -1 with the last error set.
INT SetAsyncWindow(HCLIENT hClient, HWND hWnd, UINT uMsg);

// The session's socket was replaced (a connect moving on to the server's
// next address): the new socket's notifications go to the same window and
// message, which stays subclassed as it was. Nothing in blocking mode.
void ResumeAsyncNotifications(HCLIENT hClient);

#endif
