// clientcert.cpp - the client side of the provider credentials: opening the
// store that holds the client certificate (a system store by name and
// location, or a PFX file), finding the certificate by friendly name or
// subject text, and acquiring the session's credentials handle with the
// accepted protocols and that certificate.
#include "security/provider.h"
#include "security/secure.h"
#include "frame/frame.h"
#include "session/session.h"

#include <new>
#include <string.h>

// The friendly-name property is read into this many bytes (256 wide
// characters); a longer name never matches.
#define FRIENDLY_NAME_SIZE 512

// The store searched when the caller names none.
#define DEFAULT_STORE_NAME "MY"

// Source bits of a session's credentials; 0 counts as the user's store.
static DWORD CertificateSources(LPSMTPSESSION lpSession) {
    DWORD dwOptions = lpSession->lpSecurityCredentials != nullptr
                          ? lpSession->lpSecurityCredentials->dwOptions
                          : 0;
    return dwOptions != 0 ? dwOptions : SECURITY_CERTSTORE_USER;
}

// ---------------------------------------------------------------------------
// The PFX file, read whole for the import
// ---------------------------------------------------------------------------

// Longest PFX file: one holds a few certificates and keys, some kilobytes;
// anything of 2 GiB or more is refused as not a PFX file without being
// read.
#define PFX_FILE_MAX 0x7FFFFFFFu

// Reads the PFX file into a private block; FALSE with the last error set.
// A file that cannot be opened counts as missing, and one that holds
// nothing to import (a folder, an empty file, one too large to hold) as
// not a PFX file.
static BOOL ReadPfxFile(LPCSTR lpszFileName, PRIVATEBLOCK *lpFile) {
    FILEREADRESULT result = ReadWholeFile(lpszFileName, PFX_FILE_MAX, lpFile);
    if (result == FILE_READ_OK && lpFile->cbData == 0) {
        FreePrivateBlock(lpFile);
        result = FILE_READ_NOT_A_FILE;
    }
    switch (result) {
    case FILE_READ_OK:
        return TRUE;
    case FILE_READ_NOT_FOUND:
    case FILE_READ_DENIED:
        SmtpSetLastError(WL_ERROR_FILE_NOT_FOUND);
        return FALSE;
    case FILE_READ_FAILED:
        SmtpSetLastError(WL_ERROR_FILE_READ_FAILED);
        return FALSE;
    default:
        SmtpSetLastError(WL_ERROR_INVALID_FILE_TYPE);
        return FALSE;
    }
}

// Imports the PFX file named by lpszFileName into hCertStore.
static BOOL OpenPfxStore(LPSMTPSESSION lpSession, LPCSTR lpszFileName) {
    if (g_Certificates.pfn_PFXIsPFXBlob == nullptr) {
        SmtpSetLastError(WL_ERROR_SECURITY_CREDENTIALS);
        return FALSE;
    }
    if (lpszFileName == nullptr || lpszFileName[0] == '\0') {
        SmtpSetLastError(WL_ERROR_INVALID_FILE_NAME);
        return FALSE;
    }
    LPCSTR lpszPassword = lpSession->lpSecurityCredentials != nullptr
                              ? lpSession->lpSecurityCredentials->lpszPassword
                              : nullptr;
    LPWSTR lpszWidePassword = nullptr;
    if (lpszPassword != nullptr && lpszPassword[0] != '\0') {
        lpszWidePassword = AllocateWideText(lpszPassword);
        if (lpszWidePassword == nullptr) {
            SmtpSetLastError(WL_ERROR_SECURITY_CREDENTIALS);
            return FALSE;
        }
    }

    PRIVATEBLOCK file;
    BOOL bResult = FALSE;
    if (ReadPfxFile(lpszFileName, &file)) {
        CRYPT_DATA_BLOB blob;
        blob.cbData = file.cbData;
        blob.pbData = reinterpret_cast<BYTE *>(file.lpData);
        if (g_Certificates.pfn_PFXIsPFXBlob(&blob))
            lpSession->hCertStore = g_Certificates.pfn_PFXImportCertStore(
                &blob, lpszWidePassword, CRYPT_USER_KEYSET);
        bResult = lpSession->hCertStore != nullptr;
        if (!bResult)
            SmtpSetLastError(WL_ERROR_SECURITY_CREDENTIALS);
        // The copy holds the private key, protected only by the password
        // (or by none).
        ClearSecret(file.lpData, file.cbData);
        FreePrivateBlock(&file);
    }
    if (lpszWidePassword != nullptr) {
        ClearSecret(lpszWidePassword,
                    (size_t)(WideLength(lpszWidePassword) + 1) * sizeof(WCHAR));
        delete[] lpszWidePassword;
    }
    return bResult;
}

