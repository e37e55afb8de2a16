// schannel.cpp - the secure channel package of the Linux security module:
// the provider table (InitSecurityInterfaceA), client credentials, the
// client handshake over memory buffers, the stream sizes, record encryption
// and decryption, the close notification and the release of every object.
// TLS itself is OpenSSL 3's; this file frames records and turns OpenSSL's
// results into the provider's statuses and buffers. The server's name is
// checked against its certificate by the SSL policy (chain.cpp), which
// also says whether the target name is an address, never sent as SNI.
//
// Records are framed here, from their 5-byte headers, before OpenSSL sees
// them: OpenSSL only ever gets whole records, each exactly once, through a
// memory BIO, so input the caller offers again after
// SEC_E_INCOMPLETE_MESSAGE is never fed twice, and bytes behind the last
// record a call needed go back to the caller as SECBUFFER_EXTRA.
//
// Protocols: SSL 2.0, SSL 3.0 and PCT 1.0 bits are accepted and never
// enabled; a TLS 1.0 or 1.1 bit enables TLS 1.2 and 1.3, the TLS 1.2 and
// 1.3 bits their own version; no bit at all means TLS 1.2 and 1.3. TLS 1.2
// is limited to AEAD cipher suites, so every record is header, ciphertext
// of the plaintext's length and a fixed trailer.
//
// The server's certificate is not verified here (the caller checks the
// chain itself); the peer's chain is kept by the TLS session.
//
// Client certificates: credentials made with one certificate context that
// has a private key present it, with the intermediates of its chain (built
// from the context's store and the trusted roots), whenever a server asks.
// Credentials without one pause the handshake at the server's request
// with SEC_I_INCOMPLETE_CREDENTIALS; the next step may then come with
// other credentials, whose certificate the paused handshake takes.
#include "security.h"

#include <schannel.h>
#include <sspi.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

// TLS record framing: a 5-byte header of type, version and length. A
// record's body is at most 2^14 plaintext bytes plus 2,048 of expansion
// (RFC 5246 6.2.3; RFC 8446 5.2 allows less), so a longer length is no TLS.
#define RECORD_HEADER_SIZE 5
#define RECORD_MAX_BODY (16384 + 2048)
#define RECORD_MAX_PLAINTEXT 16384
#define RECORD_CHANGE_CIPHER_SPEC 20
#define RECORD_ALERT 21
#define RECORD_HANDSHAKE 22
#define RECORD_APPLICATION_DATA 23

// Tags in dwUpper of the handles, so a credential handle given as a context
// (or the reverse) is refused.
#define HANDLE_TAG_CREDENTIALS 0x43524544u
#define HANDLE_TAG_CONTEXT 0x43545854u

// A context's life: handshake, established, then closed (close alert sent
// or received) or failed (a fatal error; nothing more goes through it).
enum { CONTEXT_HANDSHAKE, CONTEXT_ESTABLISHED, CONTEXT_CLOSED, CONTEXT_FAILED };

struct SSP_CREDENTIALS {
    SSP_CREDENTIALS *lpNext;
    SSL_CTX *lpSslContext; // NULL when no protocol is enabled
    // The client certificate, its key and its intermediates; all NULL when
    // the credentials carry none.
    X509 *lpCertificate;
    EVP_PKEY *lpKey;
    STACK_OF(X509) * lpChain;
};

struct SSP_CONTEXT {
    SSP_CONTEXT *lpNext;
    SSL *lpSsl;
    BIO *lpInput;  // records for OpenSSL, owned by lpSsl
    BIO *lpOutput; // records from OpenSSL, owned by lpSsl
    int nState;
    BOOL bRecordSeen;    // the server's first record has been framed
    BOOL bShutdownAsked; // ApplyControlToken(SCHANNEL_SHUTDOWN) came
    // OpenSSL answered a record of the server on its own (a TLS 1.2 hello
    // request with the no-renegotiation alert, a TLS 1.3 key update that
    // asks for one back): the answer waits in lpOutput, DecryptMessage said
    // SEC_I_RENEGOTIATE, and the next InitializeSecurityContextA hands it
    // out as its token.
    BOOL bAnswerPending;
    ULONG fContextReq; // the flags of the first step
    // The server asked for a client certificate: the handshake is paused
    // in OpenSSL's certificate callback until the caller calls again.
    BOOL bCertificateAsked;
    BOOL bCertificateAnswered; // the callback may now go on without one
    // Bytes of the input offered with SEC_I_INCOMPLETE_CREDENTIALS that
    // OpenSSL already has; the same input comes again and they are skipped.
    ULONG cbAlreadyFed;
    // The certificate and key of credentials renewed after the pause,
    // which the certificate callback hands to OpenSSL; NULL when none.
    X509 *lpRenewedCertificate;
    EVP_PKEY *lpRenewedKey;
};

// The live objects, so a handle is checked before it is used.
static pthread_mutex_t g_HandleLock = PTHREAD_MUTEX_INITIALIZER;
static SSP_CREDENTIALS *g_lpCredentials;
static SSP_CONTEXT *g_lpContexts;

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

static SSP_CREDENTIALS *FindCredentials(PCredHandle phCredential) {
    if (phCredential == NULL || phCredential->dwUpper != HANDLE_TAG_CREDENTIALS)
        return NULL;
    SSP_CREDENTIALS *lpFound = NULL;
    pthread_mutex_lock(&g_HandleLock);
    for (SSP_CREDENTIALS *p = g_lpCredentials; p != NULL; p = p->lpNext) {
        if (reinterpret_cast<ULONG_PTR>(p) == phCredential->dwLower) {
            lpFound = p;
            break;
        }
    }
    pthread_mutex_unlock(&g_HandleLock);
    return lpFound;
}

static SSP_CONTEXT *FindContext(PCtxtHandle phContext) {
    if (phContext == NULL || phContext->dwUpper != HANDLE_TAG_CONTEXT)
        return NULL;
    SSP_CONTEXT *lpFound = NULL;
    pthread_mutex_lock(&g_HandleLock);
    for (SSP_CONTEXT *p = g_lpContexts; p != NULL; p = p->lpNext) {
        if (reinterpret_cast<ULONG_PTR>(p) == phContext->dwLower) {
            lpFound = p;
            break;
        }
    }
    pthread_mutex_unlock(&g_HandleLock);
    return lpFound;
}

static void FreeContext(SSP_CONTEXT *lpContext) {
    SSL_free(lpContext->lpSsl);
    X509_free(lpContext->lpRenewedCertificate);
    EVP_PKEY_free(lpContext->lpRenewedKey);
    free(lpContext);
}

// Unlinks a context from the live list; FALSE when it was not there.
static BOOL UnlinkContext(SSP_CONTEXT *lpContext) {
    BOOL bFound = FALSE;
    pthread_mutex_lock(&g_HandleLock);
    for (SSP_CONTEXT **pp = &g_lpContexts; *pp != NULL; pp = &(*pp)->lpNext) {
        if (*pp == lpContext) {
            *pp = lpContext->lpNext;
            bFound = TRUE;
            break;
        }
    }
    pthread_mutex_unlock(&g_HandleLock);
    return bFound;
}

// ---------------------------------------------------------------------------
// Credentials
// ---------------------------------------------------------------------------

static BOOL IsPackageName(const SEC_CHAR *pszPackage) {
    return pszPackage != NULL && (strcasecmp(pszPackage, UNISP_NAME_A) == 0 ||
                                  strcasecmp(pszPackage, SCHANNEL_NAME_A) == 0);
}

