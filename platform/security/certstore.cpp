// certstore.cpp - certificate objects of the Linux security module:
// in-memory stores, certificate contexts with their parsed CERT_INFO made
// from OpenSSL certificates (with an optional private key and friendly
// name), and the calls that add, enumerate, duplicate, describe and release
// them (CertAddEncodedCertificateToStore, CertEnumCertificatesInStore,
// CertDuplicateCertificateContext, CertGetCertificateContextProperty,
// CertFreeCertificateContext, CertCloseStore).
//
// Reference counting follows the certificate library's contract: a store
// lives while it is open or any context handed out from it is alive, and a
// context lives while its store holds it or anyone holds a reference to it.
// One module-wide lock guards all counts and lists.
#include "security.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

// An object identifier as dotted text: OIDs in certificates stay far below
// 128 characters (X.660 arcs of a few digits each).
#define OID_TEXT_SIZE 128

// A certificate's encoding is at most this long: DER lengths past 16 MiB
// are no certificate anyone issues, and d2i takes a long.
#define CERTIFICATE_MAX_ENCODED (16L * 1024 * 1024)

struct CERT_STORE_OBJECT;

// A context and everything its pointers reach; the CERT_CONTEXT comes first
// so a PCCERT_CONTEXT is the address of its object.
struct CERT_OBJECT {
    CERT_CONTEXT context;
    CERT_INFO info;
    CERT_OBJECT *lpNext; // in the store's list
    LONG nRefs;          // the store's own plus every one handed out
    X509 *lpX509;
    BYTE *pbEncoded;
    BYTE *pbIssuer;
    BYTE *pbSubject;
    BYTE *pbSerial;
    BYTE *pbSignatureParameters;
    BYTE *pbKeyParameters;
    char szSignatureOid[OID_TEXT_SIZE];
    char szKeyOid[OID_TEXT_SIZE];
    EVP_PKEY *lpKey;         // the private key, or NULL
    WCHAR *pwszFriendlyName; // with its terminator, or NULL
    DWORD cbFriendlyName;    // its bytes, terminator included
};

struct CERT_STORE_OBJECT {
    DWORD dwMagic;
    LONG nRefs; // open handles plus contexts handed out
    CERT_OBJECT *lpFirst;
    CERT_OBJECT *lpLast;
};

#define STORE_MAGIC 0x53544f52u

static pthread_mutex_t g_CertLock = PTHREAD_MUTEX_INITIALIZER;

// ---------------------------------------------------------------------------
// Making a context
// ---------------------------------------------------------------------------

// A DER encoding in a new block; FALSE when it cannot be made.
template <typename T>
static BOOL EncodeDer(const T *lpValue,
                      int (*pfnEncode)(const T *, unsigned char **),
                      BYTE **lppb, DWORD *lpcb) {
    unsigned char *pb = NULL;
    int cb = pfnEncode(lpValue, &pb);
    if (cb <= 0)
        return FALSE;
    *lppb = static_cast<BYTE *>(malloc(static_cast<size_t>(cb)));
    if (*lppb != NULL)
        memcpy(*lppb, pb, static_cast<size_t>(cb));
    OPENSSL_free(pb);
    *lpcb = static_cast<DWORD>(cb);
    return *lppb != NULL;
}

