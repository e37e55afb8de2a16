// chain.cpp - certificate chains of the Linux security module: building a
// chain to a trusted root (CertGetCertificateChain), releasing it
// (CertFreeCertificateChain) and checking it against the base and SSL
// policies (CertVerifyCertificateChainPolicy), and host names: the
// check of the server's name against the certificate and what counts as an
// address literal, which the handshake also uses to decide on SNI.
//
// Trust is OpenSSL's: the roots of its default paths, read anew for every
// chain, so SSL_CERT_FILE and SSL_CERT_DIR count at each call. The chain is
// always built as far as it goes; every problem OpenSSL finds becomes a
// CERT_TRUST_* error bit on the element it concerns and in the summaries,
// and the policy check turns the first of them, in a fixed order, into
// the policy's error. No revocation is checked.
#include "security.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <limits.h>
#include <sys/stat.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

// OpenSSL builds chains of at most 100 certificates (its default depth);
// errors are recorded for that many elements.
#define CHAIN_MAX_ELEMENTS 101

#define CHAIN_MAGIC 0x4348414eu

// A chain context and everything its pointers reach; the context comes
// first, so a PCCERT_CHAIN_CONTEXT is the address of its object.
struct CHAIN_OBJECT {
    CERT_CHAIN_CONTEXT context;
    DWORD dwMagic;
    CERT_SIMPLE_CHAIN simple;
    PCERT_SIMPLE_CHAIN apChains[1];
    PCERT_CHAIN_ELEMENT *apElements;
    CERT_CHAIN_ELEMENT *aElements;
};

// ---------------------------------------------------------------------------
// Usage
// ---------------------------------------------------------------------------

BOOL IsValidForUsage(X509 *lpX509, const char *pszUsageOid) {
    int nCritical = 0;
    EXTENDED_KEY_USAGE *lpUsage = static_cast<EXTENDED_KEY_USAGE *>(
        X509_get_ext_d2i(lpX509, NID_ext_key_usage, &nCritical, NULL));
    if (lpUsage == NULL)
        return nCritical == -1; // absent: any use; malformed: none
    BOOL bValid = pszUsageOid == NULL;
    for (int i = 0; !bValid && i < sk_ASN1_OBJECT_num(lpUsage); i++) {
        const ASN1_OBJECT *lpObject = sk_ASN1_OBJECT_value(lpUsage, i);
        char szOid[128]; // OIDs of key usages are a few arcs long
        bValid = OBJ_obj2nid(lpObject) == NID_anyExtendedKeyUsage ||
                 (OBJ_obj2txt(szOid, sizeof(szOid), lpObject, 1) > 0 &&
                  strcmp(szOid, pszUsageOid) == 0);
    }
    EXTENDED_KEY_USAGE_free(lpUsage);
    return bValid;
}

// ---------------------------------------------------------------------------
// Building
// ---------------------------------------------------------------------------

// The CERT_TRUST_* error bit of an OpenSSL verification error.
static DWORD TrustError(int nError) {
    switch (nError) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_NON_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_INVALID_PURPOSE:
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
        return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
        return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    default:
        return CERT_TRUST_INVALID_EXTENSION;
    }
}

struct CHAIN_ERRORS {
    DWORD adwErrors[CHAIN_MAX_ELEMENTS];
};

static int g_nErrorsIndex = -1;
static pthread_once_t g_ErrorsOnce = PTHREAD_ONCE_INIT;

static void CreateErrorsIndex(void) {
    g_nErrorsIndex = X509_STORE_CTX_get_ex_new_index(0, NULL, NULL, NULL, NULL);
}

// Records each problem on its element and lets OpenSSL go on, so the chain
// is built as far as it goes.
static int RecordProblem(int nOk, X509_STORE_CTX *lpContext) {
    if (nOk)
        return 1;
    CHAIN_ERRORS *lpErrors = static_cast<CHAIN_ERRORS *>(
        X509_STORE_CTX_get_ex_data(lpContext, g_nErrorsIndex));
    int nDepth = X509_STORE_CTX_get_error_depth(lpContext);
    if (lpErrors != NULL && nDepth >= 0 && nDepth < CHAIN_MAX_ELEMENTS)
        lpErrors->adwErrors[nDepth] |=
            TrustError(X509_STORE_CTX_get_error(lpContext));
    return 1;
}