// The TLS versions an enabled-protocol mask allows, as OpenSSL's minimum and
// maximum; FALSE when the mask enables none (see the file header).
static BOOL ProtocolRange(DWORD grbitProtocols, int *lpnMin, int *lpnMax) {
    const DWORD dwOld = SP_PROT_TLS1_CLIENT | SP_PROT_TLS1_1_CLIENT;
    BOOL b12 = FALSE;
    BOOL b13 = FALSE;
    if (grbitProtocols == 0 || (grbitProtocols & dwOld) != 0) {
        b12 = TRUE;
        b13 = TRUE;
    }
    if (grbitProtocols & SP_PROT_TLS1_2_CLIENT)
        b12 = TRUE;
    if (grbitProtocols & SP_PROT_TLS1_3_CLIENT)
        b13 = TRUE;
    if (!b12 && !b13)
        return FALSE;
    *lpnMin = b12 ? TLS1_2_VERSION : TLS1_3_VERSION;
    *lpnMax = b13 ? TLS1_3_VERSION : TLS1_2_VERSION;
    return TRUE;
}

// OpenSSL asks for a client certificate. The first time the handshake is
// paused, so the caller hears SEC_I_INCOMPLETE_CREDENTIALS and may renew its
// credentials; when it calls again the handshake goes on without one.
static int ClientCertificateCallback(SSL *lpSsl, X509 **lplpCert,
                                     EVP_PKEY **lplpKey) {
    SSP_CONTEXT *lpContext =
        static_cast<SSP_CONTEXT *>(SSL_get_app_data(lpSsl));
    if (lpContext == NULL)
        return 0;
    if (lpContext->bCertificateAnswered) {
        // OpenSSL takes over one reference of each.
        if (lpContext->lpRenewedCertificate == NULL ||
            lpContext->lpRenewedKey == NULL)
            return 0;
        X509_up_ref(lpContext->lpRenewedCertificate);
        EVP_PKEY_up_ref(lpContext->lpRenewedKey);
        *lplpCert = lpContext->lpRenewedCertificate;
        *lplpKey = lpContext->lpRenewedKey;
        return 1;
    }
    lpContext->bCertificateAsked = TRUE;
    return -1;
}

static SSL_CTX *CreateSslContext(int nMin, int nMax) {
    SSL_CTX *lpSslContext = SSL_CTX_new(TLS_client_method());
    if (lpSslContext == NULL)
        return NULL;
    // AEAD suites only for TLS 1.2, so record sizes are fixed per suite.
    if (SSL_CTX_set_min_proto_version(lpSslContext, nMin) != 1 ||
        SSL_CTX_set_max_proto_version(lpSslContext, nMax) != 1 ||
        (nMin <= TLS1_2_VERSION &&
         SSL_CTX_set_cipher_list(
             lpSslContext, "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:"
                           "DHE+CHACHA20:RSA+AESGCM:!aNULL:!eNULL") != 1)) {
        SSL_CTX_free(lpSslContext);
        return NULL;
    }
    // The caller verifies the server's chain itself.
    SSL_CTX_set_verify(lpSslContext, SSL_VERIFY_NONE, NULL);
    SSL_CTX_set_client_cert_cb(lpSslContext, ClientCertificateCallback);
    SSL_CTX_set_options(lpSslContext, SSL_OP_NO_RENEGOTIATION |
                                          SSL_OP_NO_COMPRESSION |
                                          SSL_OP_NO_TICKET);
    SSL_CTX_set_mode(lpSslContext, SSL_MODE_ENABLE_PARTIAL_WRITE);
    return lpSslContext;
}

static void FreeCredentials(SSP_CREDENTIALS *lpCredentials) {
    SSL_CTX_free(lpCredentials->lpSslContext);
    X509_free(lpCredentials->lpCertificate);
    EVP_PKEY_free(lpCredentials->lpKey);
    sk_X509_pop_free(lpCredentials->lpChain, X509_free);
    free(lpCredentials);
}

// Takes the client certificate of a context into the credentials: its
// certificate, its key and the intermediates of its chain (the root is
// left out, as a server has its own).
static SECURITY_STATUS TakeClientCertificate(SSP_CREDENTIALS *lpCredentials,
                                             PCCERT_CONTEXT pCertContext) {
    X509 *lpX509 = CertificateX509(pCertContext);
    EVP_PKEY *lpKey = CertificatePrivateKey(pCertContext);
    if (lpX509 == NULL)
        return SEC_E_UNKNOWN_CREDENTIALS;
    if (lpKey == NULL)
        return SEC_E_NO_CREDENTIALS;
    STACK_OF(X509) *lpExtra = StoreCertificates(pCertContext->hCertStore);
    STACK_OF(X509) *lpChain =
        BuildCertificateChain(lpX509, lpExtra, time(NULL), NULL, 0);
    sk_X509_pop_free(lpExtra, X509_free);
    if (lpChain == NULL)
        return SEC_E_INSUFFICIENT_MEMORY;
    X509_free(sk_X509_shift(lpChain)); // the certificate itself
    int nLast = sk_X509_num(lpChain) - 1;
    if (nLast >= 0 && X509_self_signed(sk_X509_value(lpChain, nLast), 0) == 1)
        X509_free(sk_X509_pop(lpChain));
    ERR_clear_error();
    X509_up_ref(lpX509);
    EVP_PKEY_up_ref(lpKey);
    lpCredentials->lpCertificate = lpX509;
    lpCredentials->lpKey = lpKey;
    lpCredentials->lpChain = lpChain;
    return SEC_E_OK;
}

// Sets the credentials' client certificate in their OpenSSL context.
static SECURITY_STATUS UseClientCertificate(SSP_CREDENTIALS *lpCredentials) {
    if (lpCredentials->lpSslContext == NULL ||
        lpCredentials->lpCertificate == NULL)
        return SEC_E_OK;
    int nResult = SSL_CTX_use_cert_and_key(
        lpCredentials->lpSslContext, lpCredentials->lpCertificate,
        lpCredentials->lpKey, lpCredentials->lpChain, 1);
    ERR_clear_error();
    return nResult == 1 ? SEC_E_OK : SEC_E_UNKNOWN_CREDENTIALS;
}