static FILETIME TimeToFileTime(const ASN1_TIME *lpTime) {
    FILETIME ft = {0, 0};
    struct tm tmValue;
    if (lpTime == NULL || ASN1_TIME_to_tm(lpTime, &tmValue) != 1)
        return ft;
    long long llTicks =
        (static_cast<long long>(timegm(&tmValue)) + FILETIME_UNIX_EPOCH) *
        FILETIME_TICKS;
    if (llTicks < 0)
        return ft;
    ft.dwLowDateTime = static_cast<DWORD>(llTicks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(llTicks >> 32);
    return ft;
}

// An algorithm's OID text and its DER parameters (none: empty blob).
static BOOL FillAlgorithm(const X509_ALGOR *lpAlgorithm, char *pszOid,
                          BYTE **lppbParameters,
                          CRYPT_ALGORITHM_IDENTIFIER *lpTarget) {
    const ASN1_OBJECT *lpObject = NULL;
    int nType = 0;
    const void *pvValue = NULL;
    X509_ALGOR_get0(&lpObject, &nType, &pvValue, lpAlgorithm);
    if (lpObject == NULL ||
        OBJ_obj2txt(pszOid, OID_TEXT_SIZE, lpObject, 1) <= 0)
        return FALSE;
    lpTarget->pszObjId = pszOid;
    lpTarget->Parameters.cbData = 0;
    lpTarget->Parameters.pbData = NULL;
    if (nType != V_ASN1_UNDEF && (pvValue != NULL || nType == V_ASN1_NULL)) {
        ASN1_TYPE *lpParameters = ASN1_TYPE_new();
        if (lpParameters == NULL)
            return FALSE;
        ASN1_TYPE_set1(lpParameters, nType, pvValue);
        BOOL bDone =
            EncodeDer<ASN1_TYPE>(lpParameters, i2d_ASN1_TYPE, lppbParameters,
                                 &lpTarget->Parameters.cbData);
        ASN1_TYPE_free(lpParameters);
        if (!bDone)
            return FALSE;
        lpTarget->Parameters.pbData = *lppbParameters;
    }
    return TRUE;
}

static void FreeCertificateObject(CERT_OBJECT *lpCert) {
    X509_free(lpCert->lpX509);
    EVP_PKEY_free(lpCert->lpKey);
    free(lpCert->pwszFriendlyName);
    free(lpCert->pbEncoded);
    free(lpCert->pbIssuer);
    free(lpCert->pbSubject);
    free(lpCert->pbSerial);
    free(lpCert->pbSignatureParameters);
    free(lpCert->pbKeyParameters);
    free(lpCert);
}

// Parses an OpenSSL certificate into a new context object (extensions are
// not listed in CERT_INFO); NULL when out of memory or malformed.
static CERT_OBJECT *MakeCertificateObject(X509 *lpX509) {
    CERT_OBJECT *lpCert =
        static_cast<CERT_OBJECT *>(calloc(1, sizeof(CERT_OBJECT)));
    if (lpCert == NULL)
        return NULL;
    X509_up_ref(lpX509);
    lpCert->lpX509 = lpX509;
    CERT_INFO *lpInfo = &lpCert->info;
    BOOL bDone =
        EncodeDer<X509>(lpX509, i2d_X509, &lpCert->pbEncoded,
                        &lpCert->context.cbCertEncoded) &&
        EncodeDer<X509_NAME>(X509_get_issuer_name(lpX509), i2d_X509_NAME,
                             &lpCert->pbIssuer, &lpInfo->Issuer.cbData) &&
        EncodeDer<X509_NAME>(X509_get_subject_name(lpX509), i2d_X509_NAME,
                             &lpCert->pbSubject, &lpInfo->Subject.cbData) &&
        FillAlgorithm(X509_get0_tbs_sigalg(lpX509), lpCert->szSignatureOid,
                      &lpCert->pbSignatureParameters,
                      &lpInfo->SignatureAlgorithm);
    X509_PUBKEY *lpKey = X509_get_X509_PUBKEY(lpX509);
    const unsigned char *pbKey = NULL;
    int cbKey = 0;
    X509_ALGOR *lpKeyAlgorithm = NULL;
    if (bDone && (lpKey == NULL ||
                  X509_PUBKEY_get0_param(NULL, &pbKey, &cbKey, &lpKeyAlgorithm,
                                         lpKey) != 1 ||
                  !FillAlgorithm(lpKeyAlgorithm, lpCert->szKeyOid,
                                 &lpCert->pbKeyParameters,
                                 &lpInfo->SubjectPublicKeyInfo.Algorithm)))
        bDone = FALSE;
    // The serial number, little-endian as the certificate library keeps it.
    const ASN1_INTEGER *lpSerial = X509_get0_serialNumber(lpX509);
    int cbSerial = lpSerial != NULL ? ASN1_STRING_length(lpSerial) : 0;
    if (bDone && cbSerial > 0) {
        lpCert->pbSerial = static_cast<BYTE *>(malloc(cbSerial));
        if (lpCert->pbSerial == NULL) {
            bDone = FALSE;
        } else {
            const unsigned char *pbBig = ASN1_STRING_get0_data(lpSerial);
            for (int i = 0; i < cbSerial; i++)
                lpCert->pbSerial[i] = pbBig[cbSerial - 1 - i];
            lpInfo->SerialNumber.cbData = static_cast<DWORD>(cbSerial);
            lpInfo->SerialNumber.pbData = lpCert->pbSerial;
        }
    }
    if (!bDone) {
        FreeCertificateObject(lpCert);
        return NULL;
    }
    lpInfo->dwVersion = static_cast<DWORD>(X509_get_version(lpX509));
    lpInfo->Issuer.pbData = lpCert->pbIssuer;
    lpInfo->Subject.pbData = lpCert->pbSubject;
    lpInfo->NotBefore = TimeToFileTime(X509_get0_notBefore(lpX509));
    lpInfo->NotAfter = TimeToFileTime(X509_get0_notAfter(lpX509));
    // The key's bit string as it stands, with no unused bits (every key
    // encoding of X.509 is whole bytes).
    lpInfo->SubjectPublicKeyInfo.PublicKey.pbData = const_cast<BYTE *>(pbKey);
    lpInfo->SubjectPublicKeyInfo.PublicKey.cbData = static_cast<DWORD>(cbKey);
    lpCert->context.dwCertEncodingType =
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    lpCert->context.pbCertEncoded = lpCert->pbEncoded;
    lpCert->context.pCertInfo = lpInfo;
    return lpCert;
}

// ---------------------------------------------------------------------------
// Stores
// ---------------------------------------------------------------------------

static CERT_STORE_OBJECT *StoreOf(HCERTSTORE hStore) {
    CERT_STORE_OBJECT *lpStore = static_cast<CERT_STORE_OBJECT *>(hStore);
    return lpStore != NULL && lpStore->dwMagic == STORE_MAGIC ? lpStore : NULL;
}

HCERTSTORE CreateMemoryStore(void) {
    CERT_STORE_OBJECT *lpStore =
        static_cast<CERT_STORE_OBJECT *>(calloc(1, sizeof(CERT_STORE_OBJECT)));
    if (lpStore == NULL)
        return NULL;
    lpStore->dwMagic = STORE_MAGIC;
    lpStore->nRefs = 1;
    return lpStore;
}

// Drops one reference to a store; the last one frees it and drops the
// store's reference to each of its certificates. Under the lock.
static void ReleaseStoreLocked(CERT_STORE_OBJECT *lpStore) {
    if (--lpStore->nRefs > 0)
        return;
    CERT_OBJECT *lpCert = lpStore->lpFirst;
    while (lpCert != NULL) {
        CERT_OBJECT *lpNext = lpCert->lpNext;
        if (--lpCert->nRefs == 0)
            FreeCertificateObject(lpCert);
        lpCert = lpNext;
    }
    lpStore->dwMagic = 0;
    free(lpStore);
}

// Hands out one more reference to a context (and so to its store). Under
// the lock.
static PCCERT_CONTEXT HandOutLocked(CERT_OBJECT *lpCert) {
    lpCert->nRefs++;
    StoreOf(lpCert->context.hCertStore)->nRefs++;
    return &lpCert->context;
}

BOOL IsCertificateStore(HCERTSTORE hStore) {
    return StoreOf(hStore) != NULL;
}

BOOL AddCertificateToStore(HCERTSTORE hStore, X509 *lpX509,
                           PCCERT_CONTEXT *lppAdded) {
    return AddCertificateWithKey(hStore, lpX509, NULL, NULL, lppAdded);
}

BOOL AddCertificateWithKey(HCERTSTORE hStore, X509 *lpX509, EVP_PKEY *lpKey,
                           const char *pszFriendlyName,
                           PCCERT_CONTEXT *lppAdded) {
    CERT_STORE_OBJECT *lpStore = StoreOf(hStore);
    if (lpStore == NULL || lpX509 == NULL)
        return FALSE;
    CERT_OBJECT *lpCert = MakeCertificateObject(lpX509);
    if (lpCert == NULL)
        return FALSE;
    if (pszFriendlyName != NULL) {
        lpCert->pwszFriendlyName = Utf8ToWide(pszFriendlyName);
        if (lpCert->pwszFriendlyName == NULL) {
            FreeCertificateObject(lpCert);
            return FALSE;
        }
        size_t cch = 0;
        while (lpCert->pwszFriendlyName[cch] != 0)
            cch++;
        lpCert->cbFriendlyName = static_cast<DWORD>((cch + 1) * sizeof(WCHAR));
    }
    if (lpKey != NULL) {
        EVP_PKEY_up_ref(lpKey);
        lpCert->lpKey = lpKey;
    }
    lpCert->context.hCertStore = lpStore;
    lpCert->nRefs = 1;
    pthread_mutex_lock(&g_CertLock);
    if (lpStore->lpLast != NULL)
        lpStore->lpLast->lpNext = lpCert;
    else
        lpStore->lpFirst = lpCert;
    lpStore->lpLast = lpCert;
    if (lppAdded != NULL)
        *lppAdded = HandOutLocked(lpCert);
    pthread_mutex_unlock(&g_CertLock);
    return TRUE;
}

SECURITY_EXPORT BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore,
                                           DWORD dwFlags) {
    (void)dwFlags;
    // Closing with live contexts leaves the store to its last context, the
    // certificate library's way; no handle: nothing to do.
    if (hCertStore == NULL)
        return TRUE;
    CERT_STORE_OBJECT *lpStore = StoreOf(hCertStore);
    if (lpStore == NULL)
        return FALSE;
    pthread_mutex_lock(&g_CertLock);
    ReleaseStoreLocked(lpStore);
    pthread_mutex_unlock(&g_CertLock);
    return TRUE;
}

