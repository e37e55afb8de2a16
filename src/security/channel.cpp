// channel.cpp - tearing down a session's secure channel. A channel is never
// established before the secure connect exists, so there is nothing to send
// or free yet.
#include "security/channel.h"

void ShutdownSecureChannel(HCLIENT hClient) {
    (void)hClient;
}

void ReleaseChannelCredentials(LPSMTPSESSION lpSession) {
    (void)lpSession;
}