BOOL OpenCertificateStore(HCLIENT hClient, LPCSTR lpszCertStore) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return FALSE;
    DWORD dwSources = CertificateSources(lpSession);
    if (lpSession->hCertStore != nullptr) {
        g_Certificates.pfn_CertCloseStore(lpSession->hCertStore, 0);
        lpSession->hCertStore = nullptr;
    }
    if (dwSources & SECURITY_CERTSTORE_PFXFILE)
        return OpenPfxStore(lpSession, lpszCertStore);

    LPWSTR lpszStoreName =
        AllocateWideText(lpszCertStore != nullptr && lpszCertStore[0] != '\0'
                             ? lpszCertStore
                             : DEFAULT_STORE_NAME);
    if (lpszStoreName == nullptr) {
        SmtpSetLastError(WL_ERROR_SECURITY_CREDENTIALS);
        return FALSE;
    }
    if (dwSources & SECURITY_CERTSTORE_MACHINE)
        lpSession->hCertStore = g_Certificates.pfn_CertOpenStore(
            CERT_STORE_PROV_SYSTEM_W, 0, 0,
            CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG,
            lpszStoreName);
    if (lpSession->hCertStore == nullptr &&
        (dwSources & SECURITY_CERTSTORE_USER))
        lpSession->hCertStore = g_Certificates.pfn_CertOpenStore(
            CERT_STORE_PROV_SYSTEM_W, 0, 0,
            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
            lpszStoreName);
    delete[] lpszStoreName;
    if (lpSession->hCertStore == nullptr) {
        SmtpSetLastError(WL_ERROR_SECURITY_CREDENTIALS);
        return FALSE;
    }
    return TRUE;
}

PCCERT_CONTEXT FindClientCertificate(HCLIENT hClient, LPCSTR lpszCertName) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return nullptr;
    if (lpszCertName == nullptr) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (lpSession->hCertStore == nullptr) {
        SmtpSetLastError(WL_ERROR_SECURITY_CREDENTIALS);
        return nullptr;
    }

    // First by friendly name, in store order.
    LPWSTR lpszWideName = AllocateWideText(lpszCertName);
    PCCERT_CONTEXT lpCert = nullptr;
    if (lpszWideName != nullptr) {
        WCHAR szFriendly[FRIENDLY_NAME_SIZE / sizeof(WCHAR)];
        while ((lpCert = g_Certificates.pfn_CertEnumCertificatesInStore(
                    lpSession->hCertStore, lpCert)) != nullptr) {
            DWORD cbFriendly = sizeof(szFriendly);
            if (g_Certificates.pfn_CertGetCertificateContextProperty(
                    lpCert, CERT_FRIENDLY_NAME_PROP_ID, szFriendly,
                    &cbFriendly) &&
                cbFriendly >= sizeof(WCHAR)) {
                szFriendly[cbFriendly / sizeof(WCHAR) - 1] = 0;
                if (lstrcmpiW(szFriendly, lpszWideName) == 0)
                    break; // the enumeration's reference is the caller's
            }
        }
        delete[] lpszWideName;
    }
    // Then the first certificate whose subject contains the text.
    if (lpCert == nullptr)
        lpCert = g_Certificates.pfn_CertFindCertificateInStore(
            lpSession->hCertStore, X509_ASN_ENCODING, 0,
            CERT_FIND_SUBJECT_STR_A, lpszCertName, nullptr);
    if (lpCert == nullptr)
        SmtpSetLastError(WL_ERROR_SECURITY_CREDENTIALS);
    return lpCert;
}

