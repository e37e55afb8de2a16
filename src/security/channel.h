// channel.h - the secure channel as the handle table and the reconnect see
// it: the close notification, and the release of the provider objects.
#ifndef SMTPCLIENT_CHANNEL_H
#define SMTPCLIENT_CHANNEL_H

#include "session/session.h"

// Sends the close notification of an established channel and releases its
// store, context and credentials. FALSE when a step failed (also for a
// session without a context); the callers go on either way.
BOOL ShutdownSecureChannel(HCLIENT hClient);

// Frees the session's provider credentials, if it holds any.
void FreeSessionCredentials(LPSMTPSESSION lpSession);

// Releases every provider object a session still holds (context,
// credentials, certificate store, server certificate), also when its
// channel was never established or its shutdown stopped half-way.
void ReleaseChannelCredentials(LPSMTPSESSION lpSession);

#endif