// ---------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------

static CERT_OBJECT *ObjectOf(PCCERT_CONTEXT pCertContext) {
    return reinterpret_cast<CERT_OBJECT *>(
        const_cast<CERT_CONTEXT *>(pCertContext));
}

// Drops one reference to a context and the store reference that came with
// it. Under the lock.
static void ReleaseContextLocked(PCCERT_CONTEXT pCertContext) {
    CERT_OBJECT *lpCert = ObjectOf(pCertContext);
    CERT_STORE_OBJECT *lpStore = StoreOf(lpCert->context.hCertStore);
    // The store holds the certificate as long as it lives, so only the
    // store's release can bring the count to 0.
    lpCert->nRefs--;
    ReleaseStoreLocked(lpStore);
}

SECURITY_EXPORT BOOL WINAPI
CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext == NULL)
        return TRUE;
    pthread_mutex_lock(&g_CertLock);
    ReleaseContextLocked(pCertContext);
    pthread_mutex_unlock(&g_CertLock);
    return TRUE;
}

SECURITY_EXPORT PCCERT_CONTEXT WINAPI
CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext == NULL)
        return NULL;
    pthread_mutex_lock(&g_CertLock);
    PCCERT_CONTEXT pDuplicate = HandOutLocked(ObjectOf(pCertContext));
    pthread_mutex_unlock(&g_CertLock);
    return pDuplicate;
}