static BOOL IsTimeValid(X509 *lpX509, time_t tmAt) {
    time_t tm = tmAt;
    return X509_cmp_time(X509_get0_notBefore(lpX509), &tm) < 0 &&
           X509_cmp_time(X509_get0_notAfter(lpX509), &tm) > 0;
}

// The trusted roots, read once and kept while the places OpenSSL reads
// them from (the default file and folder, or those SSL_CERT_FILE and
// SSL_CERT_DIR name) are unchanged: reading a system bundle costs tens of
// milliseconds, which every secure connect would otherwise pay again.
static pthread_mutex_t g_TrustLock = PTHREAD_MUTEX_INITIALIZER;
static X509_STORE *g_lpTrust;
// Two paths and their file status, as text.
static char g_szTrustKey[2 * PATH_MAX + 128];

static void AppendPathStatus(char *szKey, size_t cbKey, const char *pszPath) {
    struct stat st;
    memset(&st, 0, sizeof(st));
    if (stat(pszPath, &st) != 0)
        memset(&st, 0, sizeof(st));
    size_t cch = strlen(szKey);
    snprintf(szKey + cch, cbKey - cch, "%s|%lld|%lld|%lld|%lld;", pszPath,
             (long long)st.st_ino, (long long)st.st_size,
             (long long)st.st_mtim.tv_sec, (long long)st.st_mtim.tv_nsec);
}

static void TrustKey(char *szKey, size_t cbKey) {
    const char *pszFile = getenv(X509_get_default_cert_file_env());
    const char *pszDir = getenv(X509_get_default_cert_dir_env());
    szKey[0] = '\0';
    AppendPathStatus(szKey, cbKey,
                     pszFile != NULL ? pszFile : X509_get_default_cert_file());
    AppendPathStatus(szKey, cbKey,
                     pszDir != NULL ? pszDir : X509_get_default_cert_dir());
}

// A reference to the trusted roots (X509_STORE_free releases it); NULL when
// out of memory.
static X509_STORE *AcquireTrust(void) {
    char szKey[sizeof(g_szTrustKey)];
    TrustKey(szKey, sizeof(szKey));
    pthread_mutex_lock(&g_TrustLock);
    if (g_lpTrust == NULL || strcmp(szKey, g_szTrustKey) != 0) {
        X509_STORE *lpTrust = X509_STORE_new();
        if (lpTrust != NULL) {
            // Missing default files only mean fewer roots.
            X509_STORE_set_default_paths(lpTrust);
            ERR_clear_error();
            if (g_lpTrust != NULL)
                X509_STORE_free(g_lpTrust);
            g_lpTrust = lpTrust;
            snprintf(g_szTrustKey, sizeof(g_szTrustKey), "%s", szKey);
        }
    }
    X509_STORE *lpResult = g_lpTrust;
    if (lpResult != NULL && X509_STORE_up_ref(lpResult) != 1)
        lpResult = NULL;
    pthread_mutex_unlock(&g_TrustLock);
    return lpResult;
}

