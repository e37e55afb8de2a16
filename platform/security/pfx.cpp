// pfx.cpp - PKCS #12 of the Linux security module: recognising a blob
// (PFXIsPFXBlob), importing it into a new store (PFXImportCertStore) and
// the import the store folders share (ImportPkcs12).
//
// The bags are read one by one, so the certificates keep their order in
// the file and each keeps the friendly name of its own bag; a private key
// goes to every certificate whose public key it matches. "No password"
// has two encodings (none at all, and the empty text): both are tried, as
// the certificate library does. Files protected with the old algorithms
// (RC2, RC4, single DES) are read through OpenSSL's legacy provider, in a
// library context of this module's own, so the process's default context
// is left as it is.
#include "security.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

// A PFX file carries a certificate, its chain and a key or two: far fewer
// than 64 certificates and 16 keys. Bags beyond these are left out.
#define PFX_MAX_CERTIFICATES 64
#define PFX_MAX_KEYS 16

// Bags within bags: files nest at most once; deeper nesting is no PFX
// anyone makes and is left out.
#define PFX_MAX_NESTING 4

// A PFX blob is at most this long: 16 MiB is far above any key and chain,
// and d2i takes a long.
#define PFX_MAX_SIZE (16L * 1024 * 1024)

struct PFX_CERTIFICATE {
    X509 *lpX509;
    char *pszFriendlyName; // OPENSSL_malloc'd UTF-8, or NULL
};

// What the bags of one file gave.
struct PFX_CONTENT {
    PFX_CERTIFICATE aCertificates[PFX_MAX_CERTIFICATES];
    int nCertificates;
    PKCS8_PRIV_KEY_INFO *apKeys[PFX_MAX_KEYS];
    int nKeys;
};

static void FreeContent(PFX_CONTENT *lpContent) {
    for (int i = 0; i < lpContent->nCertificates; i++) {
        X509_free(lpContent->aCertificates[i].lpX509);
        OPENSSL_free(lpContent->aCertificates[i].pszFriendlyName);
    }
    for (int i = 0; i < lpContent->nKeys; i++)
        PKCS8_PRIV_KEY_INFO_free(lpContent->apKeys[i]);
    memset(lpContent, 0, sizeof(*lpContent));
}

// ---------------------------------------------------------------------------
// The legacy library context
// ---------------------------------------------------------------------------

static OSSL_LIB_CTX *g_lpLegacyContext;
static pthread_once_t g_LegacyOnce = PTHREAD_ONCE_INIT;

static void CreateLegacyContext(void) {
    OSSL_LIB_CTX *lpContext = OSSL_LIB_CTX_new();
    if (lpContext == NULL)
        return;
    if (OSSL_PROVIDER_load(lpContext, "default") == NULL ||
        OSSL_PROVIDER_load(lpContext, "legacy") == NULL) {
        OSSL_LIB_CTX_free(lpContext);
        ERR_clear_error();
        return;
    }
    g_lpLegacyContext = lpContext;
}

// ---------------------------------------------------------------------------
// Reading the bags
// ---------------------------------------------------------------------------

static int PasswordLength(const char *pszPassword) {
    return pszPassword != NULL ? -1 : 0;
}

static BOOL ReadBags(const STACK_OF(PKCS12_SAFEBAG) * lpBags,
                     const char *pszPassword, int nDepth,
                     PFX_CONTENT *lpContent);

static BOOL ReadBag(PKCS12_SAFEBAG *lpBag, const char *pszPassword, int nDepth,
                    PFX_CONTENT *lpContent) {
    PKCS8_PRIV_KEY_INFO *lpKey = NULL;
    switch (PKCS12_SAFEBAG_get_nid(lpBag)) {
    case NID_keyBag:
        lpKey = static_cast<PKCS8_PRIV_KEY_INFO *>(
            ASN1_item_dup(ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO),
                          const_cast<PKCS8_PRIV_KEY_INFO *>(
                              PKCS12_SAFEBAG_get0_p8inf(lpBag))));
        break;
    case NID_pkcs8ShroudedKeyBag:
        // A key that does not decrypt means a wrong password.
        lpKey = PKCS12_decrypt_skey(lpBag, pszPassword,
                                    PasswordLength(pszPassword));
        if (lpKey == NULL)
            return FALSE;
        break;
    case NID_certBag: {
        if (PKCS12_SAFEBAG_get_bag_nid(lpBag) != NID_x509Certificate ||
            lpContent->nCertificates == PFX_MAX_CERTIFICATES)
            return TRUE;
        X509 *lpX509 = PKCS12_SAFEBAG_get1_cert(lpBag);
        if (lpX509 == NULL)
            return FALSE;
        PFX_CERTIFICATE *lpEntry =
            &lpContent->aCertificates[lpContent->nCertificates++];
        lpEntry->lpX509 = lpX509;
        lpEntry->pszFriendlyName = PKCS12_get_friendlyname(lpBag);
        return TRUE;
    }
    case NID_safeContentsBag:
        if (nDepth >= PFX_MAX_NESTING)
            return TRUE;
        return ReadBags(PKCS12_SAFEBAG_get0_safes(lpBag), pszPassword,
                        nDepth + 1, lpContent);
    default:
        return TRUE; // CRLs, secrets: nothing a store holds
    }
    if (lpKey == NULL)
        return FALSE;
    if (lpContent->nKeys == PFX_MAX_KEYS) {
        PKCS8_PRIV_KEY_INFO_free(lpKey);
        return TRUE;
    }
    lpContent->apKeys[lpContent->nKeys++] = lpKey;
    return TRUE;
}