static SECURITY_STATUS SEC_ENTRY AcquireCredentialsHandleA(
    SEC_CHAR *pszPrincipal, SEC_CHAR *pszPackage, ULONG fCredentialUse,
    void *pvLogonId, void *pAuthData, SEC_GET_KEY_FN pGetKeyFn,
    void *pvGetKeyArgument, PCredHandle phCredential, PTimeStamp ptsExpiry) {
    (void)pszPrincipal;
    (void)pvLogonId;
    (void)pGetKeyFn;
    (void)pvGetKeyArgument;
    if (phCredential == NULL)
        return SEC_E_INVALID_HANDLE;
    if (!IsPackageName(pszPackage))
        return SEC_E_SECPKG_NOT_FOUND;
    // Only the client side is offered.
    if (fCredentialUse != SECPKG_CRED_OUTBOUND)
        return SEC_E_UNSUPPORTED_FUNCTION;
    DWORD grbitProtocols = 0;
    PCCERT_CONTEXT pClientCertificate = NULL;
    if (pAuthData != NULL) {
        const SCHANNEL_CRED *lpCred =
            static_cast<const SCHANNEL_CRED *>(pAuthData);
        if (lpCred->dwVersion != SCHANNEL_CRED_VERSION)
            return SEC_E_INTERNAL_ERROR;
        // One client certificate is presented: the first.
        if (lpCred->cCreds != 0) {
            if (lpCred->paCred == NULL || lpCred->paCred[0] == NULL)
                return SEC_E_UNKNOWN_CREDENTIALS;
            pClientCertificate = lpCred->paCred[0];
        }
        grbitProtocols = lpCred->grbitEnabledProtocols;
    }
    SSP_CREDENTIALS *lpCredentials =
        static_cast<SSP_CREDENTIALS *>(calloc(1, sizeof(SSP_CREDENTIALS)));
    if (lpCredentials == NULL)
        return SEC_E_INSUFFICIENT_MEMORY;
    SECURITY_STATUS status = SEC_E_OK;
    if (pClientCertificate != NULL)
        status = TakeClientCertificate(lpCredentials, pClientCertificate);
    int nMin = 0;
    int nMax = 0;
    if (status == SEC_E_OK && ProtocolRange(grbitProtocols, &nMin, &nMax)) {
        lpCredentials->lpSslContext = CreateSslContext(nMin, nMax);
        status = lpCredentials->lpSslContext != NULL
                     ? UseClientCertificate(lpCredentials)
                     : SEC_E_INTERNAL_ERROR;
    }
    if (status != SEC_E_OK) {
        FreeCredentials(lpCredentials);
        return status;
    }
    pthread_mutex_lock(&g_HandleLock);
    lpCredentials->lpNext = g_lpCredentials;
    g_lpCredentials = lpCredentials;
    pthread_mutex_unlock(&g_HandleLock);
    phCredential->dwLower = reinterpret_cast<ULONG_PTR>(lpCredentials);
    phCredential->dwUpper = HANDLE_TAG_CREDENTIALS;
    if (ptsExpiry != NULL) {
        // Never expires: the largest time stamp.
        ptsExpiry->LowPart = 0xFFFFFFFFu;
        ptsExpiry->HighPart = 0x7FFFFFFF;
    }
    return SEC_E_OK;
}

// Frees credentials; a context made from them keeps its own reference to
// the OpenSSL context, so the order of release does not matter.
static SECURITY_STATUS SEC_ENTRY
FreeCredentialsHandle(PCredHandle phCredential) {
    if (phCredential == NULL || phCredential->dwUpper != HANDLE_TAG_CREDENTIALS)
        return SEC_E_INVALID_HANDLE;
    SSP_CREDENTIALS *lpFound = NULL;
    pthread_mutex_lock(&g_HandleLock);
    for (SSP_CREDENTIALS **pp = &g_lpCredentials; *pp != NULL;
         pp = &(*pp)->lpNext) {
        if (reinterpret_cast<ULONG_PTR>(*pp) == phCredential->dwLower) {
            lpFound = *pp;
            *pp = lpFound->lpNext;
            break;
        }
    }
    pthread_mutex_unlock(&g_HandleLock);
    if (lpFound == NULL)
        return SEC_E_INVALID_HANDLE;
    FreeCredentials(lpFound);
    return SEC_E_OK;
}

// ---------------------------------------------------------------------------
// Record framing
// ---------------------------------------------------------------------------

enum { FRAME_WHOLE, FRAME_PARTIAL, FRAME_INVALID };

// Looks at the record at the start of cb bytes: FRAME_WHOLE with its full
// length, FRAME_PARTIAL with the bytes still missing, or FRAME_INVALID for
// bytes that cannot start a TLS record. Every header byte is judged as soon
// as it is there, so a short bad input fails at once.
static int FrameRecord(const BYTE *lpb, ULONG cb, ULONG *lpcbRecord,
                       ULONG *lpcbMissing) {
    if (cb >= 1 && (lpb[0] < RECORD_CHANGE_CIPHER_SPEC ||
                    lpb[0] > RECORD_APPLICATION_DATA))
        return FRAME_INVALID;
    if (cb >= 2 && lpb[1] != 3)
        return FRAME_INVALID;
    if (cb >= 3 && lpb[2] > 4)
        return FRAME_INVALID;
    if (cb < RECORD_HEADER_SIZE) {
        *lpcbMissing = RECORD_HEADER_SIZE - cb;
        return FRAME_PARTIAL;
    }
    ULONG cbBody = (static_cast<ULONG>(lpb[3]) << 8) | lpb[4];
    if (cbBody == 0 || cbBody > RECORD_MAX_BODY)
        return FRAME_INVALID;
    ULONG cbRecord = RECORD_HEADER_SIZE + cbBody;
    if (cb < cbRecord) {
        *lpcbMissing = cbRecord - cb;
        return FRAME_PARTIAL;
    }
    *lpcbRecord = cbRecord;
    return FRAME_WHOLE;
}

