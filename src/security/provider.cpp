// provider.cpp - the secure channel before the security provider is bound
// into the library: binding fails, so no session ever becomes secure, and
// the channel's other steps report the same error if reached at all.
#include "security/secure.h"

static BOOL SecurityUnavailable(void) {
    SmtpSetLastError(WL_ERROR_SECURITY_NOT_INITIALIZED);
    return FALSE;
}

BOOL LoadSecurityProvider(void) {
    return SecurityUnavailable();
}

BOOL AcquireClientCredentials(HCLIENT, LPCSTR, LPCSTR) {
    return SecurityUnavailable();
}

BOOL StartSecureHandshake(HCLIENT) {
    return SecurityUnavailable();
}

BOOL ValidateServerCertificate(HCLIENT) {
    return SecurityUnavailable();
}

INT ReadDecrypted(HCLIENT, LPVOID, INT) {
    SecurityUnavailable();
    return -1;
}

INT WriteEncrypted(HCLIENT, LPCVOID, INT) {
    SecurityUnavailable();
    return -1;
}