static BOOL ReadBags(const STACK_OF(PKCS12_SAFEBAG) * lpBags,
                     const char *pszPassword, int nDepth,
                     PFX_CONTENT *lpContent) {
    for (int i = 0; lpBags != NULL && i < sk_PKCS12_SAFEBAG_num(lpBags); i++) {
        if (!ReadBag(sk_PKCS12_SAFEBAG_value(lpBags, i), pszPassword, nDepth,
                     lpContent))
            return FALSE;
    }
    return TRUE;
}

// Reads every bag of every safe with one password; FALSE (and nothing
// kept) when a part does not decrypt.
static BOOL ReadContent(PKCS12 *lpPfx, const char *pszPassword,
                        PFX_CONTENT *lpContent) {
    STACK_OF(PKCS7) *lpSafes = PKCS12_unpack_authsafes(lpPfx);
    if (lpSafes == NULL)
        return FALSE;
    BOOL bDone = TRUE;
    for (int i = 0; bDone && i < sk_PKCS7_num(lpSafes); i++) {
        PKCS7 *lpSafe = sk_PKCS7_value(lpSafes, i);
        STACK_OF(PKCS12_SAFEBAG) *lpBags = NULL;
        int nType = OBJ_obj2nid(lpSafe->type);
        if (nType == NID_pkcs7_data)
            lpBags = PKCS12_unpack_p7data(lpSafe);
        else if (nType == NID_pkcs7_encrypted)
            lpBags = PKCS12_unpack_p7encdata(lpSafe, pszPassword,
                                             PasswordLength(pszPassword));
        else
            continue; // public-key protected safes: not supported
        bDone = lpBags != NULL && ReadBags(lpBags, pszPassword, 0, lpContent);
        sk_PKCS12_SAFEBAG_pop_free(lpBags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(lpSafes, PKCS7_free);
    if (!bDone)
        FreeContent(lpContent);
    return bDone;
}

// The same through the legacy provider; FALSE when it is not there.
static BOOL ReadLegacyContent(PKCS12 *lpPfx, const char *pszPassword,
                              PFX_CONTENT *lpContent) {
    pthread_once(&g_LegacyOnce, CreateLegacyContext);
    if (g_lpLegacyContext == NULL)
        return FALSE;
    // The thread's default context, for this thread only and only here.
    OSSL_LIB_CTX *lpPrevious = OSSL_LIB_CTX_set0_default(g_lpLegacyContext);
    BOOL bDone = ReadContent(lpPfx, pszPassword, lpContent);
    OSSL_LIB_CTX_set0_default(lpPrevious);
    return bDone;
}

// Reads the content with the first password that opens it.
static BOOL OpenContent(PKCS12 *lpPfx, const char *pszPassword,
                        PFX_CONTENT *lpContent) {
    const char *apszTried[2] = {pszPassword, NULL};
    int nTried = 1;
    if (pszPassword == NULL || pszPassword[0] == '\0') {
        apszTried[0] = NULL;
        apszTried[1] = "";
        nTried = 2;
    }
    if (PKCS12_mac_present(lpPfx)) {
        // The MAC tells which password is right.
        int i = 0;
        while (i < nTried &&
               PKCS12_verify_mac(lpPfx, apszTried[i],
                                 PasswordLength(apszTried[i])) != 1)
            i++;
        if (i == nTried)
            return FALSE;
        apszTried[0] = apszTried[i];
        nTried = 1;
    }
    for (int i = 0; i < nTried; i++) {
        if (ReadContent(lpPfx, apszTried[i], lpContent) ||
            ReadLegacyContent(lpPfx, apszTried[i], lpContent))
            return TRUE;
    }
    return FALSE;
}

// ---------------------------------------------------------------------------
// Into a store
// ---------------------------------------------------------------------------

// The key of the content that matches a certificate, or NULL.
static EVP_PKEY *MatchingKey(X509 *lpX509, EVP_PKEY **alpKeys, int nKeys) {
    EVP_PKEY *lpPublic = X509_get0_pubkey(lpX509);
    for (int i = 0; lpPublic != NULL && i < nKeys; i++) {
        if (alpKeys[i] != NULL && EVP_PKEY_eq(lpPublic, alpKeys[i]) == 1)
            return alpKeys[i];
    }
    return NULL;
}

static BOOL StoreContent(const PFX_CONTENT *lpContent,
                         const char *pszFallbackName, HCERTSTORE hStore) {
    EVP_PKEY *alpKeys[PFX_MAX_KEYS] = {};
    for (int i = 0; i < lpContent->nKeys; i++)
        alpKeys[i] = EVP_PKCS82PKEY(lpContent->apKeys[i]);
    // The file's own certificate: the first with a key, else the first.
    int iOwn = 0;
    for (int i = lpContent->nCertificates - 1; i >= 0; i--) {
        if (MatchingKey(lpContent->aCertificates[i].lpX509, alpKeys,
                        lpContent->nKeys) != NULL)
            iOwn = i;
    }
    BOOL bDone = TRUE;
    for (int i = 0; bDone && i < lpContent->nCertificates; i++) {
        const PFX_CERTIFICATE *lpEntry = &lpContent->aCertificates[i];
        const char *pszName = lpEntry->pszFriendlyName;
        if (pszName == NULL && i == iOwn)
            pszName = pszFallbackName;
        bDone = AddCertificateWithKey(
            hStore, lpEntry->lpX509,
            MatchingKey(lpEntry->lpX509, alpKeys, lpContent->nKeys), pszName,
            NULL);
    }
    for (int i = 0; i < lpContent->nKeys; i++)
        EVP_PKEY_free(alpKeys[i]);
    return bDone;
}

BOOL ImportPkcs12(const BYTE *pb, size_t cb, const char *pszPassword,
                  const char *pszFallbackName, HCERTSTORE hStore) {
    if (pb == NULL || cb == 0 || cb > static_cast<size_t>(PFX_MAX_SIZE))
        return FALSE;
    const unsigned char *p = pb;
    PKCS12 *lpPfx = d2i_PKCS12(NULL, &p, static_cast<long>(cb));
    if (lpPfx == NULL) {
        ERR_clear_error();
        return FALSE;
    }
    PFX_CONTENT *lpContent =
        static_cast<PFX_CONTENT *>(calloc(1, sizeof(PFX_CONTENT)));
    BOOL bDone = lpContent != NULL &&
                 OpenContent(lpPfx, pszPassword, lpContent) &&
                 StoreContent(lpContent, pszFallbackName, hStore);
    if (lpContent != NULL)
        FreeContent(lpContent);
    free(lpContent);
    PKCS12_free(lpPfx);
    ERR_clear_error();
    return bDone;
}

// ---------------------------------------------------------------------------
// Exports
// ---------------------------------------------------------------------------

SECURITY_EXPORT BOOL WINAPI PFXIsPFXBlob(CRYPT_DATA_BLOB *pPFX) {
    if (pPFX == NULL || pPFX->pbData == NULL || pPFX->cbData == 0 ||
        pPFX->cbData > PFX_MAX_SIZE)
        return FALSE;
    const unsigned char *p = pPFX->pbData;
    PKCS12 *lpPfx = d2i_PKCS12(NULL, &p, static_cast<long>(pPFX->cbData));
    ERR_clear_error();
    BOOL bPfx = lpPfx != NULL;
    PKCS12_free(lpPfx);
    return bPfx;
}

// A new memory store with the blob's certificates; NULL for no PFX or a
// wrong password. The key flags have no meaning here: keys live with
// their contexts.
SECURITY_EXPORT HCERTSTORE WINAPI PFXImportCertStore(CRYPT_DATA_BLOB *pPFX,
                                                     LPCWSTR szPassword,
                                                     DWORD dwFlags) {
    (void)dwFlags;
    if (pPFX == NULL)
        return NULL;
    char *pszPassword = NULL;
    if (szPassword != NULL) {
        pszPassword = WideToUtf8(szPassword);
        if (pszPassword == NULL)
            return NULL;
    }
    HCERTSTORE hStore = CreateMemoryStore();
    if (hStore != NULL &&
        !ImportPkcs12(pPFX->pbData, pPFX->cbData, pszPassword, NULL, hStore)) {
        CertCloseStore(hStore, 0);
        hStore = NULL;
    }
    if (pszPassword != NULL) {
        OPENSSL_cleanse(pszPassword, strlen(pszPassword));
        free(pszPassword);
    }
    return hStore;
}
