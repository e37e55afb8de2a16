// handshake.cpp - the client side of the TLS handshake around the security
// provider: the first step, the loop that reads the server's handshake
// records, hands them to the provider and sends what it produces, the
// renewal of the credentials when the server asks for a client
// certificate, and the check of the server's certificate.
#include "security/provider.h"
#include "security/secure.h"
#include "frame/frame.h"
#include "session/sessionio.h"

#include <memory>
#include <new>
#include <string.h>

// One handshake message of the server, with what is buffered before it,
// fits in this many bytes; a larger one fails the handshake.
#define HANDSHAKE_BUFFER_SIZE 65536

// Sizes the provider reports for a TLS stream stay far below this; a larger
// figure would make each record's buffer unreasonable.
#define STREAM_SIZES_LIMIT (1024 * 1024)

// Usage of a client certificate, for the chain search by issuer.
#define CLIENT_AUTH_USAGE "1.3.6.1.5.5.7.3.2"

// Sends a token the provider produced, whole, and releases it.
static BOOL SendToken(HCLIENT hClient, DWORD dwSerial, SecBuffer *lpToken,
                      const IODEADLINE *lpDeadline) {
    BOOL bSent = TRUE;
    if (lpToken->pvBuffer != nullptr && lpToken->cbBuffer != 0)
        bSent = SendSessionBytes(hClient, dwSerial, lpToken->pvBuffer,
                                 lpToken->cbBuffer, lpDeadline);
    if (lpToken->pvBuffer != nullptr)
        g_Provider.FreeContextBuffer(lpToken->pvBuffer);
    lpToken->pvBuffer = nullptr;
    lpToken->cbBuffer = 0;
    return bSent;
}

static void FreeToken(SecBuffer *lpToken) {
    if (lpToken->pvBuffer != nullptr)
        g_Provider.FreeContextBuffer(lpToken->pvBuffer);
    lpToken->pvBuffer = nullptr;
    lpToken->cbBuffer = 0;
}

// Looks for a client certificate that one of the authorities the server
// named has issued, in the store the caller's credentials opened, and
// acquires new credentials with it. FALSE when there is none (or no store).
static BOOL RenewClientCredentials(HCLIENT hClient) {
    if (!IsSecurityAvailable())
        return FALSE;
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    SecPkgContext_IssuerListInfoEx issuers;
    memset(&issuers, 0, sizeof(issuers));
    lpSession->nSecurityStatus = g_Provider.QueryContextAttributesA(
        &lpSession->hContext, SECPKG_ATTR_ISSUER_LIST_EX, &issuers);
    if (lpSession->nSecurityStatus != SEC_E_OK)
        return FALSE;

    CERT_CHAIN_FIND_BY_ISSUER_PARA para;
    memset(&para, 0, sizeof(para));
    para.cbSize = sizeof(para);
    para.pszUsageIdentifier = CLIENT_AUTH_USAGE;
    para.cIssuer = issuers.cIssuers;
    para.rgIssuer = issuers.aIssuers;

    BOOL bRenewed = FALSE;
    PCCERT_CHAIN_CONTEXT lpChain = nullptr;
    while (!bRenewed && lpSession->hCertStore != nullptr) {
        lpChain = g_Certificates.pfn_CertFindChainInStore(
            lpSession->hCertStore, X509_ASN_ENCODING, 0,
            CERT_CHAIN_FIND_BY_ISSUER, &para, lpChain);
        if (lpChain == nullptr)
            break;
        lpSession->lpClientCert =
            lpChain->rgpChain[0]->rgpElement[0]->pCertContext;
        lpSession->schannelCred.cCreds = 1;
        lpSession->schannelCred.paCred = &lpSession->lpClientCert;
        CredHandle hNew;
        if (AcquireCredentialsFor(lpSession, &hNew)) {
            FreeSessionCredentials(lpSession);
            lpSession->hCredentials = hNew;
            lpSession->bHasCredentials = TRUE;
            bRenewed = TRUE;
        }
    }
    if (lpChain != nullptr)
        g_Certificates.pfn_CertFreeCertificateChain(lpChain);
    lpSession->lpClientCert = nullptr;
    lpSession->schannelCred.cCreds = 0;
    lpSession->schannelCred.paCred = nullptr;
    if (issuers.aIssuers != nullptr)
        g_Provider.FreeContextBuffer(issuers.aIssuers);
    return bRenewed;
}

