// provider.h - the security provider and the certificate library as the
// secure channel calls them: both bound at run time, once per process, into
// the tables below. Every operation that uses either table checks
// IsSecurityAvailable first.
#ifndef SMTPCLIENT_PROVIDER_H
#define SMTPCLIENT_PROVIDER_H

#include "core.h"

// The certificate functions in resolution order: the 13 required ones, then
// the two PFX functions, which are bound together or not at all.
#define CERTIFICATE_FUNCTIONS(X)                                               \
    X(CertOpenStore)                                                           \
    X(CertOpenSystemStoreA)                                                    \
    X(CertCloseStore)                                                          \
    X(CertFreeCertificateContext)                                              \
    X(CertEnumCertificatesInStore)                                             \
    X(CertFindCertificateInStore)                                              \
    X(CertFindChainInStore)                                                    \
    X(CertVerifyCertificateChainPolicy)                                        \
    X(CertFreeCertificateChain)                                                \
    X(CertGetCertificateChain)                                                 \
    X(CertGetNameStringA)                                                      \
    X(CertNameToStrA)                                                          \
    X(CertGetCertificateContextProperty)
#define PFX_FUNCTIONS(X)                                                       \
    X(PFXIsPFXBlob)                                                            \
    X(PFXImportCertStore)

// What every step of a handshake, and the close notification's step, asks
// of the provider: sequence and replay detection, confidentiality, alerts
// for the server on failure, tokens allocated by the provider, and a stream
// (not a datagram) channel.
#define SECURE_CONTEXT_FLAGS                                                   \
    (ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |                         \
     ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |                        \
     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM)

// The functions' own types come from their declarations; nothing here is
// linked against them.
typedef struct CERTIFICATETABLE {
#define CERTIFICATE_TABLE_ENTRY(name) decltype(&::name) pfn_##name;
    CERTIFICATE_FUNCTIONS(CERTIFICATE_TABLE_ENTRY)
    PFX_FUNCTIONS(CERTIFICATE_TABLE_ENTRY)
#undef CERTIFICATE_TABLE_ENTRY
} CERTIFICATETABLE;

// The provider's dispatch table, copied whole, and the certificate table.
// Both are written only while the first binding runs and read afterwards.
extern SecurityFunctionTableA g_Provider;
extern CERTIFICATETABLE g_Certificates;

// TRUE when the binding succeeded; otherwise FALSE with
// WL_ERROR_SECURITY_NOT_INITIALIZED set.
BOOL IsSecurityAvailable(void);

// TRUE once any binding was attempted in this process.
BOOL WasSecurityAttempted(void);

#endif