// Hands one whole record to OpenSSL.
static BOOL FeedRecord(SSP_CONTEXT *lpContext, const BYTE *lpb, ULONG cb) {
    return BIO_write(lpContext->lpInput, lpb, static_cast<int>(cb)) ==
           static_cast<int>(cb);
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

static PSecBuffer FindBuffer(PSecBufferDesc pDesc, ULONG ulType) {
    if (pDesc == NULL || pDesc->pBuffers == NULL)
        return NULL;
    for (ULONG i = 0; i < pDesc->cBuffers; i++) {
        if ((pDesc->pBuffers[i].BufferType & ~SECBUFFER_ATTRMASK) == ulType)
            return &pDesc->pBuffers[i];
    }
    return NULL;
}

// Moves what OpenSSL wrote into the output token: a buffer of ours with
// ISC_REQ_ALLOCATE_MEMORY (released with FreeContextBuffer), else the
// caller's. An empty output leaves the token empty.
static SECURITY_STATUS TakeOutputToken(SSP_CONTEXT *lpContext,
                                       PSecBufferDesc pOutput,
                                       ULONG fContextReq) {
    char *lpbPending = NULL;
    long cbPending = BIO_get_mem_data(lpContext->lpOutput, &lpbPending);
    PSecBuffer pToken = FindBuffer(pOutput, SECBUFFER_TOKEN);
    if (pToken == NULL) {
        BIO_reset(lpContext->lpOutput);
        return cbPending > 0 ? SEC_E_INVALID_TOKEN : SEC_E_OK;
    }
    if (fContextReq & ISC_REQ_ALLOCATE_MEMORY) {
        pToken->pvBuffer = NULL;
        pToken->cbBuffer = 0;
        if (cbPending > 0) {
            pToken->pvBuffer = malloc(static_cast<size_t>(cbPending));
            if (pToken->pvBuffer == NULL)
                return SEC_E_INSUFFICIENT_MEMORY;
            memcpy(pToken->pvBuffer, lpbPending,
                   static_cast<size_t>(cbPending));
            pToken->cbBuffer = static_cast<ULONG>(cbPending);
        }
    } else {
        if (cbPending > 0 && (pToken->pvBuffer == NULL ||
                              pToken->cbBuffer < static_cast<ULONG>(cbPending)))
            return SEC_E_BUFFER_TOO_SMALL;
        if (cbPending > 0)
            memcpy(pToken->pvBuffer, lpbPending,
                   static_cast<size_t>(cbPending));
        pToken->cbBuffer = static_cast<ULONG>(cbPending);
    }
    BIO_reset(lpContext->lpOutput);
    return SEC_E_OK;
}

// The ISC_RET_* flags granted for the ISC_REQ_* flags asked.
static ULONG GrantedAttributes(ULONG fContextReq) {
    const ULONG fKept = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT |
                        ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                        ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM |
                        ISC_REQ_CONNECTION | ISC_REQ_INTEGRITY |
                        ISC_REQ_MANUAL_CRED_VALIDATION;
    return fContextReq & fKept;
}

// ---------------------------------------------------------------------------
// The handshake
// ---------------------------------------------------------------------------

static SSP_CONTEXT *CreateContext(SSP_CREDENTIALS *lpCredentials,
                                  const SEC_CHAR *pszTargetName,
                                  SECURITY_STATUS *lpStatus) {
    SSP_CONTEXT *lpContext =
        static_cast<SSP_CONTEXT *>(calloc(1, sizeof(SSP_CONTEXT)));
    if (lpContext == NULL) {
        *lpStatus = SEC_E_INSUFFICIENT_MEMORY;
        return NULL;
    }
    *lpStatus = SEC_E_INTERNAL_ERROR;
    lpContext->lpSsl = SSL_new(lpCredentials->lpSslContext);
    lpContext->lpInput = BIO_new(BIO_s_mem());
    lpContext->lpOutput = BIO_new(BIO_s_mem());
    if (lpContext->lpSsl == NULL || lpContext->lpInput == NULL ||
        lpContext->lpOutput == NULL) {
        BIO_free(lpContext->lpInput);
        BIO_free(lpContext->lpOutput);
        SSL_free(lpContext->lpSsl);
        free(lpContext);
        return NULL;
    }
    // An empty memory BIO means "no more yet", not the end of the stream.
    BIO_set_mem_eof_return(lpContext->lpInput, -1);
    BIO_set_mem_eof_return(lpContext->lpOutput, -1);
    SSL_set_bio(lpContext->lpSsl, lpContext->lpInput, lpContext->lpOutput);
    SSL_set_app_data(lpContext->lpSsl, lpContext);
    SSL_set_connect_state(lpContext->lpSsl);
    // The target name goes out as SNI unless it is an address literal,
    // which SNI never carries (RFC 6066 3), or longer than a host name.
    if (pszTargetName != NULL && pszTargetName[0] != '\0' &&
        strlen(pszTargetName) <= HOST_NAME_MAX_TEXT &&
        !IsAddressLiteral(pszTargetName) &&
        SSL_set_tlsext_host_name(lpContext->lpSsl, pszTargetName) != 1) {
        SSL_free(lpContext->lpSsl);
        free(lpContext);
        return NULL;
    }
    lpContext->nState = CONTEXT_HANDSHAKE;
    pthread_mutex_lock(&g_HandleLock);
    lpContext->lpNext = g_lpContexts;
    g_lpContexts = lpContext;
    pthread_mutex_unlock(&g_HandleLock);
    *lpStatus = SEC_E_OK;
    return lpContext;
}

// The status for a handshake that OpenSSL ended with an error.
static SECURITY_STATUS HandshakeFailure(void) {
    unsigned long ulError = ERR_peek_last_error();
    ERR_clear_error();
    if (ERR_GET_LIB(ulError) == ERR_LIB_SSL) {
        switch (ERR_GET_REASON(ulError)) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_NO_SHARED_CIPHER:
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
            return SEC_E_ALGORITHM_MISMATCH;
        default:
            break;
        }
    }
    return SEC_E_ILLEGAL_MESSAGE;
}

// One step of OpenSSL's handshake; SEC_E_OK when it completed,
// SEC_I_CONTINUE_NEEDED when it waits for records, or a failure.
static SECURITY_STATUS StepHandshake(SSP_CONTEXT *lpContext) {
    ERR_clear_error();
    int nResult = SSL_do_handshake(lpContext->lpSsl);
    if (nResult == 1) {
        lpContext->nState = CONTEXT_ESTABLISHED;
        return SEC_E_OK;
    }
    int nError = SSL_get_error(lpContext->lpSsl, nResult);
    if (nError == SSL_ERROR_WANT_READ || nError == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return SEC_I_CONTINUE_NEEDED;
    }
    if (nError == SSL_ERROR_WANT_X509_LOOKUP && lpContext->bCertificateAsked) {
        ERR_clear_error();
        return SEC_I_INCOMPLETE_CREDENTIALS;
    }
    return HandshakeFailure();
}

// Feeds the whole records of the input, one at a time, until the handshake
// completes, pauses for a client certificate or the records run out.
// *lpcbUsed receives the bytes taken. After SEC_I_INCOMPLETE_CREDENTIALS
// the same input comes again: the handshake resumes where it paused and
// the bytes OpenSSL already has are skipped.
static SECURITY_STATUS ContinueHandshake(SSP_CONTEXT *lpContext,
                                         const BYTE *lpb, ULONG cb,
                                         ULONG *lpcbUsed, ULONG *lpcbMissing) {
    *lpcbUsed = 0;
    *lpcbMissing = 0;
    SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
    if (lpContext->bCertificateAsked) {
        if (lpContext->cbAlreadyFed > cb)
            return SEC_E_INVALID_TOKEN;
        *lpcbUsed = lpContext->cbAlreadyFed;
        lpContext->cbAlreadyFed = 0;
        lpContext->bCertificateAsked = FALSE;
        lpContext->bCertificateAnswered = TRUE;
        status = StepHandshake(lpContext);
    }
    while (status == SEC_I_CONTINUE_NEEDED) {
        ULONG cbRecord = 0;
        int nFrame = FrameRecord(lpb + *lpcbUsed, cb - *lpcbUsed, &cbRecord,
                                 lpcbMissing);
        if (nFrame == FRAME_INVALID)
            return SEC_E_ILLEGAL_MESSAGE;
        if (nFrame == FRAME_PARTIAL)
            return *lpcbUsed == 0 ? SEC_E_INCOMPLETE_MESSAGE
                                  : SEC_I_CONTINUE_NEEDED;
        // The server's first answer must be a handshake record (or an
        // alert refusing the handshake): anything else, such as a plain
        // reply that follows the STARTTLS answer, is not TLS.
        BYTE bType = lpb[*lpcbUsed];
        if (!lpContext->bRecordSeen && bType != RECORD_HANDSHAKE &&
            bType != RECORD_ALERT)
            return SEC_E_ILLEGAL_MESSAGE;
        lpContext->bRecordSeen = TRUE;
        if (!FeedRecord(lpContext, lpb + *lpcbUsed, cbRecord))
            return SEC_E_INSUFFICIENT_MEMORY;
        *lpcbUsed += cbRecord;
        status = StepHandshake(lpContext);
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS)
        lpContext->cbAlreadyFed = *lpcbUsed;
    *lpcbMissing = 0;
    return status;
}

// After the pause for a client certificate, the credentials of the next
// step may carry one: the handshake takes it with its chain.
static SECURITY_STATUS TakeRenewedCertificate(SSP_CONTEXT *lpContext,
                                              SSP_CREDENTIALS *lpCredentials) {
    if (lpCredentials == NULL || lpCredentials->lpCertificate == NULL ||
        lpContext->lpRenewedCertificate != NULL)
        return SEC_E_OK;
    if (SSL_use_cert_and_key(lpContext->lpSsl, lpCredentials->lpCertificate,
                             lpCredentials->lpKey, lpCredentials->lpChain,
                             1) != 1) {
        ERR_clear_error();
        return SEC_E_UNKNOWN_CREDENTIALS;
    }
    X509_up_ref(lpCredentials->lpCertificate);
    EVP_PKEY_up_ref(lpCredentials->lpKey);
    lpContext->lpRenewedCertificate = lpCredentials->lpCertificate;
    lpContext->lpRenewedKey = lpCredentials->lpKey;
    return SEC_E_OK;
}