// The loop of the handshake, within one deadline for the whole exchange. A
// renegotiation starts with the bytes that ReadDecrypted kept, offered
// before anything is read.
static BOOL RunHandshakeLoop(HCLIENT hClient, BOOL bRenegotiate,
                             const IODEADLINE *lpDeadline) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    DWORD dwSerial = lpSession->dwSerial;
    std::unique_ptr<BYTE[]> lpBuffer(new (std::nothrow)
                                         BYTE[HANDSHAKE_BUFFER_SIZE]);
    if (!lpBuffer) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return FALSE;
    }
    DWORD cbBuffered = 0;
    BOOL bRead = TRUE;
    BOOL bEnded = FALSE; // the receive failed or the connection closed
    SECURITY_STATUS nStatus = SEC_I_CONTINUE_NEEDED;
    if (bRenegotiate) {
        cbBuffered = lpSession->cbRecvBuffer;
        memcpy(lpBuffer.get(), lpSession->lpRecvBuffer, cbBuffered);
        lpSession->cbRecvBuffer = 0;
        lpSession->bExtraData = FALSE;
        bRead = FALSE;
    }

    while (nStatus == SEC_I_CONTINUE_NEEDED ||
           nStatus == SEC_E_INCOMPLETE_MESSAGE ||
           nStatus == SEC_I_INCOMPLETE_CREDENTIALS) {
        if (cbBuffered == 0 || nStatus == SEC_E_INCOMPLETE_MESSAGE) {
            if (bRead) {
                INT nRead = 0;
                if (cbBuffered < HANDSHAKE_BUFFER_SIZE)
                    nRead = ReceiveSessionBytes(
                        hClient, dwSerial, lpBuffer.get() + cbBuffered,
                        (INT)(HANDSHAKE_BUFFER_SIZE - cbBuffered), lpDeadline);
                lpSession = FindSessionAgain(hClient, dwSerial);
                if (lpSession == nullptr)
                    return FALSE;
                // A time-out or a cancel keeps its own error; a closed
                // connection or a failed receive fails the handshake.
                if (nRead < 0 &&
                    (lpSession->bTimedOut || IsCancelRequested(lpSession)))
                    return FALSE;
                if (nRead <= 0) {
                    bEnded = TRUE;
                    break;
                }
                cbBuffered += (DWORD)nRead;
            } else {
                bRead = TRUE;
            }
        }

        SecBuffer input[2];
        input[0].cbBuffer = cbBuffered;
        input[0].BufferType = SECBUFFER_TOKEN;
        input[0].pvBuffer = lpBuffer.get();
        input[1].cbBuffer = 0;
        input[1].BufferType = SECBUFFER_EMPTY;
        input[1].pvBuffer = nullptr;
        SecBufferDesc inputDesc = {SECBUFFER_VERSION, 2, input};
        SecBuffer output = {0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outputDesc = {SECBUFFER_VERSION, 1, &output};
        ULONG fAttributes = 0;
        TimeStamp tsExpiry;
        nStatus = g_Provider.InitializeSecurityContextA(
            &lpSession->hCredentials, &lpSession->hContext, nullptr,
            SECURE_CONTEXT_FLAGS, 0, SECURITY_NATIVE_DREP, &inputDesc, 0,
            nullptr, &outputDesc, &fAttributes, &tsExpiry);
        lpSession->nSecurityStatus = nStatus;

        // A failing provider that has an alert for the server sends it too.
        if (nStatus == SEC_E_OK || nStatus == SEC_I_CONTINUE_NEEDED ||
            (FAILED(nStatus) && (fAttributes & ISC_RET_EXTENDED_ERROR))) {
            if (!SendToken(hClient, dwSerial, &output, lpDeadline))
                return FALSE;
            lpSession = FindSessionAgain(hClient, dwSerial);
            if (lpSession == nullptr)
                return FALSE;
        } else {
            FreeToken(&output);
        }

        DWORD cbExtra =
            input[1].BufferType == SECBUFFER_EXTRA ? input[1].cbBuffer : 0;
        if (cbExtra > cbBuffered)
            cbExtra = 0;
        if (nStatus == SEC_E_INCOMPLETE_MESSAGE)
            continue;
        if (nStatus == SEC_E_OK) {
            // Bytes behind the last handshake record belong to the stream.
            memcpy(lpSession->lpRecvBuffer,
                   lpBuffer.get() + cbBuffered - cbExtra, cbExtra);
            lpSession->cbRecvBuffer = cbExtra;
            lpSession->bExtraData = cbExtra > 0;
            break;
        }
        if (FAILED(nStatus))
            break;
        if (nStatus == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The same bytes are offered again, without reading, with the
            // credentials renewed if the store has a suitable certificate.
            RenewClientCredentials(hClient);
            lpSession = FindSessionAgain(hClient, dwSerial);
            if (lpSession == nullptr)
                return FALSE;
            bRead = FALSE;
            nStatus = SEC_I_CONTINUE_NEEDED;
            continue;
        }
        memmove(lpBuffer.get(), lpBuffer.get() + cbBuffered - cbExtra, cbExtra);
        cbBuffered = cbExtra;
    }

    // Only a completed handshake counts: a loop that ended on any other
    // status (a failure, or an unexpected positive one) did not complete.
    if (bEnded || nStatus != SEC_E_OK) {
        SmtpSetLastError(WL_ERROR_SECURITY_CONTEXT);
        return FALSE;
    }
    lpSession->nSecurityStatus = g_Provider.QueryContextAttributesA(
        &lpSession->hContext, SECPKG_ATTR_STREAM_SIZES,
        &lpSession->streamSizes);
    const SecPkgContext_StreamSizes &sizes = lpSession->streamSizes;
    if (lpSession->nSecurityStatus != SEC_E_OK || sizes.cbMaximumMessage == 0 ||
        sizes.cbHeader > STREAM_SIZES_LIMIT ||
        sizes.cbTrailer > STREAM_SIZES_LIMIT ||
        sizes.cbMaximumMessage > STREAM_SIZES_LIMIT) {
        SmtpSetLastError(WL_ERROR_SECURITY_CONTEXT);
        return FALSE;
    }
    return TRUE;
}

