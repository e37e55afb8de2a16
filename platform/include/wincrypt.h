// wincrypt.h - certificate types of the platform layer: the handles, the
// certificate context with its parsed CERT_INFO, encodings and algorithm
// ids, stores, names, chains and policies, and the certificate functions.
#ifndef SMTPCLIENT_PLATFORM_WINCRYPT_H
#define SMTPCLIENT_PLATFORM_WINCRYPT_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// Gives certificate code its record layouts, constants and function signatures; nothing here runs.
// The handles and records follow the path of a check: an opened store yields certificate contexts,
// a context is built into a chain context, and a policy call judges that chain and writes its
// verdict into a status record. Contexts and chains are handed out through pointers to const and
// go back to their own free functions, while the parameter records are filled in by the caller.
// Parts of one flag set stand far apart, so search the whole header before adding a value.
typedef void *HCERTSTORE;
typedef unsigned int ALG_ID;

// Declared ahead of its body so that the const pointer type can be used in declarations before the
// fields are known.
typedef struct _CERT_CONTEXT CERT_CONTEXT;
typedef const CERT_CONTEXT *PCCERT_CONTEXT;

/* ------------------------------------------------------------------ */
/* Certificate records                                                 */
/* ------------------------------------------------------------------ */

/* Encodings. */
#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

// One layout under many names: to the compiler a name, a hash and an integer are the same type, so
// passing the wrong kind of blob is not caught. The length is cbData alone; the bytes may contain
// zeros and have no terminator.
typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE *pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_OBJID_BLOB,
    *PCRYPT_OBJID_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB, CRYPT_DATA_BLOB,
    *PCRYPT_DATA_BLOB, CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB;

// Bit strings need not fill their last byte: cUnusedBits counts the low bits there that do not
// belong to the value. A string of 9 bits has cbData 2 and cUnusedBits 7.
typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE *pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

#define CERT_V1 0
// Version numbers count from zero, as in the encoded certificate, so a version 3 certificate
// carries 2.
#define CERT_V2 1
#define CERT_V3 2

/* The parsed certificate; the serial number is little-endian. */
typedef struct _CERT_INFO {
    DWORD dwVersion;
    // The byte order is the reverse of the encoded certificate's: serial number 0x0102 is held as
    // the bytes 02 01. Reverse it before printing it or comparing it with encoded bytes.
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    // Number of records in the rgExtension array; with 0 there is nothing to read through the
    // pointer.
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

// Holds the same certificate twice: cbCertEncoded bytes of encoding at pbCertEncoded, and the
// parsed form at pCertInfo. Changing one does not update the other, which is one reason to pass it
// around as PCCERT_CONTEXT.
struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE *pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
};
typedef CERT_CONTEXT *PCERT_CONTEXT;

/* CertCloseStore flags. */
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
// With the force flag the store's contexts are freed even if still held, so pointers to them
// become invalid; the check flag only makes the close report that some are still in use.
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

/* Algorithm ids reported in the connection info: classes, types, ids. */
#define ALG_CLASS_SIGNATURE (1 << 13)
// The class fills bits 13 to 15 of an algorithm id: 3 << 13 is 0x6000, 4 << 13 is 0x8000 and 5 <<
// 13 is 0xA000. Masking an id with 0xE000 therefore gives its class, for example 0x660E gives
// 0x6000, data encryption.
#define ALG_CLASS_DATA_ENCRYPT (3 << 13)
#define ALG_CLASS_HASH (4 << 13)
#define ALG_CLASS_KEY_EXCHANGE (5 << 13)

#define CALG_MD5 0x00008003
#define CALG_SHA1 0x00008004
#define CALG_SHA_256 0x0000800C
#define CALG_SHA_384 0x0000800D
#define CALG_SHA_512 0x0000800E
#define CALG_RC4 0x00006801
#define CALG_3DES 0x00006603
#define CALG_AES_128 0x0000660E
#define CALG_AES_192 0x0000660F
#define CALG_AES_256 0x00006610
// Names the cipher without a key length, unlike the three ids before it, so code that maps ids to
// key sizes cannot get one from this id.
#define CALG_AES 0x00006611
#define CALG_RSA_KEYX 0x0000A400
#define CALG_DH_EPHEM 0x0000AA02
#define CALG_ECDH 0x0000AA05
#define CALG_ECDH_EPHEM 0x0000AE06