// Makes the close notification after ApplyControlToken(SCHANNEL_SHUTDOWN):
// on an established context, and as the answer to the server's own close
// alert; nothing after a failure or a handshake that never completed.
static SECURITY_STATUS MakeCloseNotify(SSP_CONTEXT *lpContext,
                                       PSecBufferDesc pOutput,
                                       ULONG fContextReq) {
    if ((lpContext->nState == CONTEXT_ESTABLISHED ||
         lpContext->nState == CONTEXT_CLOSED) &&
        !(SSL_get_shutdown(lpContext->lpSsl) & SSL_SENT_SHUTDOWN)) {
        ERR_clear_error();
        SSL_shutdown(lpContext->lpSsl);
        ERR_clear_error();
    }
    if (lpContext->nState != CONTEXT_FAILED)
        lpContext->nState = CONTEXT_CLOSED;
    return TakeOutputToken(lpContext, pOutput, fContextReq);
}

// The step after SEC_I_RENEGOTIATE: the answer OpenSSL made to the server's
// record is the token, the channel stays as it was, and every input byte
// (records that came behind) goes back as extra.
static SECURITY_STATUS GiveAnswer(SSP_CONTEXT *lpContext, PSecBufferDesc pInput,
                                  PSecBufferDesc pOutput, ULONG fContextReq) {
    SECURITY_STATUS status = TakeOutputToken(lpContext, pOutput, fContextReq);
    if (status != SEC_E_OK)
        return status;
    lpContext->bAnswerPending = FALSE;
    PSecBuffer pIn = FindBuffer(pInput, SECBUFFER_TOKEN);
    if (pIn != NULL && pIn + 1 < pInput->pBuffers + pInput->cBuffers) {
        PSecBuffer pAfter = pIn + 1;
        pAfter->BufferType =
            pIn->cbBuffer != 0 ? SECBUFFER_EXTRA : SECBUFFER_EMPTY;
        pAfter->cbBuffer = pIn->cbBuffer;
    }
    return SEC_E_OK;
}

static SECURITY_STATUS SEC_ENTRY InitializeSecurityContextA(
    PCredHandle phCredential, PCtxtHandle phContext, SEC_CHAR *pszTargetName,
    ULONG fContextReq, ULONG Reserved1, ULONG TargetDataRep,
    PSecBufferDesc pInput, ULONG Reserved2, PCtxtHandle phNewContext,
    PSecBufferDesc pOutput, ULONG *pfContextAttr, PTimeStamp ptsExpiry) {
    (void)Reserved1;
    (void)TargetDataRep;
    (void)Reserved2;
    (void)ptsExpiry;
    if (pfContextAttr != NULL)
        *pfContextAttr = 0;
    SSP_CONTEXT *lpContext = NULL;
    if (phContext == NULL) {
        // First step: a new context, and the ClientHello.
        SSP_CREDENTIALS *lpCredentials = FindCredentials(phCredential);
        if (lpCredentials == NULL || phNewContext == NULL)
            return SEC_E_INVALID_HANDLE;
        if (lpCredentials->lpSslContext == NULL)
            return SEC_E_ALGORITHM_MISMATCH;
        SECURITY_STATUS status = SEC_E_OK;
        lpContext = CreateContext(lpCredentials, pszTargetName, &status);
        if (lpContext == NULL)
            return status;
        lpContext->fContextReq = fContextReq;
        phNewContext->dwLower = reinterpret_cast<ULONG_PTR>(lpContext);
        phNewContext->dwUpper = HANDLE_TAG_CONTEXT;
        status = StepHandshake(lpContext);
        if (status == SEC_I_CONTINUE_NEEDED)
            status = TakeOutputToken(lpContext, pOutput, fContextReq);
        else if (status == SEC_E_OK)
            status = SEC_E_INTERNAL_ERROR; // no round trip: cannot be
        if (status == SEC_E_OK) {
            if (pfContextAttr != NULL)
                *pfContextAttr = GrantedAttributes(fContextReq);
            return SEC_I_CONTINUE_NEEDED;
        }
        // A first step that fails leaves no context behind.
        UnlinkContext(lpContext);
        FreeContext(lpContext);
        phNewContext->dwLower = 0;
        phNewContext->dwUpper = 0;
        return status;
    }
    lpContext = FindContext(phContext);
    if (lpContext == NULL)
        return SEC_E_INVALID_HANDLE;
    if (phNewContext != NULL && phNewContext != phContext)
        *phNewContext = *phContext;
    if (pfContextAttr != NULL)
        *pfContextAttr = GrantedAttributes(fContextReq);
    if (lpContext->bShutdownAsked)
        return MakeCloseNotify(lpContext, pOutput, fContextReq);
    if (lpContext->nState == CONTEXT_ESTABLISHED && lpContext->bAnswerPending)
        return GiveAnswer(lpContext, pInput, pOutput, fContextReq);
    if (lpContext->nState != CONTEXT_HANDSHAKE)
        return SEC_E_OUT_OF_SEQUENCE;

    PSecBuffer pIn = FindBuffer(pInput, SECBUFFER_TOKEN);
    if (pIn == NULL || (pIn->pvBuffer == NULL && pIn->cbBuffer != 0))
        return SEC_E_INVALID_TOKEN;
    if (lpContext->bCertificateAsked) {
        SECURITY_STATUS status =
            TakeRenewedCertificate(lpContext, FindCredentials(phCredential));
        if (status != SEC_E_OK)
            return status;
    }
    // The buffer behind the token reports the bytes left over or missing.
    PSecBuffer pAfter = NULL;
    if (pIn + 1 < pInput->pBuffers + pInput->cBuffers)
        pAfter = pIn + 1;
    ULONG cbUsed = 0;
    ULONG cbMissing = 0;
    SECURITY_STATUS status =
        ContinueHandshake(lpContext, static_cast<const BYTE *>(pIn->pvBuffer),
                          pIn->cbBuffer, &cbUsed, &cbMissing);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        if (pAfter != NULL) {
            pAfter->BufferType = SECBUFFER_MISSING;
            pAfter->cbBuffer = cbMissing;
        }
        return status;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS)
        return status;
    // Output is made in success and, as an alert for the server, in failure
    // when the caller asked for extended errors.
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
        SECURITY_STATUS tokenStatus =
            TakeOutputToken(lpContext, pOutput, fContextReq);
        if (tokenStatus != SEC_E_OK)
            return tokenStatus;
    } else {
        lpContext->nState = CONTEXT_FAILED;
        if ((fContextReq & ISC_REQ_EXTENDED_ERROR) &&
            TakeOutputToken(lpContext, pOutput, fContextReq) == SEC_E_OK &&
            pfContextAttr != NULL)
            *pfContextAttr |= ISC_RET_EXTENDED_ERROR;
        return status;
    }
    // Anything OpenSSL was handed and has not read yet goes back as extra,
    // together with the bytes that were never handed over.
    ULONG cbUnread = static_cast<ULONG>(BIO_ctrl_pending(lpContext->lpInput));
    if (status == SEC_E_OK)
        BIO_reset(lpContext->lpInput);
    else
        cbUnread = 0;
    ULONG cbExtra = pIn->cbBuffer - cbUsed + cbUnread;
    if (pAfter != NULL) {
        if (cbExtra != 0) {
            pAfter->BufferType = SECBUFFER_EXTRA;
            pAfter->cbBuffer = cbExtra;
        } else if (pAfter->BufferType == SECBUFFER_EXTRA ||
                   pAfter->BufferType == SECBUFFER_MISSING) {
            pAfter->BufferType = SECBUFFER_EMPTY;
            pAfter->cbBuffer = 0;
        }
    }
    return status;
}