BOOL RenegotiateSecureChannel(HCLIENT hClient, const IODEADLINE *lpDeadline) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    IODEADLINE deadline;
    if (lpDeadline == nullptr) {
        StartDeadline(lpSession, IO_LIMIT_REPLY, &deadline);
        lpDeadline = &deadline;
    }
    return RunHandshakeLoop(hClient, TRUE, lpDeadline);
}

BOOL StartSecureHandshake(HCLIENT hClient) {
    if (!IsSecurityAvailable())
        return FALSE;
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    DWORD dwSerial = lpSession->dwSerial;

    IODEADLINE deadline;
    StartDeadline(lpSession, IO_LIMIT_REPLY, &deadline);

    // The server asked an established channel for a new handshake: it goes
    // on in the same context, from the bytes that came with the request.
    if (lpSession->bSecure && lpSession->bHasContext)
        return RunHandshakeLoop(hClient, TRUE, &deadline);
    if (!AllocateStreamBuffers(lpSession))
        return FALSE;

    // A context left by an earlier handshake that failed is not reused.
    if (lpSession->bHasContext) {
        g_Provider.DeleteSecurityContext(&lpSession->hContext);
        lpSession->bHasContext = FALSE;
    }
    lpSession->cbRecvBuffer = 0;
    lpSession->cbPlainBuffer = 0;
    lpSession->bExtraData = FALSE;

    SecBuffer output = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputDesc = {SECBUFFER_VERSION, 1, &output};
    ULONG fAttributes = 0;
    TimeStamp tsExpiry;
    lpSession->nSecurityStatus = g_Provider.InitializeSecurityContextA(
        &lpSession->hCredentials, nullptr, lpSession->szHostName,
        SECURE_CONTEXT_FLAGS, 0, SECURITY_NATIVE_DREP, nullptr, 0,
        &lpSession->hContext, &outputDesc, &fAttributes, &tsExpiry);
    if (lpSession->nSecurityStatus != SEC_I_CONTINUE_NEEDED) {
        FreeToken(&output);
        SmtpSetLastError(WL_ERROR_SECURITY_NOT_INITIALIZED);
        return FALSE;
    }
    lpSession->bHasContext = TRUE;
    if (!SendToken(hClient, dwSerial, &output, &deadline))
        return FALSE;
    return RunHandshakeLoop(hClient, FALSE, &deadline);
}