/* ------------------------------------------------------------------ */
/* Stores                                                              */
/* ------------------------------------------------------------------ */

typedef ULONG_PTR HCRYPTPROV_LEGACY;

/* Store providers (small integers in place of a name). */
#define CERT_STORE_PROV_MEMORY ((LPCSTR)(ULONG_PTR)2)
// The number is carried in a pointer type and must be compared as a value, never read as a string.
// The cast through ULONG_PTR first widens it to pointer size.
#define CERT_STORE_PROV_SYSTEM_A ((LPCSTR)(ULONG_PTR)9)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)(ULONG_PTR)10)
// The plain name means the wide form, so the store name passed in pvPara must be UTF-16; a char
// string needs CERT_STORE_PROV_SYSTEM_A.
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

/* Store locations and open flags. */
#define CERT_SYSTEM_STORE_LOCATION_SHIFT 16
#define CERT_SYSTEM_STORE_CURRENT_USER_ID 1
#define CERT_SYSTEM_STORE_LOCAL_MACHINE_ID 2
// This is the location id shifted into place: 1 << 16 is 0x00010000, and id 2 gives 0x00020000. A
// new location must keep to this pattern.
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000
// The open flags lie below the location mask, so both fit in one dwFlags: current user, read-only
// and open-existing together are 0x0001C000, and the mask brings back 0x00010000.
#define CERT_STORE_READONLY_FLAG 0x00008000
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000

/* Certificate properties. */
#define CERT_KEY_PROV_INFO_PROP_ID 2
#define CERT_SHA1_HASH_PROP_ID 3
#define CERT_FRIENDLY_NAME_PROP_ID 11

