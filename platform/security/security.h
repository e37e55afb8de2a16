// security.h - what the parts of the Linux security module share: the
// export marker and the certificate objects the secure channel hands out.
#ifndef SMTPCLIENT_SECURITY_MODULE_H
#define SMTPCLIENT_SECURITY_MODULE_H

#include <windows.h>

#include <wincrypt.h>

#include <openssl/x509.h>

#define SECURITY_EXPORT extern "C" __attribute__((visibility("default")))

// A new, empty in-memory store with one reference (the caller's, given back
// with CertCloseStore); NULL when out of memory.
HCERTSTORE CreateMemoryStore(void);

// Adds a copy of an OpenSSL certificate to a store. With lppAdded, the new
// context is also handed out (released with CertFreeCertificateContext).
BOOL AddCertificateToStore(HCERTSTORE hStore, X509 *lpX509,
                           PCCERT_CONTEXT *lppAdded);

SECURITY_EXPORT BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore,
                                           DWORD dwFlags);
SECURITY_EXPORT BOOL WINAPI
CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

#endif
