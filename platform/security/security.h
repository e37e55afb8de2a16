// security.h - what the parts of the Linux security module share: the
// export marker, the certificate objects (stores, contexts with their
// OpenSSL certificate, private key and friendly name; certstore.cpp),
// PKCS #12 import (pfx.cpp), chain building and host names (chain.cpp),
// name texts and the UTF-8/UTF-16 conversions (names.cpp).
#ifndef SMTPCLIENT_SECURITY_MODULE_H
#define SMTPCLIENT_SECURITY_MODULE_H

#include <windows.h>

#include <wincrypt.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stddef.h>
#include <time.h>

#define SECURITY_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Stores and contexts (certstore.cpp)
// ---------------------------------------------------------------------------

// A new, empty in-memory store with one reference (the caller's, given back
// with CertCloseStore); NULL when out of memory.
HCERTSTORE CreateMemoryStore(void);

// Adds a copy of an OpenSSL certificate to a store. With lppAdded, the new
// context is also handed out (released with CertFreeCertificateContext).
BOOL AddCertificateToStore(HCERTSTORE hStore, X509 *lpX509,
                           PCCERT_CONTEXT *lppAdded);

// The same with the certificate's private key (NULL: none; the context
// takes its own reference) and friendly name (UTF-8; NULL: none). Both are
// fixed when the context is made and never change afterwards.
BOOL AddCertificateWithKey(HCERTSTORE hStore, X509 *lpX509, EVP_PKEY *lpKey,
                           const char *pszFriendlyName,
                           PCCERT_CONTEXT *lppAdded);

// TRUE when the handle is a store of this module.
BOOL IsCertificateStore(HCERTSTORE hStore);

// The OpenSSL certificate and the private key behind a context; borrowed,
// valid while the context is. The key is NULL when the context has none.
X509 *CertificateX509(PCCERT_CONTEXT pCertContext);
EVP_PKEY *CertificatePrivateKey(PCCERT_CONTEXT pCertContext);

// Every certificate of a store in store order, each with a reference of the
// stack's own (release with sk_X509_pop_free(..., X509_free)); NULL when
// out of memory or not a store.
STACK_OF(X509) * StoreCertificates(HCERTSTORE hStore);

SECURITY_EXPORT BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore,
                                           DWORD dwFlags);
SECURITY_EXPORT BOOL WINAPI
CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
SECURITY_EXPORT PCCERT_CONTEXT WINAPI
CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
SECURITY_EXPORT PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(
    HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
SECURITY_EXPORT BOOL WINAPI CertGetCertificateContextProperty(
    PCCERT_CONTEXT pCertContext, DWORD dwPropId, void *pvData, DWORD *pcbData);

// ---------------------------------------------------------------------------
// PKCS #12 (pfx.cpp)
// ---------------------------------------------------------------------------

// Adds the certificates of a PKCS #12 blob to a store in the order of their
// bags, each with its private key when the blob holds the matching one and
// with its bag's friendly name. pszPassword NULL or empty tries both forms
// of "no password". pszFallbackName (UTF-8, may be NULL) names the blob's
// own certificate (the first with a key, else the first) when its bag has
// no friendly name. FALSE when the blob is no PKCS #12 or the password is
// wrong (the store then holds nothing of it) or memory runs out.
BOOL ImportPkcs12(const BYTE *pb, size_t cb, const char *pszPassword,
                  const char *pszFallbackName, HCERTSTORE hStore);

// ---------------------------------------------------------------------------
// Chains (chain.cpp)
// ---------------------------------------------------------------------------

// The trust-store chain of a certificate, end certificate first: built
// with the roots of OpenSSL's default paths (read anew at each call) and
// the given untrusted certificates (may be NULL), verified at tmAt. Every
// element carries a reference of the stack's own. NULL when out of memory.
// lpdwErrors (may be NULL) receives one CERT_TRUST_* error mask per
// element, with cErrors entries at most.
STACK_OF(X509) * BuildCertificateChain(X509 *lpX509, STACK_OF(X509) * lpExtra,
                                       time_t tmAt, DWORD *lpdwErrors,
                                       int cErrors);

SECURITY_EXPORT BOOL WINAPI CertGetCertificateChain(
    HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
    LPFILETIME pTime, HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara,
    DWORD dwFlags, LPVOID pvReserved, PCCERT_CHAIN_CONTEXT *ppChainContext);
SECURITY_EXPORT void WINAPI
CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);

// Host names (chain.cpp): the one place that reads the server's name, for
// the policy's host check and for the name the handshake sends (SNI).

// A host name has at most 255 characters (RFC 1035 2.3.4).
#define HOST_NAME_MAX_TEXT 255

// Whether a host text is an IPv4 (dotted, four decimal parts) or IPv6
// address literal, without brackets.
BOOL IsAddressLiteral(const char *pszHost);

// Whether a certificate may be used for a purpose: no extended key usage,
// or one that lists the OID (or anyExtendedKeyUsage). A NULL OID: any.
BOOL IsValidForUsage(X509 *lpX509, const char *pszUsageOid);

// ---------------------------------------------------------------------------
// Names and text (names.cpp)
// ---------------------------------------------------------------------------

SECURITY_EXPORT DWORD WINAPI CertNameToStrA(DWORD dwCertEncodingType,
                                            PCERT_NAME_BLOB pName,
                                            DWORD dwStrType, LPSTR psz,
                                            DWORD csz);

// The text of an encoded name in a CertNameToStrA form, in a new block
// (free()); NULL when the name cannot be decoded or memory runs out.
char *NameBlobText(const CERT_NAME_BLOB *pName, DWORD dwStrType);

SECURITY_EXPORT DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT pCertContext,
                                                DWORD dwType, DWORD dwFlags,
                                                void *pvTypePara,
                                                LPSTR pszNameString,
                                                DWORD cchNameString);

// UTF-16 text of UTF-8 text, with its terminator, in a new block (free());
// NULL when out of memory. Ill-formed sequences become U+FFFD.
WCHAR *Utf8ToWide(const char *psz);

// UTF-8 text of UTF-16 text, with its terminator, in a new block (free());
// NULL when out of memory. Unpaired surrogates become U+FFFD.
char *WideToUtf8(const WCHAR *pwsz);

// Whether psz contains pszPart, ASCII letters compared without regard to
// case (an empty part is contained in every text).
BOOL ContainsIgnoringCase(const char *psz, const char *pszPart);

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

// Seconds from 1 January 1601 to 1 January 1970, and FILETIME ticks a
// second.
#define FILETIME_UNIX_EPOCH 11644473600LL
#define FILETIME_TICKS 10000000LL

#endif
