// find.cpp - searching stores in the Linux security module: a certificate
// by subject or issuer text (CertFindCertificateInStore) and a client
// certificate's chain by the authorities a server accepts
// (CertFindChainInStore). Both go on after the result of the previous call,
// which they release.
#include "security.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

// ---------------------------------------------------------------------------
// Certificates
// ---------------------------------------------------------------------------

// Whether a name's simple text (the values only) contains the text,
// ignoring case, as the certificate library compares.
static BOOL NameContains(const CERT_NAME_BLOB *pName, const char *pszText) {
    char *pszName = NameBlobText(pName, CERT_SIMPLE_NAME_STR);
    BOOL bFound = pszName != NULL && ContainsIgnoringCase(pszName, pszText);
    free(pszName);
    return bFound;
}

// The next certificate after pPrevCertContext (released) that matches:
// any certificate, or one whose subject (issuer) text contains the given
// 8-bit (UTF-8) or wide text. NULL when none is left or the search type
// is unknown.
SECURITY_EXPORT PCCERT_CONTEXT WINAPI CertFindCertificateInStore(
    HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
    DWORD dwFindType, const void *pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
    (void)dwCertEncodingType;
    (void)dwFindFlags;
    BOOL bSubject = dwFindType == CERT_FIND_SUBJECT_STR_A ||
                    dwFindType == CERT_FIND_SUBJECT_STR_W;
    BOOL bWide = dwFindType == CERT_FIND_SUBJECT_STR_W ||
                 dwFindType == CERT_FIND_ISSUER_STR_W;
    BOOL bText = bSubject || dwFindType == CERT_FIND_ISSUER_STR_A ||
                 dwFindType == CERT_FIND_ISSUER_STR_W;
    char *pszWideText = NULL;
    if (bWide && pvFindPara != NULL)
        pszWideText = WideToUtf8(static_cast<LPCWSTR>(pvFindPara));
    const char *pszText =
        bWide ? pszWideText : static_cast<const char *>(pvFindPara);
    if ((dwFindType != CERT_FIND_ANY && !bText) || (bText && pszText == NULL) ||
        !IsCertificateStore(hCertStore)) {
        free(pszWideText);
        CertFreeCertificateContext(pPrevCertContext);
        return NULL;
    }
    PCCERT_CONTEXT pCert = pPrevCertContext;
    while ((pCert = CertEnumCertificatesInStore(hCertStore, pCert)) != NULL) {
        const CERT_INFO *lpInfo = pCert->pCertInfo;
        if (!bText ||
            NameContains(bSubject ? &lpInfo->Subject : &lpInfo->Issuer,
                         pszText))
            break;
    }
    free(pszWideText);
    return pCert;
}

// ---------------------------------------------------------------------------
// Chains
// ---------------------------------------------------------------------------

static BOOL EqualBlobs(const CERT_NAME_BLOB *lpFirst,
                       const CERT_NAME_BLOB *lpSecond) {
    return lpFirst->cbData == lpSecond->cbData &&
           (lpFirst->cbData == 0 ||
            (lpFirst->pbData != NULL && lpSecond->pbData != NULL &&
             memcmp(lpFirst->pbData, lpSecond->pbData, lpFirst->cbData) == 0));
}

// Whether some certificate of the chain has one of the names as its issuer
// or subject; no names: any chain.
static BOOL ChainHasIssuer(PCCERT_CHAIN_CONTEXT pChain, DWORD cIssuer,
                           const CERT_NAME_BLOB *rgIssuer) {
    if (cIssuer == 0)
        return TRUE;
    if (rgIssuer == NULL)
        return FALSE;
    const CERT_SIMPLE_CHAIN *lpChain = pChain->rgpChain[0];
    for (DWORD i = 0; i < lpChain->cElement; i++) {
        const CERT_INFO *lpInfo =
            lpChain->rgpElement[i]->pCertContext->pCertInfo;
        for (DWORD j = 0; j < cIssuer; j++) {
            if (EqualBlobs(&lpInfo->Issuer, &rgIssuer[j]) ||
                EqualBlobs(&lpInfo->Subject, &rgIssuer[j]))
                return TRUE;
        }
    }
    return FALSE;
}

// Whether a certificate can be a client certificate for the search: it
// has a private key, may be used for the usage, and the caller's callback
// (when there is one) accepts it.
static BOOL IsCandidate(PCCERT_CONTEXT pCert,
                        const CERT_CHAIN_FIND_BY_ISSUER_PARA *lpPara) {
    if (CertificatePrivateKey(pCert) == NULL ||
        !IsValidForUsage(CertificateX509(pCert), lpPara->pszUsageIdentifier))
        return FALSE;
    if (lpPara->cbSize >= sizeof(CERT_CHAIN_FIND_BY_ISSUER_PARA) &&
        lpPara->pfnFindCallback != NULL &&
        !lpPara->pfnFindCallback(pCert, lpPara->pvFindArg))
        return FALSE;
    return TRUE;
}

// The chain of the next certificate of the store, after the end
// certificate of pPrevChainContext (released), that qualifies and whose
// chain (built from the store and the trusted roots) names one of the
// issuers. NULL when none is left.
SECURITY_EXPORT PCCERT_CHAIN_CONTEXT WINAPI CertFindChainInStore(
    HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
    DWORD dwFindType, const void *pvFindPara,
    PCCERT_CHAIN_CONTEXT pPrevChainContext) {
    (void)dwCertEncodingType;
    (void)dwFindFlags;
    PCCERT_CONTEXT pCert = NULL;
    if (pPrevChainContext != NULL && pPrevChainContext->cChain != 0 &&
        pPrevChainContext->rgpChain[0]->cElement != 0)
        pCert = CertDuplicateCertificateContext(
            pPrevChainContext->rgpChain[0]->rgpElement[0]->pCertContext);
    CertFreeCertificateChain(pPrevChainContext);
    const CERT_CHAIN_FIND_BY_ISSUER_PARA *lpPara =
        static_cast<const CERT_CHAIN_FIND_BY_ISSUER_PARA *>(pvFindPara);
    if (dwFindType != CERT_CHAIN_FIND_BY_ISSUER || lpPara == NULL ||
        lpPara->cbSize <
            offsetof(CERT_CHAIN_FIND_BY_ISSUER_PARA, pfnFindCallback) ||
        !IsCertificateStore(hCertStore)) {
        CertFreeCertificateContext(pCert);
        return NULL;
    }
    while ((pCert = CertEnumCertificatesInStore(hCertStore, pCert)) != NULL) {
        if (!IsCandidate(pCert, lpPara))
            continue;
        PCCERT_CHAIN_CONTEXT pChain = NULL;
        if (!CertGetCertificateChain(NULL, pCert, NULL, hCertStore, NULL, 0,
                                     NULL, &pChain))
            continue;
        if (ChainHasIssuer(pChain, lpPara->cIssuer, lpPara->rgIssuer)) {
            // The chain holds the certificate's context of its own.
            CertFreeCertificateContext(pCert);
            return pChain;
        }
        CertFreeCertificateChain(pChain);
    }
    return NULL;
}
