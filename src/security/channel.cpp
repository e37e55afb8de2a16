// channel.cpp - the end of a session's secure channel: the close
// notification to the server, and the release of the provider's objects
// (context, credentials, certificate store) that the session holds.
#include "security/channel.h"
#include "security/provider.h"
#include "security/secure.h"
#include "frame/frame.h"
#include "session/sessionio.h"

#include <string.h>

void FreeSessionCredentials(LPSMTPSESSION lpSession) {
    if (!lpSession->bHasCredentials)
        return;
    g_Provider.FreeCredentialsHandle(&lpSession->hCredentials);
    memset(&lpSession->hCredentials, 0, sizeof(lpSession->hCredentials));
    lpSession->bHasCredentials = FALSE;
}

// Deletes the context and frees the credentials, closing the store too;
// the stream buffers go with the channel.
static void ReleaseProviderObjects(LPSMTPSESSION lpSession) {
    FreeStreamBuffers(lpSession);
    if (lpSession->hCertStore != nullptr) {
        g_Certificates.pfn_CertCloseStore(lpSession->hCertStore, 0);
        lpSession->hCertStore = nullptr;
    }
    if (lpSession->bHasContext) {
        g_Provider.DeleteSecurityContext(&lpSession->hContext);
        memset(&lpSession->hContext, 0, sizeof(lpSession->hContext));
        lpSession->bHasContext = FALSE;
    }
    FreeSessionCredentials(lpSession);
}

BOOL ShutdownSecureChannel(HCLIENT hClient) {
    if (!IsSecurityAvailable())
        return FALSE;
    LPSMTPSESSION lpSession = FindSessionOfAnyThread(hClient);
    if (lpSession == nullptr)
        return FALSE;
    if (!lpSession->bHasContext) {
        lpSession->nSecurityStatus = SEC_E_INVALID_HANDLE;
        return FALSE;
    }

    DWORD dwShutdown = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof(dwShutdown), SECBUFFER_TOKEN, &dwShutdown};
    SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
    lpSession->nSecurityStatus =
        g_Provider.ApplyControlToken(&lpSession->hContext, &controlDesc);
    if (FAILED(lpSession->nSecurityStatus))
        return FALSE;

    SecBuffer output = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputDesc = {SECBUFFER_VERSION, 1, &output};
    ULONG fAttributes = 0;
    TimeStamp tsExpiry;
    lpSession->nSecurityStatus = g_Provider.InitializeSecurityContextA(
        &lpSession->hCredentials, &lpSession->hContext, nullptr,
        SECURE_CONTEXT_FLAGS, 0, SECURITY_NATIVE_DREP, nullptr, 0, nullptr,
        &outputDesc, &fAttributes, &tsExpiry);
    if (FAILED(lpSession->nSecurityStatus)) {
        if (output.pvBuffer != nullptr)
            g_Provider.FreeContextBuffer(output.pvBuffer);
        return FALSE;
    }
    // One send that never waits: the channel is being closed, often from the
    // release of the session with the library locked, so a socket without
    // room loses the notice rather than holding everything up (and no
    // event can run in the middle of the release).
    BOOL bSent = TRUE;
    if (output.pvBuffer != nullptr) {
        if (output.cbBuffer != 0)
            bSent = SendWithoutWait(lpSession->hSocket, output.pvBuffer,
                                    (INT)output.cbBuffer);
        g_Provider.FreeContextBuffer(output.pvBuffer);
    }
    if (!bSent)
        return FALSE;
    ReleaseProviderObjects(lpSession);
    return TRUE;
}

void ReleaseChannelCredentials(LPSMTPSESSION lpSession) {
    // Only a bound provider ever gave a session any of these.
    if (lpSession->hCertStore == nullptr && !lpSession->bHasContext &&
        !lpSession->bHasCredentials) {
        FreeStreamBuffers(lpSession);
        return;
    }
    ReleaseProviderObjects(lpSession);
}