X509 *CertificateX509(PCCERT_CONTEXT pCertContext) {
    return pCertContext != NULL ? ObjectOf(pCertContext)->lpX509 : NULL;
}

EVP_PKEY *CertificatePrivateKey(PCCERT_CONTEXT pCertContext) {
    return pCertContext != NULL ? ObjectOf(pCertContext)->lpKey : NULL;
}

STACK_OF(X509) * StoreCertificates(HCERTSTORE hStore) {
    CERT_STORE_OBJECT *lpStore = StoreOf(hStore);
    if (lpStore == NULL)
        return NULL;
    STACK_OF(X509) *lpCerts = sk_X509_new_null();
    if (lpCerts == NULL)
        return NULL;
    BOOL bDone = TRUE;
    pthread_mutex_lock(&g_CertLock);
    for (CERT_OBJECT *p = lpStore->lpFirst; p != NULL && bDone; p = p->lpNext) {
        // A reference first, so every certificate in the stack has one.
        X509_up_ref(p->lpX509);
        bDone = sk_X509_push(lpCerts, p->lpX509) > 0;
        if (!bDone)
            X509_free(p->lpX509);
    }
    pthread_mutex_unlock(&g_CertLock);
    if (!bDone) {
        sk_X509_pop_free(lpCerts, X509_free);
        return NULL;
    }
    return lpCerts;
}

// The certificate after pPrevCertContext (the first for NULL), handed out;
// the previous context is released, as the certificate library does.
SECURITY_EXPORT PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(
    HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
    CERT_STORE_OBJECT *lpStore = StoreOf(hCertStore);
    if (lpStore == NULL)
        return NULL;
    pthread_mutex_lock(&g_CertLock);
    CERT_OBJECT *lpNext = pPrevCertContext != NULL
                              ? ObjectOf(pPrevCertContext)->lpNext
                              : lpStore->lpFirst;
    // The next one first: releasing the previous may release the store.
    PCCERT_CONTEXT pResult = lpNext != NULL ? HandOutLocked(lpNext) : NULL;
    if (pPrevCertContext != NULL)
        ReleaseContextLocked(pPrevCertContext);
    pthread_mutex_unlock(&g_CertLock);
    return pResult;
}