/* Search types of CertFindCertificateInStore. */
#define CERT_COMPARE_SHIFT 16
#define CERT_COMPARE_ANY 0
#define CERT_COMPARE_NAME_STR_A 7
#define CERT_COMPARE_NAME_STR_W 8
#define CERT_INFO_SUBJECT_FLAG 7
#define CERT_INFO_ISSUER_FLAG 4
#define CERT_FIND_ANY (CERT_COMPARE_ANY << CERT_COMPARE_SHIFT)
// The high half says how to compare and the low half which name to look at: 7 << 16 | 7 is
// 0x00070007. The search text in pvFindPara is a char string for the A forms and UTF-16 for the W
// forms.
#define CERT_FIND_SUBJECT_STR_A                                                \
    (CERT_COMPARE_NAME_STR_A << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
#define CERT_FIND_SUBJECT_STR_W                                                \
    (CERT_COMPARE_NAME_STR_W << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
// Same comparison as the subject search but with the issuer in the low half, giving 0x00070004.
#define CERT_FIND_ISSUER_STR_A                                                 \
    (CERT_COMPARE_NAME_STR_A << CERT_COMPARE_SHIFT | CERT_INFO_ISSUER_FLAG)
#define CERT_FIND_ISSUER_STR_W                                                 \
    (CERT_COMPARE_NAME_STR_W << CERT_COMPARE_SHIFT | CERT_INFO_ISSUER_FLAG)

/* PKCS #12 import. */
#define CRYPT_EXPORTABLE 0x00000001
#define CRYPT_USER_KEYSET 0x00001000
#define CRYPT_MACHINE_KEYSET 0x00000020

/* ------------------------------------------------------------------ */
/* Names                                                               */
/* ------------------------------------------------------------------ */

#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
// The formats 1, 2 and 3 are plain values, not bits, while the flags below them are high bits
// added with OR. X.500 format in reverse order is 0x02000003, so the flags must be masked off
// before the format is compared.
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000
#define CERT_NAME_STR_CRLF_FLAG 0x08000000
#define CERT_NAME_STR_COMMA_FLAG 0x04000000
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

/* CertGetNameStringA. */
#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_DNS_TYPE 6
// Belongs in dwFlags, not in dwType, where the same number means the e-mail type. It selects the
// issuer's name instead of the subject's.
#define CERT_NAME_ISSUER_FLAG 0x00000001

/* ------------------------------------------------------------------ */
/* Chains and policies                                                 */
/* ------------------------------------------------------------------ */

typedef void *HCERTCHAINENGINE;

#define szOID_PKIX_KP_SERVER_AUTH "1.3.6.1.5.5.7.3.1"
#define szOID_PKIX_KP_CLIENT_AUTH "1.3.6.1.5.5.7.3.2"

typedef struct _CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
} CERT_TRUST_STATUS, *PCERT_TRUST_STATUS;

/* dwErrorStatus bits. */
#define CERT_TRUST_NO_ERROR 0x00000000
// Several bits can be set at once: an expired certificate under an untrusted root gives
// 0x00000021. Test single faults with &, and compare the whole value only with
// CERT_TRUST_NO_ERROR.
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001
#define CERT_TRUST_IS_REVOKED 0x00000004
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020
// Says that revocation could not be determined, which is a different result from
// CERT_TRUST_IS_REVOKED.
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040
#define CERT_TRUST_INVALID_EXTENSION 0x00000100
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400
// The chain stops before a root because an issuer was not found.
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000

/* dwInfoStatus bits. */
#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001
// These values overlap the error bits: 0x00000004 here is a name match, but in dwErrorStatus it
// means revoked. Never test one field with the other's constants.
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008

typedef struct _CERT_ENHKEY_USAGE {
    DWORD cUsageIdentifier;
    LPSTR *rgpszUsageIdentifier;
} CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

// AND asks for every listed usage, OR is content with one of them; for a list of one usage they
// amount to the same.
#define USAGE_MATCH_TYPE_AND 0x00000000
#define USAGE_MATCH_TYPE_OR 0x00000001

typedef struct _CERT_USAGE_MATCH {
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH, *PCERT_USAGE_MATCH;

// The caller sets cbSize to the size of the record and clears what it does not use, since stray
// values in RequestedUsage would be taken as a usage request.
typedef struct _CERT_CHAIN_PARA {
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

typedef struct _CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    // Status of this one certificate; the simple chain and the chain context each carry a combined
    // status of their own.
    CERT_TRUST_STATUS TrustStatus;
    void *pRevocationInfo;
    PCERT_ENHKEY_USAGE pIssuanceUsage;
    PCERT_ENHKEY_USAGE pApplicationUsage;
    LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;
typedef const CERT_CHAIN_ELEMENT *PCCERT_CHAIN_ELEMENT;

// The elements are reached through an array of pointers, so an entry is
// rgpElement[i]->pCertContext. Element 0 is the end certificate and the issuers follow it.
typedef struct _CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT *rgpElement;
    void *pTrustListInfo;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;
typedef const CERT_SIMPLE_CHAIN *PCCERT_SIMPLE_CHAIN;

// The names must exist before the body because the record holds pointers to other contexts of its
// own type.
typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT *PCCERT_CHAIN_CONTEXT;
struct _CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN *rgpChain;
    DWORD cLowerQualityChainContext;
    PCCERT_CHAIN_CONTEXT *rgpLowerQualityChainContext;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
};

/* Chain search by issuer (client certificates the server accepts). */
#define CERT_CHAIN_FIND_BY_ISSUER 1

typedef BOOL(WINAPI *PFN_CERT_CHAIN_FIND_BY_ISSUER_CALLBACK)(
    PCCERT_CONTEXT pCert, void *pvFindArg);

// Passed as pvFindPara together with CERT_CHAIN_FIND_BY_ISSUER. The issuer array has the same form
// as aIssuers and cIssuers in the secure channel's issuer list, so that list fits here directly;
// it must then not be released until the search is over.
typedef struct _CERT_CHAIN_FIND_BY_ISSUER_PARA {
    DWORD cbSize;
    LPCSTR pszUsageIdentifier;
    DWORD dwKeySpec;
    DWORD dwAcquirePrivateKeyFlags;
    DWORD cIssuer;
    CERT_NAME_BLOB *rgIssuer;
    PFN_CERT_CHAIN_FIND_BY_ISSUER_CALLBACK pfnFindCallback;
    void *pvFindArg;
} CERT_CHAIN_FIND_BY_ISSUER_PARA, *PCERT_CHAIN_FIND_BY_ISSUER_PARA;

/* Policies. */
#define CERT_CHAIN_POLICY_BASE ((LPCSTR)(ULONG_PTR)1)
#define CERT_CHAIN_POLICY_SSL ((LPCSTR)(ULONG_PTR)4)

typedef struct _CERT_CHAIN_POLICY_PARA {
    DWORD cbSize;
    DWORD dwFlags;
    // Untyped, because its meaning depends on the policy: CERT_CHAIN_POLICY_SSL expects an
    // HTTPSPolicyCallbackData here, and the compiler cannot check that.
    void *pvExtraPolicyPara;
} CERT_CHAIN_POLICY_PARA, *PCERT_CHAIN_POLICY_PARA;

typedef struct _CERT_CHAIN_POLICY_STATUS {
    DWORD cbSize;
    // The verdict, 0 when the chain passes. The policy function's BOOL result only says whether
    // the check could be made, so a caller must test both.
    DWORD dwError;
    // The two indexes point to the chain and the element at fault; they are signed because -1
    // means that the error belongs to no single one.
    LONG lChainIndex;
    LONG lElementIndex;
    void *pvExtraPolicyStatus;
} CERT_CHAIN_POLICY_STATUS, *PCERT_CHAIN_POLICY_STATUS;

#define AUTHTYPE_CLIENT 1
// Names the side whose certificate is checked, not the caller's side: a client checking its server
// passes AUTHTYPE_SERVER.
#define AUTHTYPE_SERVER 2

typedef struct _HTTPSPolicyCallbackData {
    // Two names for one DWORD at the start of the record, so code written with either name sets
    // the same size field.
    union {
        DWORD cbStruct;
        DWORD cbSize;
    };
    DWORD dwAuthType;
    // Takes the SECURITY_FLAG_IGNORE_ bits defined near the end of the header; 0 ignores nothing.
    DWORD fdwChecks;
    // UTF-16, so a host name held as 8-bit text has to be converted first.
    WCHAR *pwszServerName;
} HTTPSPolicyCallbackData, *PHTTPSPolicyCallbackData,
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA, *PSSL_EXTRA_CERT_CHAIN_POLICY_PARA;

/* Policy errors (dwError) and the certificate library's last errors. */
#define CERT_E_EXPIRED ((LONG)0x800B0101)
// The top bit is set, so as a LONG the value is negative, here -2146762487. Fields such as dwError
// are unsigned, so cast one side when comparing to keep the signedness equal.
#define CERT_E_UNTRUSTEDROOT ((LONG)0x800B0109)
#define CERT_E_CHAINING ((LONG)0x800B010A)
#define CERT_E_WRONG_USAGE ((LONG)0x800B0110)
#define CERT_E_CN_NO_MATCH ((LONG)0x800B010F)
#define TRUST_E_CERT_SIGNATURE ((LONG)0x80096004)
#define CRYPT_E_NOT_FOUND ((LONG)0x80092004)
#define CRYPT_E_NO_MATCH ((LONG)0x80092009)
#define CRYPT_E_BAD_ENCODE ((LONG)0x80092002)
#define CRYPT_E_ASN1_BADTAG ((LONG)0x8009310B)

/* ------------------------------------------------------------------ */
/* Functions                                                           */
/* ------------------------------------------------------------------ */
/* Declared for the module that provides them and for its tests; the
   library itself binds them by name and uses these types only. */

typedef HCERTSTORE(WINAPI *PFN_CertOpenStore)(LPCSTR lpszStoreProvider,
                                              DWORD dwEncodingType,
                                              HCRYPTPROV_LEGACY hCryptProv,
                                              DWORD dwFlags,
                                              const void *pvPara);
// Each of these pointer types must match the prototype of the same name below. A function found by
// name is cast to its type, so a differing parameter would go unnoticed by the compiler and break
// the call at run time.
typedef HCERTSTORE(WINAPI *PFN_CertOpenSystemStoreA)(
    HCRYPTPROV_LEGACY hProv, LPCSTR szSubsystemProtocol);
typedef BOOL(WINAPI *PFN_CertCloseStore)(HCERTSTORE hCertStore, DWORD dwFlags);
typedef BOOL(WINAPI *PFN_CertFreeCertificateContext)(
    PCCERT_CONTEXT pCertContext);
typedef PCCERT_CONTEXT(WINAPI *PFN_CertEnumCertificatesInStore)(
    HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
typedef PCCERT_CONTEXT(WINAPI *PFN_CertFindCertificateInStore)(
    HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
    DWORD dwFindType, const void *pvFindPara, PCCERT_CONTEXT pPrevCertContext);
typedef PCCERT_CHAIN_CONTEXT(WINAPI *PFN_CertFindChainInStore)(
    HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
    DWORD dwFindType, const void *pvFindPara,
    PCCERT_CHAIN_CONTEXT pPrevChainContext);
typedef BOOL(WINAPI *PFN_CertVerifyCertificateChainPolicy)(
    LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
    PCERT_CHAIN_POLICY_PARA pPolicyPara,
    PCERT_CHAIN_POLICY_STATUS pPolicyStatus);
typedef void(WINAPI *PFN_CertFreeCertificateChain)(
    PCCERT_CHAIN_CONTEXT pChainContext);
typedef BOOL(WINAPI *PFN_CertGetCertificateChain)(
    HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
    LPFILETIME pTime, HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara,
    DWORD dwFlags, LPVOID pvReserved, PCCERT_CHAIN_CONTEXT *ppChainContext);
typedef DWORD(WINAPI *PFN_CertGetNameStringA)(PCCERT_CONTEXT pCertContext,
                                              DWORD dwType, DWORD dwFlags,
                                              void *pvTypePara,
                                              LPSTR pszNameString,
                                              DWORD cchNameString);
typedef DWORD(WINAPI *PFN_CertNameToStrA)(DWORD dwCertEncodingType,
                                          PCERT_NAME_BLOB pName,
                                          DWORD dwStrType, LPSTR psz,
                                          DWORD csz);
typedef BOOL(WINAPI *PFN_CertGetCertificateContextProperty)(
    PCCERT_CONTEXT pCertContext, DWORD dwPropId, void *pvData, DWORD *pcbData);
typedef BOOL(WINAPI *PFN_PFXIsPFXBlob)(CRYPT_DATA_BLOB *pPFX);
typedef HCERTSTORE(WINAPI *PFN_PFXImportCertStore)(CRYPT_DATA_BLOB *pPFX,
                                                   LPCWSTR szPassword,
                                                   DWORD dwFlags);

// The returned store handle belongs to the caller, who gives it back with CertCloseStore.
HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                                const void *pvPara);
HCERTSTORE WINAPI CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv,
                                       LPCSTR szSubsystemProtocol);
BOOL WINAPI CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
// Adds a reference to the context, to be matched by its own CertFreeCertificateContext. Use it to
// keep a certificate beyond the enumeration step that would free it.
PCCERT_CONTEXT WINAPI
CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
// Start with NULL and pass the previous result each time. The call frees that previous context, so
// it must not be freed or used again; a loop left early must free the last one itself.
PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(
    HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
// Continues and frees through pPrevCertContext just as the enumeration does.
PCCERT_CONTEXT WINAPI CertFindCertificateInStore(
    HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
    DWORD dwFindType, const void *pvFindPara, PCCERT_CONTEXT pPrevCertContext);
// dwAddDisposition takes one of the CERT_STORE_ADD_ values at the end of the header and decides
// what happens when the certificate is already in the store.
BOOL WINAPI CertAddEncodedCertificateToStore(
    HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE *pbCertEncoded,
    DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT *ppCertContext);
PCCERT_CHAIN_CONTEXT WINAPI CertFindChainInStore(
    HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
    DWORD dwFindType, const void *pvFindPara,
    PCCERT_CHAIN_CONTEXT pPrevChainContext);
BOOL WINAPI CertVerifyCertificateChainPolicy(
    LPCSTR pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
    PCERT_CHAIN_POLICY_PARA pPolicyPara,
    PCERT_CHAIN_POLICY_STATUS pPolicyStatus);
void WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
// Success means that a chain was built, not that it is trusted: faults are in its TrustStatus. The
// chain returned through ppChainContext is released with CertFreeCertificateChain.
BOOL WINAPI CertGetCertificateChain(
    HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
    LPFILETIME pTime, HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara,
    DWORD dwFlags, LPVOID pvReserved, PCCERT_CHAIN_CONTEXT *ppChainContext);
// The returned length includes the terminating zero, so 1 means that no name was found. Calling
// with no buffer and size 0 gives the size to allocate.
DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType,
                                DWORD dwFlags, void *pvTypePara,
                                LPSTR pszNameString, DWORD cchNameString);
DWORD WINAPI CertNameToStrA(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName,
                            DWORD dwStrType, LPSTR psz, DWORD csz);
// pcbData goes both ways: the buffer size on entry, the property's size on return. With pvData
// NULL only the size is reported.
BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext,
                                              DWORD dwPropId, void *pvData,
                                              DWORD *pcbData);
