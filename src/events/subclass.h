// subclass.h - the process-wide table of notification windows whose window
// procedure the library replaced, and the procedure it put in their place.
#ifndef SMTPCLIENT_SUBCLASS_H
#define SMTPCLIENT_SUBCLASS_H

#include "core.h"

// Attaches a session to a notification window, or detaches it with a null
// window; the window gets its own procedure back when its last session
// leaves. Returns TRUE, or FALSE with the last error set.
BOOL SubclassAsyncWindow(HCLIENT hClient, HWND hWnd);

// Gives every subclassed window its previous procedure back and empties the
// table (the final uninitialisation).
void RestoreSubclassedWindows(void);

// The procedure a subclassed window had before the library replaced it;
// null when the window has no entry in the table.
WNDPROC FindPreviousWndProc(HWND hWnd);

// The table's slot count and the number of sessions using the entry of
// hWnd (0 when it has none), for diagnostics.
void GetSubclassTableState(HWND hWnd, UINT *lpnSlots, LONG *lpnRefCount);

// The window procedure of every notification window: turns the session's
// socket notifications into events and passes every message on to the
// window's previous procedure.
LRESULT CALLBACK AsyncWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam,
                                 LPARAM lParam);

#endif