// A context of the store whose encoding equals the given one, handed out;
// NULL when there is none. Under the lock.
static PCCERT_CONTEXT FindEncodedLocked(CERT_STORE_OBJECT *lpStore,
                                        const BYTE *pb, DWORD cb) {
    for (CERT_OBJECT *p = lpStore->lpFirst; p != NULL; p = p->lpNext) {
        if (p->context.cbCertEncoded == cb &&
            memcmp(p->context.pbCertEncoded, pb, cb) == 0)
            return HandOutLocked(p);
    }
    return NULL;
}

// Adds an encoded certificate. CERT_STORE_ADD_NEW fails when the store
// holds the same encoding, CERT_STORE_ADD_USE_EXISTING and
// CERT_STORE_ADD_REPLACE_EXISTING then give the one there (its content is
// the same; only a friendly name or key it carries stays), and
// CERT_STORE_ADD_ALWAYS adds a second one.
SECURITY_EXPORT BOOL WINAPI CertAddEncodedCertificateToStore(
    HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE *pbCertEncoded,
    DWORD cbCertEncoded, DWORD dwAddDisposition,
    PCCERT_CONTEXT *ppCertContext) {
    if (ppCertContext != NULL)
        *ppCertContext = NULL;
    CERT_STORE_OBJECT *lpStore = StoreOf(hCertStore);
    if (lpStore == NULL || pbCertEncoded == NULL || cbCertEncoded == 0 ||
        cbCertEncoded > CERTIFICATE_MAX_ENCODED ||
        !(dwCertEncodingType & X509_ASN_ENCODING) ||
        dwAddDisposition < CERT_STORE_ADD_NEW ||
        dwAddDisposition > CERT_STORE_ADD_ALWAYS)
        return FALSE;
    const unsigned char *p = pbCertEncoded;
    X509 *lpX509 = d2i_X509(NULL, &p, static_cast<long>(cbCertEncoded));
    if (lpX509 == NULL)
        return FALSE;
    if (dwAddDisposition != CERT_STORE_ADD_ALWAYS) {
        pthread_mutex_lock(&g_CertLock);
        PCCERT_CONTEXT pExisting =
            FindEncodedLocked(lpStore, pbCertEncoded, cbCertEncoded);
        pthread_mutex_unlock(&g_CertLock);
        if (pExisting != NULL) {
            X509_free(lpX509);
            if (dwAddDisposition == CERT_STORE_ADD_NEW) {
                CertFreeCertificateContext(pExisting);
                return FALSE;
            }
            if (ppCertContext != NULL)
                *ppCertContext = pExisting;
            else
                CertFreeCertificateContext(pExisting);
            return TRUE;
        }
    }
    BOOL bDone = AddCertificateToStore(hCertStore, lpX509, ppCertContext);
    X509_free(lpX509);
    return bDone;
}

// The friendly name (wide text with its terminator) and the SHA-1 hash of
// the encoding. pvData NULL asks for the size; a buffer too small fails
// with the size needed in *pcbData.
SECURITY_EXPORT BOOL WINAPI CertGetCertificateContextProperty(
    PCCERT_CONTEXT pCertContext, DWORD dwPropId, void *pvData, DWORD *pcbData) {
    if (pCertContext == NULL || pcbData == NULL)
        return FALSE;
    const CERT_OBJECT *lpCert = ObjectOf(pCertContext);
    BYTE abHash[SHA_DIGEST_LENGTH];
    const void *pvValue = NULL;
    DWORD cbValue = 0;
    switch (dwPropId) {
    case CERT_FRIENDLY_NAME_PROP_ID:
        pvValue = lpCert->pwszFriendlyName;
        cbValue = lpCert->cbFriendlyName;
        break;
    case CERT_SHA1_HASH_PROP_ID:
        SHA1(lpCert->context.pbCertEncoded, lpCert->context.cbCertEncoded,
             abHash);
        pvValue = abHash;
        cbValue = sizeof(abHash);
        break;
    default:
        break;
    }
    if (pvValue == NULL)
        return FALSE;
    if (pvData == NULL) {
        *pcbData = cbValue;
        return TRUE;
    }
    if (*pcbData < cbValue) {
        *pcbData = cbValue;
        return FALSE;
    }
    memcpy(pvData, pvValue, cbValue);
    *pcbData = cbValue;
    return TRUE;
}