STACK_OF(X509) * BuildCertificateChain(X509 *lpX509, STACK_OF(X509) * lpExtra,
                                       time_t tmAt, DWORD *lpdwErrors,
                                       int cErrors) {
    pthread_once(&g_ErrorsOnce, CreateErrorsIndex);
    CHAIN_ERRORS *lpErrors =
        static_cast<CHAIN_ERRORS *>(calloc(1, sizeof(CHAIN_ERRORS)));
    X509_STORE *lpTrust = AcquireTrust();
    X509_STORE_CTX *lpContext = X509_STORE_CTX_new();
    STACK_OF(X509) *lpChain = NULL;
    if (lpErrors != NULL && lpTrust != NULL && lpContext != NULL &&
        g_nErrorsIndex >= 0) {
        if (X509_STORE_CTX_init(lpContext, lpTrust, lpX509, lpExtra) == 1 &&
            X509_STORE_CTX_set_ex_data(lpContext, g_nErrorsIndex, lpErrors) ==
                1) {
            X509_STORE_CTX_set_time(lpContext, 0, tmAt);
            X509_STORE_CTX_set_verify_cb(lpContext, RecordProblem);
            X509_verify_cert(lpContext);
            lpChain = X509_STORE_CTX_get1_chain(lpContext);
        }
    }
    ERR_clear_error();
    // An empty chain (a failure before building) still has its end.
    if (lpChain != NULL && sk_X509_num(lpChain) == 0) {
        if (sk_X509_push(lpChain, lpX509) > 0)
            X509_up_ref(lpX509);
        if (lpErrors != NULL)
            lpErrors->adwErrors[0] |= CERT_TRUST_IS_PARTIAL_CHAIN;
    }
    if (lpChain != NULL && sk_X509_num(lpChain) == 0) {
        sk_X509_free(lpChain);
        lpChain = NULL;
    }
    for (int i = 0; lpChain != NULL && i < sk_X509_num(lpChain); i++) {
        if (i >= cErrors || lpdwErrors == NULL)
            break;
        DWORD dwErrors = lpErrors != NULL && i < CHAIN_MAX_ELEMENTS
                             ? lpErrors->adwErrors[i]
                             : 0;
        // OpenSSL does not look at times in every incomplete chain.
        if (!IsTimeValid(sk_X509_value(lpChain, i), tmAt))
            dwErrors |= CERT_TRUST_IS_NOT_TIME_VALID;
        lpdwErrors[i] = dwErrors;
    }
    X509_STORE_CTX_free(lpContext);
    X509_STORE_free(lpTrust);
    free(lpErrors);
    return lpChain;
}

// ---------------------------------------------------------------------------
// Chain contexts
// ---------------------------------------------------------------------------

static CHAIN_OBJECT *ChainOf(PCCERT_CHAIN_CONTEXT pChainContext) {
    CHAIN_OBJECT *lpChain = reinterpret_cast<CHAIN_OBJECT *>(
        const_cast<CERT_CHAIN_CONTEXT *>(pChainContext));
    return lpChain != NULL && lpChain->dwMagic == CHAIN_MAGIC ? lpChain : NULL;
}

static void FreeChainObject(CHAIN_OBJECT *lpChain) {
    for (DWORD i = 0;
         lpChain->aElements != NULL && i < lpChain->simple.cElement; i++)
        CertFreeCertificateContext(lpChain->aElements[i].pCertContext);
    free(lpChain->aElements);
    free(lpChain->apElements);
    lpChain->dwMagic = 0;
    free(lpChain);
}

static time_t FileTimeToTime(const FILETIME *lpTime) {
    long long llTicks = (static_cast<long long>(lpTime->dwHighDateTime) << 32) |
                        lpTime->dwLowDateTime;
    return static_cast<time_t>(llTicks / FILETIME_TICKS - FILETIME_UNIX_EPOCH);
}

// The usage the caller asked for, checked on the end certificate.
static BOOL MeetsRequestedUsage(X509 *lpX509, const CERT_CHAIN_PARA *lpPara) {
    if (lpPara == NULL || lpPara->cbSize < sizeof(CERT_CHAIN_PARA))
        return TRUE;
    const CERT_USAGE_MATCH *lpMatch = &lpPara->RequestedUsage;
    DWORD cOids = lpMatch->Usage.cUsageIdentifier;
    if (cOids == 0 || lpMatch->Usage.rgpszUsageIdentifier == NULL)
        return TRUE;
    BOOL bAny = lpMatch->dwType == USAGE_MATCH_TYPE_OR;
    for (DWORD i = 0; i < cOids; i++) {
        BOOL bValid =
            IsValidForUsage(lpX509, lpMatch->Usage.rgpszUsageIdentifier[i]);
        if (bValid && bAny)
            return TRUE;
        if (!bValid && !bAny)
            return FALSE;
    }
    return !bAny;
}