BOOL ValidateServerCertificate(HCLIENT hClient) {
    if (!IsSecurityAvailable())
        return FALSE;
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    PCCERT_CONTEXT lpCert = nullptr;
    lpSession->nSecurityStatus = g_Provider.QueryContextAttributesA(
        &lpSession->hContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &lpCert);
    if (lpSession->nSecurityStatus != SEC_E_OK || lpCert == nullptr) {
        SmtpSetLastError(WL_ERROR_SECURITY_CERTIFICATE);
        return FALSE;
    }
    if (lpSession->szHostName[0] == '\0') {
        g_Certificates.pfn_CertFreeCertificateContext(lpCert);
        SmtpSetLastError(WL_ERROR_INVALID_HOSTNAME);
        return FALSE;
    }
    if (MultiByteToWideChar(CP_ACP, 0, lpSession->szHostName, -1, nullptr, 0) <=
        0) {
        g_Certificates.pfn_CertFreeCertificateContext(lpCert);
        SmtpSetLastError(WL_ERROR_INVALID_HOSTNAME);
        return FALSE;
    }
    LPWSTR lpszHost = AllocateWideText(lpSession->szHostName);
    if (lpszHost == nullptr) {
        g_Certificates.pfn_CertFreeCertificateContext(lpCert);
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return FALSE;
    }

    // The chain from the default engine at the current time, with the
    // certificates the server sent as further store; no usage is required
    // and no revocation check is asked for.
    CERT_CHAIN_PARA chainPara;
    memset(&chainPara, 0, sizeof(chainPara));
    chainPara.cbSize = sizeof(chainPara);
    PCCERT_CHAIN_CONTEXT lpChain = nullptr;
    BOOL bBuilt = g_Certificates.pfn_CertGetCertificateChain(
        nullptr, lpCert, nullptr, lpCert->hCertStore, &chainPara, 0, nullptr,
        &lpChain);
    g_Certificates.pfn_CertFreeCertificateContext(lpCert);
    if (!bBuilt || lpChain == nullptr) {
        delete[] lpszHost;
        SmtpSetLastError(WL_ERROR_SECURITY_CERTIFICATE);
        return FALSE;
    }

    // The SSL policy for a server of that name, with nothing switched off.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslPara;
    memset(&sslPara, 0, sizeof(sslPara));
    sslPara.cbSize = sizeof(sslPara);
    sslPara.dwAuthType = AUTHTYPE_SERVER;
    sslPara.fdwChecks = 0;
    sslPara.pwszServerName = lpszHost;
    CERT_CHAIN_POLICY_PARA policyPara;
    memset(&policyPara, 0, sizeof(policyPara));
    policyPara.cbSize = sizeof(policyPara);
    policyPara.pvExtraPolicyPara = &sslPara;
    CERT_CHAIN_POLICY_STATUS policyStatus;
    memset(&policyStatus, 0, sizeof(policyStatus));
    policyStatus.cbSize = sizeof(policyStatus);
    BOOL bApplied = g_Certificates.pfn_CertVerifyCertificateChainPolicy(
        CERT_CHAIN_POLICY_SSL, lpChain, &policyPara, &policyStatus);
    // The chain's own verdict counts as well: a certificate library that
    // lets a chain end below any trusted root pass the policy must not make
    // an unknown issuer acceptable.
    DWORD dwChainErrors =
        lpChain->TrustStatus.dwErrorStatus &
        (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT |
         CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_TIME_VALID);
    g_Certificates.pfn_CertFreeCertificateChain(lpChain);
    delete[] lpszHost;
    if (!bApplied || policyStatus.dwError != 0 || dwChainErrors != 0) {
        SmtpSetLastError(WL_ERROR_SECURITY_CERTIFICATE);
        return FALSE;
    }
    lpSession->nSecurityStatus = 0;
    return TRUE;
}