// ---------------------------------------------------------------------------
// The established context
// ---------------------------------------------------------------------------

// Record sizes of the negotiated suite: header (with an explicit nonce in
// TLS 1.2 AES-GCM) and trailer (tag, and in TLS 1.3 the inner content
// type).
static void RecordSizes(SSP_CONTEXT *lpContext, ULONG *lpcbHeader,
                        ULONG *lpcbTrailer) {
    const SSL_CIPHER *lpCipher = SSL_get_current_cipher(lpContext->lpSsl);
    if (SSL_version(lpContext->lpSsl) >= TLS1_3_VERSION) {
        *lpcbHeader = RECORD_HEADER_SIZE;
        *lpcbTrailer = 1 + 16;
    } else if (lpCipher != NULL &&
               SSL_CIPHER_get_cipher_nid(lpCipher) == NID_chacha20_poly1305) {
        *lpcbHeader = RECORD_HEADER_SIZE;
        *lpcbTrailer = 16;
    } else {
        *lpcbHeader = RECORD_HEADER_SIZE + 8;
        *lpcbTrailer = 16;
    }
}

// The algorithm id of the bulk cipher; ChaCha20 has none (0).
static ALG_ID CipherAlgorithm(const SSL_CIPHER *lpCipher) {
    switch (SSL_CIPHER_get_cipher_nid(lpCipher)) {
    case NID_aes_128_gcm:
        return CALG_AES_128;
    case NID_aes_256_gcm:
        return CALG_AES_256;
    default:
        return 0;
    }
}

// The hash: with AEAD suites, the handshake's digest (the PRF's hash).
static ALG_ID HashAlgorithm(const SSL_CIPHER *lpCipher, DWORD *lpdwBits) {
    const EVP_MD *lpDigest = SSL_CIPHER_get_handshake_digest(lpCipher);
    *lpdwBits = lpDigest != NULL ? 8 * EVP_MD_get_size(lpDigest) : 0;
    switch (lpDigest != NULL ? EVP_MD_get_type(lpDigest) : NID_undef) {
    case NID_sha256:
        return CALG_SHA_256;
    case NID_sha384:
        return CALG_SHA_384;
    case NID_sha512:
        return CALG_SHA_512;
    default:
        *lpdwBits = 0;
        return 0;
    }
}

// The key exchange and its strength: the bits of the server's ephemeral
// key, or of its certificate key for RSA key transport.
static ALG_ID ExchangeAlgorithm(SSL *lpSsl, const SSL_CIPHER *lpCipher,
                                DWORD *lpdwBits) {
    *lpdwBits = 0;
    int nKx = SSL_CIPHER_get_kx_nid(lpCipher);
    if (nKx == NID_kx_rsa) {
        X509 *lpCert = SSL_get1_peer_certificate(lpSsl);
        if (lpCert != NULL) {
            EVP_PKEY *lpPublic = X509_get0_pubkey(lpCert);
            if (lpPublic != NULL)
                *lpdwBits = static_cast<DWORD>(EVP_PKEY_get_bits(lpPublic));
            X509_free(lpCert);
        }
        return CALG_RSA_KEYX;
    }
    BOOL bFiniteField = nKx == NID_kx_dhe;
    EVP_PKEY *lpKey = NULL;
    if (SSL_get_peer_tmp_key(lpSsl, &lpKey) == 1 && lpKey != NULL) {
        *lpdwBits = static_cast<DWORD>(EVP_PKEY_get_bits(lpKey));
        bFiniteField = EVP_PKEY_is_a(lpKey, "DH");
        EVP_PKEY_free(lpKey);
    }
    return bFiniteField ? CALG_DH_EPHEM : CALG_ECDH_EPHEM;
}

static void GetConnectionInfo(SSP_CONTEXT *lpContext,
                              SecPkgContext_ConnectionInfo *lpInfo) {
    memset(lpInfo, 0, sizeof(*lpInfo));
    lpInfo->dwProtocol = SSL_version(lpContext->lpSsl) >= TLS1_3_VERSION
                             ? SP_PROT_TLS1_3_CLIENT
                             : SP_PROT_TLS1_2_CLIENT;
    const SSL_CIPHER *lpCipher = SSL_get_current_cipher(lpContext->lpSsl);
    if (lpCipher == NULL)
        return;
    lpInfo->aiCipher = CipherAlgorithm(lpCipher);
    lpInfo->dwCipherStrength =
        static_cast<DWORD>(SSL_CIPHER_get_bits(lpCipher, NULL));
    lpInfo->aiHash = HashAlgorithm(lpCipher, &lpInfo->dwHashStrength);
    lpInfo->aiExch =
        ExchangeAlgorithm(lpContext->lpSsl, lpCipher, &lpInfo->dwExchStrength);
}

// The authorities the server named in its certificate request, in one block
// of ours: the name blobs, then their encodings.
static SECURITY_STATUS GetIssuerList(SSP_CONTEXT *lpContext,
                                     SecPkgContext_IssuerListInfoEx *lpList) {
    lpList->aIssuers = NULL;
    lpList->cIssuers = 0;
    const STACK_OF(X509_NAME) *lpNames =
        SSL_get0_peer_CA_list(lpContext->lpSsl);
    int nNames = lpNames != NULL ? sk_X509_NAME_num(lpNames) : 0;
    if (nNames <= 0)
        return SEC_E_OK;
    size_t cbTotal = static_cast<size_t>(nNames) * sizeof(CERT_NAME_BLOB);
    for (int i = 0; i < nNames; i++) {
        int cb = i2d_X509_NAME(sk_X509_NAME_value(lpNames, i), NULL);
        if (cb <= 0)
            return SEC_E_INTERNAL_ERROR;
        cbTotal += static_cast<size_t>(cb);
    }
    BYTE *pbBlock = static_cast<BYTE *>(malloc(cbTotal));
    if (pbBlock == NULL)
        return SEC_E_INSUFFICIENT_MEMORY;
    CERT_NAME_BLOB *lpBlobs = reinterpret_cast<CERT_NAME_BLOB *>(pbBlock);
    unsigned char *pbNext = pbBlock + nNames * sizeof(CERT_NAME_BLOB);
    for (int i = 0; i < nNames; i++) {
        lpBlobs[i].pbData = pbNext;
        lpBlobs[i].cbData = static_cast<DWORD>(
            i2d_X509_NAME(sk_X509_NAME_value(lpNames, i), &pbNext));
    }
    lpList->aIssuers = lpBlobs;
    lpList->cIssuers = static_cast<DWORD>(nNames);
    return SEC_E_OK;
}