// Fills the elements of a new chain object: the end certificate's own
// context first, the others in a store of the chain's.
static BOOL FillElements(CHAIN_OBJECT *lpObject, PCCERT_CONTEXT pCertContext,
                         STACK_OF(X509) * lpChain, const DWORD *lpdwErrors) {
    DWORD cElements = static_cast<DWORD>(sk_X509_num(lpChain));
    lpObject->aElements = static_cast<CERT_CHAIN_ELEMENT *>(
        calloc(cElements, sizeof(CERT_CHAIN_ELEMENT)));
    lpObject->apElements = static_cast<PCERT_CHAIN_ELEMENT *>(
        calloc(cElements, sizeof(PCERT_CHAIN_ELEMENT)));
    HCERTSTORE hChainStore = cElements > 1 ? CreateMemoryStore() : NULL;
    if (lpObject->aElements == NULL || lpObject->apElements == NULL ||
        (cElements > 1 && hChainStore == NULL))
        return FALSE;
    BOOL bDone = TRUE;
    DWORD dwSummary = 0;
    for (DWORD i = 0; bDone && i < cElements; i++) {
        CERT_CHAIN_ELEMENT *lpElement = &lpObject->aElements[i];
        X509 *lpX509 = sk_X509_value(lpChain, static_cast<int>(i));
        lpElement->cbSize = sizeof(CERT_CHAIN_ELEMENT);
        if (i == 0)
            lpElement->pCertContext =
                CertDuplicateCertificateContext(pCertContext);
        else
            bDone = AddCertificateToStore(hChainStore, lpX509,
                                          &lpElement->pCertContext);
        lpElement->TrustStatus.dwErrorStatus =
            i < CHAIN_MAX_ELEMENTS ? lpdwErrors[i] : 0;
        if (X509_self_signed(lpX509, 0) == 1)
            lpElement->TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
        if (i + 1 < cElements)
            lpElement->TrustStatus.dwInfoStatus |=
                CERT_TRUST_HAS_NAME_MATCH_ISSUER;
        lpObject->apElements[i] = lpElement;
        lpObject->simple.cElement = i + 1;
        dwSummary |= lpElement->TrustStatus.dwErrorStatus;
    }
    CertCloseStore(hChainStore, 0);
    lpObject->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    lpObject->simple.TrustStatus.dwErrorStatus = dwSummary;
    lpObject->simple.rgpElement = lpObject->apElements;
    lpObject->apChains[0] = &lpObject->simple;
    lpObject->context.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    lpObject->context.TrustStatus.dwErrorStatus = dwSummary;
    lpObject->context.cChain = 1;
    lpObject->context.rgpChain = lpObject->apChains;
    return bDone;
}

// One simple chain from the end certificate to a root, elements end
// first. TRUE also for a chain that is not trusted (its error bits say
// why); FALSE only for bad arguments or no memory.
SECURITY_EXPORT BOOL WINAPI CertGetCertificateChain(
    HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
    LPFILETIME pTime, HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara,
    DWORD dwFlags, LPVOID pvReserved, PCCERT_CHAIN_CONTEXT *ppChainContext) {
    (void)hChainEngine;
    (void)dwFlags;
    (void)pvReserved;
    if (ppChainContext == NULL)
        return FALSE;
    *ppChainContext = NULL;
    X509 *lpX509 = CertificateX509(pCertContext);
    if (lpX509 == NULL)
        return FALSE;
    STACK_OF(X509) *lpExtra = NULL;
    if (hAdditionalStore != NULL) {
        lpExtra = StoreCertificates(hAdditionalStore);
        if (lpExtra == NULL)
            return FALSE;
    }
    time_t tmAt = pTime != NULL ? FileTimeToTime(pTime) : time(NULL);
    DWORD adwErrors[CHAIN_MAX_ELEMENTS] = {};
    STACK_OF(X509) *lpChain = BuildCertificateChain(
        lpX509, lpExtra, tmAt, adwErrors, CHAIN_MAX_ELEMENTS);
    sk_X509_pop_free(lpExtra, X509_free);
    if (lpChain == NULL)
        return FALSE;
    if (!MeetsRequestedUsage(lpX509, pChainPara))
        adwErrors[0] |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    CHAIN_OBJECT *lpObject =
        static_cast<CHAIN_OBJECT *>(calloc(1, sizeof(CHAIN_OBJECT)));
    BOOL bDone = lpObject != NULL;
    if (bDone) {
        lpObject->dwMagic = CHAIN_MAGIC;
        bDone = FillElements(lpObject, pCertContext, lpChain, adwErrors);
        if (!bDone)
            FreeChainObject(lpObject);
    }
    sk_X509_pop_free(lpChain, X509_free);
    if (bDone)
        *ppChainContext = &lpObject->context;
    return bDone;
}

