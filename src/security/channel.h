// channel.h - the secure channel as the handle table sees it at release.
#ifndef SMTPCLIENT_CHANNEL_H
#define SMTPCLIENT_CHANNEL_H

#include "session/session.h"

// Sends the close notification of an established channel and deletes its
// context.
void ShutdownSecureChannel(HCLIENT hClient);

// Frees provider credentials and the client certificate store a session
// acquired, also when its channel was never established.
void ReleaseChannelCredentials(LPSMTPSESSION lpSession);

#endif
