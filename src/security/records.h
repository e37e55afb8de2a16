// records.h - the socket side of the secure channel.
#ifndef SMTPCLIENT_RECORDS_H
#define SMTPCLIENT_RECORDS_H

#include "session/session.h"

// Waits until the session's socket is readable (or writable) within the
// session's time limit, with bBlocking set meanwhile and bCanceled cleared
// first. FALSE with the last error: the cancel (SMTP_EVENT_CANCEL raised),
// the time-out (bTimedOut set, SMTP_EVENT_TIMEOUT raised), the socket's
// error, or the session gone.
BOOL WaitForSecureSocket(HCLIENT hClient, DWORD dwSerial, BOOL bWrite);

// Sends all of cbBuffer bytes, waiting for room when the socket is full.
// FALSE with the last error set.
BOOL SendSecureBytes(HCLIENT hClient, DWORD dwSerial, const void *lpBuffer,
                     DWORD cbBuffer);

#endif