// The provider's protocol bits for the caller's mask. SSL 2, SSL 3 and
// PCT 1 are broken and TLS 1.0 and 1.1 are retired, so any of the caller's
// bits asks for TLS 1.2 and 1.3; a mask with none of them leaves the choice
// to the provider's defaults.
static DWORD ProviderProtocols(DWORD dwProtocol) {
    const DWORD dwKnown = SECURITY_PROTOCOL_SSL2 | SECURITY_PROTOCOL_SSL3 |
                          SECURITY_PROTOCOL_PCT1 | SECURITY_PROTOCOL_TLS1;
    if ((dwProtocol & dwKnown) == 0)
        return 0;
    return SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
}

BOOL AcquireCredentialsFor(LPSMTPSESSION lpSession, CredHandle *lpCredentials) {
    TimeStamp tsExpiry;
    lpSession->nSecurityStatus = g_Provider.AcquireCredentialsHandleA(
        nullptr, const_cast<SEC_CHAR *>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND,
        nullptr, &lpSession->schannelCred, nullptr, nullptr, lpCredentials,
        &tsExpiry);
    if (lpSession->nSecurityStatus != SEC_E_OK) {
        SmtpSetLastError(WL_ERROR_SECURITY_CREDENTIALS);
        return FALSE;
    }
    return TRUE;
}

BOOL AcquireClientCredentials(HCLIENT hClient, LPCSTR lpszCertStore,
                              LPCSTR lpszCertName) {
    if (!IsSecurityAvailable())
        return FALSE;
    PCCERT_CONTEXT lpCert = nullptr;
    if (lpszCertName != nullptr && lpszCertName[0] != '\0') {
        if (!OpenCertificateStore(hClient, lpszCertStore))
            return FALSE;
        lpCert = FindClientCertificate(hClient, lpszCertName);
        if (lpCert == nullptr) {
            SmtpSetLastError(WL_ERROR_SECURITY_CREDENTIALS);
            return FALSE;
        }
    }
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr) {
        if (lpCert != nullptr)
            g_Certificates.pfn_CertFreeCertificateContext(lpCert);
        return FALSE;
    }

    // Credentials of an earlier connection of the session are replaced.
    FreeSessionCredentials(lpSession);

    SCHANNEL_CRED *lpCred = &lpSession->schannelCred;
    memset(lpCred, 0, sizeof(*lpCred));
    lpCred->dwVersion = SCHANNEL_CRED_VERSION;
    lpSession->lpClientCert = lpCert;
    if (lpCert != nullptr) {
        lpCred->cCreds = 1;
        lpCred->paCred = &lpSession->lpClientCert;
    }
    lpCred->grbitEnabledProtocols =
        ProviderProtocols(lpSession->dwSecurityProtocol);
    lpCred->dwFlags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;

    BOOL bResult = AcquireCredentialsFor(lpSession, &lpSession->hCredentials);
    if (!bResult && (lpCred->grbitEnabledProtocols & SP_PROT_TLS1_3_CLIENT)) {
        // A provider that predates TLS 1.3 may refuse its bit.
        lpCred->grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        bResult = AcquireCredentialsFor(lpSession, &lpSession->hCredentials);
    }
    if (bResult)
        lpSession->bHasCredentials = TRUE;
    // The credentials hold their own reference to the certificate.
    if (lpCert != nullptr)
        g_Certificates.pfn_CertFreeCertificateContext(lpCert);
    lpSession->lpClientCert = nullptr;
    lpCred->cCreds = 0;
    lpCred->paCred = nullptr;
    return bResult;
}