SECURITY_EXPORT void WINAPI
CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    CHAIN_OBJECT *lpChain = ChainOf(pChainContext);
    if (lpChain != NULL)
        FreeChainObject(lpChain);
}

// ---------------------------------------------------------------------------
// Host names
// ---------------------------------------------------------------------------

// The checks OpenSSL makes, held to the SSL policy's rules: a "*" only as
// the whole left-most label of a name with at least two more labels, and
// standing for exactly one label; letters compared without regard to
// case; the subject's common names only when there is no dNSName (OpenSSL
// looks at them then, unless told never to, and not otherwise unless told
// always to).
#define HOST_CHECK_FLAGS X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS

BOOL IsAddressLiteral(const char *pszHost) {
    // inet_pton decides what is an address: OpenSSL's own reading also
    // takes forms such as "127.0.0.01", which are host names here.
    unsigned char abAddress[16];
    return inet_pton(AF_INET, pszHost, abAddress) == 1 ||
           inet_pton(AF_INET6, pszHost, abAddress) == 1;
}

// Whether the end certificate is the host's: an address (dotted IPv4, or
// IPv6 text, bracketed or not) against the iPAddress names only; a DNS
// name against the dNSName names, or against the common names when there
// is none. One trailing dot on the host counts for nothing.
static BOOL MatchesHost(X509 *lpX509, const char *pszServerName) {
    char szHost[HOST_NAME_MAX_TEXT + 1];
    size_t cch = strlen(pszServerName);
    if (cch == 0 || cch > HOST_NAME_MAX_TEXT)
        return FALSE;
    memcpy(szHost, pszServerName, cch + 1);
    if (cch > 2 && szHost[0] == '[' && szHost[cch - 1] == ']') {
        memmove(szHost, szHost + 1, cch - 2);
        szHost[cch - 2] = '\0';
    } else if (szHost[cch - 1] == '.') {
        szHost[cch - 1] = '\0';
    }
    // OpenSSL reads a name with a leading dot as "any name below this
    // domain"; no host is named so.
    if (szHost[0] == '\0' || szHost[0] == '.')
        return FALSE;
    if (IsAddressLiteral(szHost))
        return X509_check_ip_asc(lpX509, szHost, 0) == 1;
    return X509_check_host(lpX509, szHost, 0, HOST_CHECK_FLAGS, NULL) == 1;
}

// ---------------------------------------------------------------------------
// Policies
// ---------------------------------------------------------------------------

// The chain errors in the order the policy reports them, with the policy
// flags that waive each.
static const struct {
    DWORD dwTrustError;
    LONG lPolicyError;
    DWORD dwIgnoreFlags;
    DWORD dwIgnoreChecks; // SSL: fdwChecks bits
} g_aPolicyErrors[] = {
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE, 0, 0},
    {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING, 0, 0},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT,
     CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG, SECURITY_FLAG_IGNORE_UNKNOWN_CA},
    {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED,
     CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG,
     SECURITY_FLAG_IGNORE_CERT_DATE_INVALID},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS,
     CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG, 0},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE,
     CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG,
     SECURITY_FLAG_IGNORE_WRONG_USAGE},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS, CERT_E_INVALID_NAME,
     CERT_CHAIN_POLICY_IGNORE_INVALID_NAME_FLAG, 0},
    {CERT_TRUST_INVALID_POLICY_CONSTRAINTS | CERT_TRUST_INVALID_EXTENSION,
     CERT_E_INVALID_POLICY, CERT_CHAIN_POLICY_IGNORE_INVALID_POLICY_FLAG, 0},
};

static void SetPolicyStatus(PCERT_CHAIN_POLICY_STATUS pStatus, LONG lError,
                            LONG lChain, LONG lElement) {
    pStatus->dwError = static_cast<DWORD>(lError);
    pStatus->lChainIndex = lChain;
    pStatus->lElementIndex = lElement;
}