// The server's certificate, in a new memory store that also holds the rest
// of the chain the server sent; the store lives as long as the context.
static SECURITY_STATUS GetRemoteCertificate(SSP_CONTEXT *lpContext,
                                            PCCERT_CONTEXT *lppCert) {
    *lppCert = NULL;
    if (lpContext->nState == CONTEXT_HANDSHAKE)
        return SEC_E_INVALID_HANDLE;
    STACK_OF(X509) *lpChain = SSL_get_peer_cert_chain(lpContext->lpSsl);
    X509 *lpLeaf = SSL_get0_peer_certificate(lpContext->lpSsl);
    if (lpLeaf == NULL)
        return SEC_E_NO_CREDENTIALS;
    HCERTSTORE hStore = CreateMemoryStore();
    if (hStore == NULL)
        return SEC_E_INSUFFICIENT_MEMORY;
    BOOL bDone = AddCertificateToStore(hStore, lpLeaf, lppCert);
    // The client's chain starts with the server's own certificate.
    for (int i = 0; bDone && lpChain != NULL && i < sk_X509_num(lpChain); i++) {
        X509 *lpCert = sk_X509_value(lpChain, i);
        if (X509_cmp(lpCert, lpLeaf) != 0)
            bDone = AddCertificateToStore(hStore, lpCert, NULL);
    }
    if (!bDone) {
        CertFreeCertificateContext(*lppCert);
        *lppCert = NULL;
    }
    CertCloseStore(hStore, 0);
    return bDone ? SEC_E_OK : SEC_E_INSUFFICIENT_MEMORY;
}

static SECURITY_STATUS SEC_ENTRY QueryContextAttributesA(PCtxtHandle phContext,
                                                         ULONG ulAttribute,
                                                         void *pBuffer) {
    SSP_CONTEXT *lpContext = FindContext(phContext);
    if (lpContext == NULL)
        return SEC_E_INVALID_HANDLE;
    if (pBuffer == NULL)
        return SEC_E_INVALID_TOKEN;
    switch (ulAttribute) {
    case SECPKG_ATTR_STREAM_SIZES: {
        if (lpContext->nState != CONTEXT_ESTABLISHED)
            return SEC_E_INVALID_HANDLE;
        SecPkgContext_StreamSizes *lpSizes =
            static_cast<SecPkgContext_StreamSizes *>(pBuffer);
        RecordSizes(lpContext, &lpSizes->cbHeader, &lpSizes->cbTrailer);
        lpSizes->cbMaximumMessage = RECORD_MAX_PLAINTEXT;
        lpSizes->cBuffers = 4;
        lpSizes->cbBlockSize = 1;
        return SEC_E_OK;
    }
    case SECPKG_ATTR_ISSUER_LIST_EX:
        return GetIssuerList(
            lpContext, static_cast<SecPkgContext_IssuerListInfoEx *>(pBuffer));
    case SECPKG_ATTR_REMOTE_CERT_CONTEXT:
        return GetRemoteCertificate(lpContext,
                                    static_cast<PCCERT_CONTEXT *>(pBuffer));
    case SECPKG_ATTR_CONNECTION_INFO:
        if (lpContext->nState != CONTEXT_ESTABLISHED)
            return SEC_E_INVALID_HANDLE;
        GetConnectionInfo(lpContext,
                          static_cast<SecPkgContext_ConnectionInfo *>(pBuffer));
        return SEC_E_OK;
    default:
        return SEC_E_UNSUPPORTED_FUNCTION;
    }
}

// Encrypts the data buffer as one record: header and trailer buffers
// receive the record's bytes around the ciphertext, and the trailer's size
// is set to what the record used.
static SECURITY_STATUS SEC_ENTRY EncryptMessage(PCtxtHandle phContext,
                                                ULONG fQOP,
                                                PSecBufferDesc pMessage,
                                                ULONG MessageSeqNo) {
    (void)fQOP;
    (void)MessageSeqNo;
    SSP_CONTEXT *lpContext = FindContext(phContext);
    if (lpContext == NULL)
        return SEC_E_INVALID_HANDLE;
    if (lpContext->nState != CONTEXT_ESTABLISHED || lpContext->bShutdownAsked)
        return SEC_E_CONTEXT_EXPIRED;
    PSecBuffer pHeader = FindBuffer(pMessage, SECBUFFER_STREAM_HEADER);
    PSecBuffer pData = FindBuffer(pMessage, SECBUFFER_DATA);
    PSecBuffer pTrailer = FindBuffer(pMessage, SECBUFFER_STREAM_TRAILER);
    if (pHeader == NULL || pData == NULL || pTrailer == NULL)
        return SEC_E_INVALID_TOKEN;
    ULONG cbHeader = 0;
    ULONG cbTrailer = 0;
    RecordSizes(lpContext, &cbHeader, &cbTrailer);
    if (pData->cbBuffer == 0 || pData->cbBuffer > RECORD_MAX_PLAINTEXT ||
        pData->pvBuffer == NULL)
        return SEC_E_INVALID_TOKEN;
    if (pHeader->cbBuffer < cbHeader || pTrailer->cbBuffer < cbTrailer ||
        pHeader->pvBuffer == NULL || pTrailer->pvBuffer == NULL)
        return SEC_E_BUFFER_TOO_SMALL;
    BIO_reset(lpContext->lpOutput);
    ERR_clear_error();
    int nWritten = SSL_write(lpContext->lpSsl, pData->pvBuffer,
                             static_cast<int>(pData->cbBuffer));
    char *lpbRecord = NULL;
    long cbRecord = BIO_get_mem_data(lpContext->lpOutput, &lpbRecord);
    if (nWritten != static_cast<int>(pData->cbBuffer) ||
        cbRecord < static_cast<long>(cbHeader + pData->cbBuffer) ||
        cbRecord > static_cast<long>(cbHeader + pData->cbBuffer + cbTrailer)) {
        ERR_clear_error();
        BIO_reset(lpContext->lpOutput);
        return SEC_E_ENCRYPT_FAILURE;
    }
    ULONG cbUsedTrailer =
        static_cast<ULONG>(cbRecord) - cbHeader - pData->cbBuffer;
    memcpy(pHeader->pvBuffer, lpbRecord, cbHeader);
    memcpy(pData->pvBuffer, lpbRecord + cbHeader, pData->cbBuffer);
    memcpy(pTrailer->pvBuffer, lpbRecord + cbHeader + pData->cbBuffer,
           cbUsedTrailer);
    pHeader->cbBuffer = cbHeader;
    pTrailer->cbBuffer = cbUsedTrailer;
    BIO_reset(lpContext->lpOutput);
    return SEC_E_OK;
}

// Sets the message's four buffers after a record was taken: header, data
// (plaintext in place, behind the header), trailer, and extra for bytes
// behind the record.
static void SetDecryptedBuffers(PSecBufferDesc pMessage, BYTE *lpbRecord,
                                ULONG cbRecord, ULONG cbPlain, BYTE *lpbExtra,
                                ULONG cbExtra) {
    PSecBuffer p = pMessage->pBuffers;
    p[0].BufferType = SECBUFFER_STREAM_HEADER;
    p[0].pvBuffer = lpbRecord;
    p[0].cbBuffer = RECORD_HEADER_SIZE;
    p[1].BufferType = SECBUFFER_DATA;
    p[1].pvBuffer = lpbRecord + RECORD_HEADER_SIZE;
    p[1].cbBuffer = cbPlain;
    p[2].BufferType = SECBUFFER_STREAM_TRAILER;
    p[2].pvBuffer = lpbRecord + RECORD_HEADER_SIZE + cbPlain;
    p[2].cbBuffer = cbRecord - RECORD_HEADER_SIZE - cbPlain;
    p[3].BufferType = cbExtra != 0 ? SECBUFFER_EXTRA : SECBUFFER_EMPTY;
    p[3].pvBuffer = cbExtra != 0 ? lpbExtra : NULL;
    p[3].cbBuffer = cbExtra;
}

