// subclass.h - the process-wide table of notification windows whose window
// procedure the library replaced.
#ifndef SMTPCLIENT_SUBCLASS_H
#define SMTPCLIENT_SUBCLASS_H

#include "core.h"

// Attaches a session to a notification window, or detaches it with a null
// window; the window gets its own procedure back when its last session
// leaves. Returns TRUE on success.
BOOL SubclassAsyncWindow(HCLIENT hClient, HWND hWnd);

// Gives every subclassed window its previous procedure back and empties the
// table (the final uninitialisation).
void RestoreSubclassedWindows(void);

#endif