BOOL WINAPI PFXIsPFXBlob(CRYPT_DATA_BLOB *pPFX);
// The password is UTF-16, and the result is a new store that the caller must close.
HCERTSTORE WINAPI PFXImportCertStore(CRYPT_DATA_BLOB *pPFX, LPCWSTR szPassword,
                                     DWORD dwFlags);

/* More trust errors, policy flags, SSL check flags and policy errors. */
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200
// Together with the line above it fills the gaps at 0x200 and 0x800 in the dwErrorStatus bits
// listed earlier.
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800

#define CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG 0x00000001
#define CERT_CHAIN_POLICY_IGNORE_CTL_NOT_TIME_VALID_FLAG 0x00000002
#define CERT_CHAIN_POLICY_IGNORE_NOT_TIME_NESTED_FLAG 0x00000004
// The three time flags before it joined: 1 | 2 | 4 is 7. A further time flag would have to be
// added here too.
#define CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS 0x00000007
#define CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG 0x00000008
#define CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG 0x00000010
#define CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG 0x00000020
#define CERT_CHAIN_POLICY_IGNORE_INVALID_NAME_FLAG 0x00000040
#define CERT_CHAIN_POLICY_IGNORE_INVALID_POLICY_FLAG 0x00000080

// These go into fdwChecks, the CERT_CHAIN_POLICY_ flags above into dwFlags of the policy
// parameters. The sets are not interchangeable: 0x00000080 ignores revocation here but an invalid
// policy there.
#define SECURITY_FLAG_IGNORE_REVOCATION 0x00000080
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100
#define SECURITY_FLAG_IGNORE_WRONG_USAGE 0x00000200
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000

#define CERT_E_INVALID_POLICY ((LONG)0x800B0113)
#define CERT_E_INVALID_NAME ((LONG)0x800B0114)
#define TRUST_E_BASIC_CONSTRAINTS ((LONG)0x80096019)

/* CertAddEncodedCertificateToStore dispositions. */
#define CERT_STORE_ADD_NEW 1
// Plain values, not bits: 3 means replace and is not 1 and 2 combined. This one keeps the stored
// certificate, where CERT_STORE_ADD_NEW fails on a duplicate.
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4

#ifdef __cplusplus
}
#endif

#endif