// The first chain error the flags do not waive, with the element it sits
// on (-1 when only the summary has it); FALSE when there is none.
static BOOL FindChainError(const CERT_SIMPLE_CHAIN *lpChain, DWORD dwFlags,
                           DWORD dwChecks, PCERT_CHAIN_POLICY_STATUS pStatus) {
    for (const auto &entry : g_aPolicyErrors) {
        if (!(lpChain->TrustStatus.dwErrorStatus & entry.dwTrustError) ||
            (dwFlags & entry.dwIgnoreFlags) ||
            (dwChecks & entry.dwIgnoreChecks))
            continue;
        LONG lElement = -1;
        for (DWORD i = 0; i < lpChain->cElement && lElement < 0; i++) {
            if (lpChain->rgpElement[i]->TrustStatus.dwErrorStatus &
                entry.dwTrustError)
                lElement = static_cast<LONG>(i);
        }
        SetPolicyStatus(pStatus, entry.lPolicyError, 0, lElement);
        return TRUE;
    }
    return FALSE;
}

// The SSL policy's own checks on the end certificate: its usage for the
// side it authenticates and, for a server, the host name.
static void CheckSslPolicy(const CERT_SIMPLE_CHAIN *lpChain,
                           const SSL_EXTRA_CERT_CHAIN_POLICY_PARA *lpExtra,
                           DWORD dwFlags, PCERT_CHAIN_POLICY_STATUS pStatus) {
    if (lpExtra == NULL || lpExtra->cbSize < sizeof(*lpExtra))
        return;
    X509 *lpX509 = CertificateX509(lpChain->rgpElement[0]->pCertContext);
    BOOL bServer = lpExtra->dwAuthType != AUTHTYPE_CLIENT;
    if (!(lpExtra->fdwChecks & SECURITY_FLAG_IGNORE_WRONG_USAGE) &&
        !(dwFlags & CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG) &&
        !IsValidForUsage(lpX509, bServer ? szOID_PKIX_KP_SERVER_AUTH
                                         : szOID_PKIX_KP_CLIENT_AUTH)) {
        SetPolicyStatus(pStatus, CERT_E_WRONG_USAGE, 0, 0);
        return;
    }
    if (!bServer || lpExtra->pwszServerName == NULL ||
        lpExtra->pwszServerName[0] == 0 ||
        (lpExtra->fdwChecks & SECURITY_FLAG_IGNORE_CERT_CN_INVALID))
        return;
    char *pszHost = WideToUtf8(lpExtra->pwszServerName);
    if (pszHost == NULL || !MatchesHost(lpX509, pszHost))
        SetPolicyStatus(pStatus, CERT_E_CN_NO_MATCH, 0, 0);
    free(pszHost);
}

// TRUE when the policy was applied; its verdict is in pPolicyStatus
// (dwError 0 and both indexes -1 when the chain passes).
SECURITY_EXPORT BOOL WINAPI CertVerifyCertificateChainPolicy(
    LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
    PCERT_CHAIN_POLICY_PARA pPolicyPara,
    PCERT_CHAIN_POLICY_STATUS pPolicyStatus) {
    if (pPolicyStatus == NULL || pChainContext == NULL ||
        pChainContext->cChain == 0 || pChainContext->rgpChain == NULL ||
        pChainContext->rgpChain[0]->cElement == 0 ||
        (pszPolicyOID != CERT_CHAIN_POLICY_BASE &&
         pszPolicyOID != CERT_CHAIN_POLICY_SSL))
        return FALSE;
    SetPolicyStatus(pPolicyStatus, 0, -1, -1);
    DWORD dwFlags = 0;
    const SSL_EXTRA_CERT_CHAIN_POLICY_PARA *lpExtra = NULL;
    if (pPolicyPara != NULL && pPolicyPara->cbSize >= sizeof(*pPolicyPara)) {
        dwFlags = pPolicyPara->dwFlags;
        if (pszPolicyOID == CERT_CHAIN_POLICY_SSL)
            lpExtra = static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA *>(
                pPolicyPara->pvExtraPolicyPara);
    }
    DWORD dwChecks = lpExtra != NULL && lpExtra->cbSize >= sizeof(*lpExtra)
                         ? lpExtra->fdwChecks
                         : 0;
    const CERT_SIMPLE_CHAIN *lpChain = pChainContext->rgpChain[0];
    if (FindChainError(lpChain, dwFlags, dwChecks, pPolicyStatus))
        return TRUE;
    if (pszPolicyOID == CERT_CHAIN_POLICY_SSL)
        CheckSslPolicy(lpChain, lpExtra, dwFlags, pPolicyStatus);
    return TRUE;
}
