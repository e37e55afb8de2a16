// info.cpp - SmtpGetSecurityInformation: how a session is secured, read
// from the established context and translated from the provider's
// identifiers into the library's SECURITY_* values, with the server
// certificate's validity dates and its issuer and subject as text.
#include "security/provider.h"
#include "security/secure.h"
#include "frame/frame.h"

#include <new>
#include <string.h>

// Algorithm identifiers the table below names; not every platform header
// has the older ones.
#ifndef CALG_RC2
#define CALG_RC2 0x00006602
#endif
#ifndef CALG_DES
#define CALG_DES 0x00006601
#endif
#ifndef CALG_SKIPJACK
#define CALG_SKIPJACK 0x0000660A
#endif
#ifndef CALG_RSA_SIGN
#define CALG_RSA_SIGN 0x00002400
#endif
#ifndef CALG_KEA_KEYX
#define CALG_KEA_KEYX 0x0000AA04
#endif

// The record as the caller must size it at least.
#define SECURITYINFO_SIZE_A ((DWORD)sizeof(SECURITYINFOA))
#define SECURITYINFO_SIZE_W ((DWORD)sizeof(SECURITYINFOW))

// Names are asked for in both encodings the certificate library knows.
#define NAME_ENCODINGS (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)

// Matches the whole value, not single bits: anything but these four client-side identifiers is
// reported as unknown, and the query itself still succeeds.
static DWORD ProtocolOf(DWORD dwProtocol) {
    switch (dwProtocol) {
    case SP_PROT_PCT1_CLIENT:
        return SECURITY_PROTOCOL_PCT1;
    case SP_PROT_SSL2_CLIENT:
        return SECURITY_PROTOCOL_SSL2;
    case SP_PROT_SSL3_CLIENT:
        return SECURITY_PROTOCOL_SSL3;
    case SP_PROT_TLS1_CLIENT:
        return SECURITY_PROTOCOL_TLS1;
    default:
        return SECURITY_PROTOCOL_UNKNOWN;
    }
}

// An identifier without an entry only loses its name: the caller still gets the provider's
// strength figure, which is passed on untranslated.
static DWORD CipherOf(ALG_ID aiCipher) {
    switch (aiCipher) {
    case CALG_RC2:
        return SECURITY_CIPHER_RC2;
    case CALG_RC4:
        return SECURITY_CIPHER_RC4;
    case CALG_DES:
        return SECURITY_CIPHER_DES;
    case CALG_3DES:
        return SECURITY_CIPHER_DES3;
    case CALG_SKIPJACK:
        return SECURITY_CIPHER_SKIPJACK;
    default:
        return SECURITY_CIPHER_UNKNOWN;
    }
}

static DWORD HashOf(ALG_ID aiHash) {
    switch (aiHash) {
    case CALG_MD5:
        return SECURITY_HASH_MD5;
    case CALG_SHA1:
        return SECURITY_HASH_SHA;
    default:
        return SECURITY_HASH_UNKNOWN;
    }
}

// Two RSA identifiers, signing and key exchange, fold into one value, so the caller cannot tell
// them apart.
static DWORD KeyExchangeOf(ALG_ID aiExch) {
    switch (aiExch) {
    case CALG_RSA_SIGN:
    case CALG_RSA_KEYX:
        return SECURITY_KEYEX_RSA;
    case CALG_KEA_KEYX:
        return SECURITY_KEYEX_KEA;
    case CALG_DH_EPHEM:
        return SECURITY_KEYEX_DH;
    default:
        return SECURITY_KEYEX_UNKNOWN;
    }
}

// A certificate time (UTC) as a calendar date and time in UTC, with the
// day of the week; a time the system cannot convert gives a zeroed record.
static void FileTimeToUtc(const FILETIME &ft, SYSTEMTIME *lpTime) {
    if (!FileTimeToSystemTime(&ft, lpTime))
        memset(lpTime, 0, sizeof(*lpTime));
}

// A name as X.500 text in a buffer of its own; null when it cannot be
// formatted or the buffer not allocated.
static LPSTR FormatName(PCERT_NAME_BLOB lpName, DWORD dwStrType) {
    // The first call has no buffer and only returns the length needed, terminator included.
    DWORD cch = g_Certificates.pfn_CertNameToStrA(NAME_ENCODINGS, lpName,
                                                  dwStrType, nullptr, 0);
    if (cch == 0)
        return nullptr;
    LPSTR lpszText = new (std::nothrow) CHAR[cch];
    if (lpszText == nullptr)
        return nullptr;
    if (g_Certificates.pfn_CertNameToStrA(NAME_ENCODINGS, lpName, dwStrType,
                                          lpszText, cch) == 0) {
        delete[] lpszText;
        return nullptr;
    }
    // The length is at least 1 here, so the index is valid, and the text ends inside its buffer
    // whatever the second call wrote.
    lpszText[cch - 1] = '\0';
    return lpszText;
}