// Decrypts the first record of the data buffer in place. A record that
// carries no application data (a TLS 1.3 ticket, a key update) gives
// SEC_E_OK with an empty data buffer; the close notification gives
// SEC_I_CONTEXT_EXPIRED.
static SECURITY_STATUS SEC_ENTRY DecryptMessage(PCtxtHandle phContext,
                                                PSecBufferDesc pMessage,
                                                ULONG MessageSeqNo,
                                                ULONG *pfQOP) {
    (void)MessageSeqNo;
    if (pfQOP != NULL)
        *pfQOP = 0;
    SSP_CONTEXT *lpContext = FindContext(phContext);
    if (lpContext == NULL)
        return SEC_E_INVALID_HANDLE;
    if (pMessage == NULL || pMessage->cBuffers < 4 ||
        pMessage->pBuffers == NULL)
        return SEC_E_INVALID_TOKEN;
    PSecBuffer pData = FindBuffer(pMessage, SECBUFFER_DATA);
    if (pData == NULL || (pData->pvBuffer == NULL && pData->cbBuffer != 0))
        return SEC_E_INVALID_TOKEN;
    if (lpContext->nState == CONTEXT_CLOSED)
        return SEC_I_CONTEXT_EXPIRED;
    if (lpContext->nState == CONTEXT_FAILED)
        return SEC_E_CONTEXT_EXPIRED;
    if (lpContext->nState != CONTEXT_ESTABLISHED)
        return SEC_E_OUT_OF_SEQUENCE;
    BYTE *lpb = static_cast<BYTE *>(pData->pvBuffer);
    ULONG cb = pData->cbBuffer;
    ULONG cbRecord = 0;
    ULONG cbMissing = 0;
    int nFrame = FrameRecord(lpb, cb, &cbRecord, &cbMissing);
    if (nFrame == FRAME_INVALID)
        return SEC_E_DECRYPT_FAILURE;
    if (nFrame == FRAME_PARTIAL) {
        // Schannel's form: the first empty buffer names the missing count.
        PSecBuffer pMissing = FindBuffer(pMessage, SECBUFFER_EMPTY);
        if (pMissing != NULL) {
            pMissing->BufferType = SECBUFFER_MISSING;
            pMissing->cbBuffer = cbMissing;
        }
        return SEC_E_INCOMPLETE_MESSAGE;
    }
    if (!FeedRecord(lpContext, lpb, cbRecord))
        return SEC_E_INSUFFICIENT_MEMORY;
    // The plaintext is never longer than the record's body.
    BYTE abPlain[RECORD_MAX_BODY];
    ERR_clear_error();
    int nRead = SSL_read(lpContext->lpSsl, abPlain, sizeof(abPlain));
    int nError =
        nRead > 0 ? SSL_ERROR_NONE : SSL_get_error(lpContext->lpSsl, nRead);
    BIO_reset(lpContext->lpInput);
    ERR_clear_error();
    ULONG cbPlain = nRead > 0 ? static_cast<ULONG>(nRead) : 0;
    if (cbPlain > cbRecord - RECORD_HEADER_SIZE)
        return SEC_E_DECRYPT_FAILURE;
    if (nError == SSL_ERROR_ZERO_RETURN) {
        lpContext->nState = CONTEXT_CLOSED;
        SetDecryptedBuffers(pMessage, lpb, cbRecord, 0, lpb + cbRecord,
                            cb - cbRecord);
        return SEC_I_CONTEXT_EXPIRED;
    }
    if (nError != SSL_ERROR_NONE && nError != SSL_ERROR_WANT_READ &&
        nError != SSL_ERROR_WANT_WRITE) {
        lpContext->nState = CONTEXT_FAILED;
        return SEC_E_DECRYPT_FAILURE;
    }
    // The server's key update asked for one back: OpenSSL would send it in
    // front of the next write, which must make exactly one record. It is
    // made now instead (SSL_key_update puts the connection into the step
    // that writes it, which SSL_do_handshake then runs).
    if (SSL_get_key_update_type(lpContext->lpSsl) != SSL_KEY_UPDATE_NONE &&
        SSL_key_update(lpContext->lpSsl, SSL_KEY_UPDATE_NOT_REQUESTED) == 1)
        SSL_do_handshake(lpContext->lpSsl);
    ERR_clear_error();
    memcpy(lpb + RECORD_HEADER_SIZE, abPlain, cbPlain);
    SetDecryptedBuffers(pMessage, lpb, cbRecord, cbPlain, lpb + cbRecord,
                        cb - cbRecord);
    // What OpenSSL answered on its own goes out through the renegotiation
    // step, as Schannel hands out its post-handshake messages.
    if (BIO_ctrl_pending(lpContext->lpOutput) > 0) {
        lpContext->bAnswerPending = TRUE;
        return SEC_I_RENEGOTIATE;
    }
    return SEC_E_OK;
}

static SECURITY_STATUS SEC_ENTRY ApplyControlToken(PCtxtHandle phContext,
                                                   PSecBufferDesc pInput) {
    SSP_CONTEXT *lpContext = FindContext(phContext);
    if (lpContext == NULL)
        return SEC_E_INVALID_HANDLE;
    PSecBuffer pToken = FindBuffer(pInput, SECBUFFER_TOKEN);
    if (pToken == NULL || pToken->pvBuffer == NULL ||
        pToken->cbBuffer < sizeof(DWORD))
        return SEC_E_INVALID_TOKEN;
    DWORD dwControl = 0;
    memcpy(&dwControl, pToken->pvBuffer, sizeof(dwControl));
    if (dwControl != SCHANNEL_SHUTDOWN)
        return SEC_E_UNSUPPORTED_FUNCTION;
    lpContext->bShutdownAsked = TRUE;
    return SEC_E_OK;
}

static SECURITY_STATUS SEC_ENTRY DeleteSecurityContext(PCtxtHandle phContext) {
    SSP_CONTEXT *lpContext = FindContext(phContext);
    if (lpContext == NULL || !UnlinkContext(lpContext))
        return SEC_E_INVALID_HANDLE;
    FreeContext(lpContext);
    return SEC_E_OK;
}

static SECURITY_STATUS SEC_ENTRY FreeContextBuffer(void *pvContextBuffer) {
    free(pvContextBuffer);
    return SEC_E_OK;
}

// ---------------------------------------------------------------------------
// The provider table
// ---------------------------------------------------------------------------

static SecurityFunctionTableA g_FunctionTable;
static pthread_once_t g_TableOnce = PTHREAD_ONCE_INIT;

static void FillFunctionTable(void) {
    OPENSSL_init_ssl(0, NULL);
    g_FunctionTable.dwVersion = SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION_2;
    g_FunctionTable.AcquireCredentialsHandleA = AcquireCredentialsHandleA;
    g_FunctionTable.FreeCredentialsHandle = FreeCredentialsHandle;
    g_FunctionTable.InitializeSecurityContextA = InitializeSecurityContextA;
    g_FunctionTable.DeleteSecurityContext = DeleteSecurityContext;
    g_FunctionTable.ApplyControlToken = ApplyControlToken;
    g_FunctionTable.QueryContextAttributesA = QueryContextAttributesA;
    g_FunctionTable.FreeContextBuffer = FreeContextBuffer;
    g_FunctionTable.EncryptMessage = EncryptMessage;
    g_FunctionTable.DecryptMessage = DecryptMessage;
}

SECURITY_EXPORT PSecurityFunctionTableA SEC_ENTRY InitSecurityInterfaceA(void) {
    pthread_once(&g_TableOnce, FillFunctionTable);
    return &g_FunctionTable;
}
