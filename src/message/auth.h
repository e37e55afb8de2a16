// auth.h - the Base64 encoder of the login exchange, and the wipe of memory
// that held a secret.
#ifndef SMTPCLIENT_MESSAGE_AUTH_H
#define SMTPCLIENT_MESSAGE_AUTH_H

#include "core.h"
#include "session/session.h"

#include <stddef.h>

// Encodes cbSource bytes as standard Base64 without line breaks into
// lpszOutput, which holds cchOutput characters with the terminator. The
// length of the text, or 0 with the last error set (an empty source also
// gives 0, with the last error cleared).
INT EncodeBase64(const BYTE *lpSource, INT cbSource, LPSTR lpszOutput,
                 INT cchOutput);

// Wipes and frees the session's copies of its last login.
void FreeLoginCopies(LPSMTPSESSION lpSession);

// Logs the session in again with its last login's mechanism and
// credentials, after a reconnect; TRUE also when it had not logged in.
BOOL LogInAgain(HCLIENT hClient);

#endif