extern "C" BOOL WINAPI
SmtpGetSecurityInformationA(HCLIENT hClient, LPSECURITYINFOA lpSecurityInfo) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    if (lpSecurityInfo == nullptr ||
        lpSecurityInfo->dwSize < SECURITYINFO_SIZE_A) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memset(lpSecurityInfo, 0, lpSecurityInfo->dwSize);
    lpSecurityInfo->dwSize = SECURITYINFO_SIZE_A;
    if (!WasSecurityAttempted())
        return TRUE;
    if (!IsSecurityAvailable())
        return FALSE;
    if (!lpSession->bSecure)
        return TRUE;

    SecPkgContext_ConnectionInfo connection;
    memset(&connection, 0, sizeof(connection));
    lpSession->nSecurityStatus = g_Provider.QueryContextAttributesA(
        &lpSession->hContext, SECPKG_ATTR_CONNECTION_INFO, &connection);
    if (lpSession->nSecurityStatus != SEC_E_OK) {
        SmtpSetLastError(WL_ERROR_SECURITY_CONTEXT);
        return FALSE;
    }
    lpSecurityInfo->dwProtocol = ProtocolOf(connection.dwProtocol);
    lpSecurityInfo->dwCipher = CipherOf(connection.aiCipher);
    lpSecurityInfo->dwCipherStrength = connection.dwCipherStrength;
    lpSecurityInfo->dwHash = HashOf(connection.aiHash);
    lpSecurityInfo->dwHashStrength = connection.dwHashStrength;
    lpSecurityInfo->dwKeyExchange = KeyExchangeOf(connection.aiExch);
    lpSecurityInfo->dwCertStatus = SECURITY_CERTIFICATE_VALID;

    delete[] lpSession->lpszIssuerName;
    lpSession->lpszIssuerName = nullptr;
    delete[] lpSession->lpszSubjectName;
    lpSession->lpszSubjectName = nullptr;

    PCCERT_CONTEXT lpCert = nullptr;
    lpSession->nSecurityStatus = g_Provider.QueryContextAttributesA(
        &lpSession->hContext, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &lpCert);
    if (lpSession->nSecurityStatus != SEC_E_OK || lpCert == nullptr)
        return TRUE;
    PCERT_INFO lpInfo = lpCert->pCertInfo;
    // Values of one multi-valued part: a space in the issuer, " + " in the
    // subject.
    lpSession->lpszIssuerName = FormatName(
        &lpInfo->Issuer, CERT_X500_NAME_STR | CERT_NAME_STR_NO_PLUS_FLAG);
    lpSession->lpszSubjectName =
        FormatName(&lpInfo->Subject, CERT_X500_NAME_STR);
    lpSecurityInfo->lpszCertIssuer = lpSession->lpszIssuerName;
    lpSecurityInfo->lpszCertSubject = lpSession->lpszSubjectName;
    FileTimeToUtc(lpInfo->NotBefore, &lpSecurityInfo->stCertIssued);
    FileTimeToUtc(lpInfo->NotAfter, &lpSecurityInfo->stCertExpires);
    g_Certificates.pfn_CertFreeCertificateContext(lpCert);
    return TRUE;
}

// A wide copy of a session's 8-bit name, replacing the previous one.
static LPWSTR WidenName(LPSTR lpszName, LPWSTR *lplpszWide) {
    // Wide text handed out by an earlier call for this name becomes invalid here.
    delete[] * lplpszWide;
    *lplpszWide = AllocateWideText(lpszName);
    return *lplpszWide;
}

extern "C" BOOL WINAPI
SmtpGetSecurityInformationW(HCLIENT hClient, LPSECURITYINFOW lpSecurityInfo) {
    SessionCall call(hClient);
    if (FindSessionByHandle(hClient) == nullptr)
        return FALSE;
    if (lpSecurityInfo == nullptr ||
        lpSecurityInfo->dwSize < SECURITYINFO_SIZE_W) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    memset(lpSecurityInfo, 0, lpSecurityInfo->dwSize);
    lpSecurityInfo->dwSize = SECURITYINFO_SIZE_W;
    SECURITYINFOA info;
    memset(&info, 0, sizeof(info));
    info.dwSize = sizeof(info);
    if (!SmtpGetSecurityInformationA(hClient, &info))
        return FALSE;
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    lpSecurityInfo->dwProtocol = info.dwProtocol;
    lpSecurityInfo->dwCipher = info.dwCipher;
    lpSecurityInfo->dwCipherStrength = info.dwCipherStrength;
    lpSecurityInfo->dwHash = info.dwHash;
    lpSecurityInfo->dwHashStrength = info.dwHashStrength;
    lpSecurityInfo->dwKeyExchange = info.dwKeyExchange;
    lpSecurityInfo->dwCertStatus = info.dwCertStatus;
    lpSecurityInfo->stCertIssued = info.stCertIssued;
    lpSecurityInfo->stCertExpires = info.stCertExpires;
    lpSecurityInfo->lpszCertIssuer =
        WidenName(info.lpszCertIssuer, &lpSession->lpwszIssuerName);
    lpSecurityInfo->lpszCertSubject =
        WidenName(info.lpszCertSubject, &lpSession->lpwszSubjectName);
    return TRUE;
}
