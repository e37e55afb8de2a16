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
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
// The PFX file, mapped read-only for the length of the import
// ---------------------------------------------------------------------------

struct MAPPEDFILE {
    const BYTE *lpbData;
    DWORD cbData;
#ifdef _WIN32
    HANDLE hFile;
    HANDLE hMapping;
#else
    int hFile;
    size_t cbMapped;
#endif
};

// Opens an existing file for reading; FALSE when it cannot be opened.
static BOOL OpenMappedFile(LPCSTR lpszFileName, MAPPEDFILE *lpFile) {
    memset(lpFile, 0, sizeof(*lpFile));
#ifdef _WIN32
    lpFile->hFile =
        CreateFileA(lpszFileName, GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return lpFile->hFile != INVALID_HANDLE_VALUE;
#else
    lpFile->hFile = open(lpszFileName, O_RDONLY | O_CLOEXEC);
    return lpFile->hFile >= 0;
#endif
}

// Maps the whole open file; FALSE when it cannot be mapped (an empty file,
// a folder, a file too large for one view).
static BOOL MapWholeFile(MAPPEDFILE *lpFile) {
#ifdef _WIN32
    LARGE_INTEGER size;
    if (!GetFileSizeEx(lpFile->hFile, &size) || size.QuadPart <= 0 ||
        size.QuadPart > 0x7FFFFFFF)
        return FALSE;
    lpFile->hMapping = CreateFileMappingA(lpFile->hFile, nullptr, PAGE_READONLY,
                                          0, 0, nullptr);
    if (lpFile->hMapping == nullptr)
        return FALSE;
    lpFile->lpbData = static_cast<const BYTE *>(
        MapViewOfFile(lpFile->hMapping, FILE_MAP_READ, 0, 0, 0));
    lpFile->cbData = (DWORD)size.QuadPart;
    return lpFile->lpbData != nullptr;
#else
    struct stat status;
    if (fstat(lpFile->hFile, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size <= 0 || status.st_size > 0x7FFFFFFF)
        return FALSE;
    void *lpView = mmap(nullptr, (size_t)status.st_size, PROT_READ, MAP_PRIVATE,
                        lpFile->hFile, 0);
    if (lpView == MAP_FAILED)
        return FALSE;
    lpFile->lpbData = static_cast<const BYTE *>(lpView);
    lpFile->cbData = (DWORD)status.st_size;
    lpFile->cbMapped = (size_t)status.st_size;
    return TRUE;
#endif
}

static void CloseMappedFile(MAPPEDFILE *lpFile) {
#ifdef _WIN32
    if (lpFile->lpbData != nullptr)
        UnmapViewOfFile(lpFile->lpbData);
    if (lpFile->hMapping != nullptr)
        CloseHandle(lpFile->hMapping);
    if (lpFile->hFile != INVALID_HANDLE_VALUE && lpFile->hFile != nullptr)
        CloseHandle(lpFile->hFile);
#else
    if (lpFile->lpbData != nullptr)
        munmap(const_cast<BYTE *>(lpFile->lpbData), lpFile->cbMapped);
    if (lpFile->hFile >= 0)
        close(lpFile->hFile);
#endif
    memset(lpFile, 0, sizeof(*lpFile));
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

    MAPPEDFILE file;
    BOOL bResult = FALSE;
    if (!OpenMappedFile(lpszFileName, &file)) {
        SmtpSetLastError(WL_ERROR_FILE_NOT_FOUND);
    } else if (!MapWholeFile(&file)) {
        SmtpSetLastError(WL_ERROR_INVALID_FILE_TYPE);
    } else {
        CRYPT_DATA_BLOB blob;
        blob.cbData = file.cbData;
        blob.pbData = const_cast<BYTE *>(file.lpbData);
        if (g_Certificates.pfn_PFXIsPFXBlob(&blob))
            lpSession->hCertStore = g_Certificates.pfn_PFXImportCertStore(
                &blob, lpszWidePassword, CRYPT_USER_KEYSET);
        bResult = lpSession->hCertStore != nullptr;
        if (!bResult)
            SmtpSetLastError(WL_ERROR_SECURITY_CREDENTIALS);
    }
    CloseMappedFile(&file);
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

// Wide texts equal without regard to letter case.
static BOOL WideEqualNoCase(LPCWSTR lpszA, LPCWSTR lpszB) {
#ifdef _WIN32
    return lstrcmpiW(lpszA, lpszB) == 0;
#else
    // Letters of the Latin, Greek and Cyrillic alphabets, as names of
    // certificates use them.
    auto fold = [](WCHAR c) -> WCHAR {
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
            (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
            (c >= 0x410 && c <= 0x42F))
            return (WCHAR)(c + 0x20);
        if (c >= 0x400 && c <= 0x40F)
            return (WCHAR)(c + 0x50);
        return c;
    };
    for (;; lpszA++, lpszB++) {
        if (fold(*lpszA) != fold(*lpszB))
            return FALSE;
        if (*lpszA == 0)
            return TRUE;
    }
#endif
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
                if (WideEqualNoCase(szFriendly, lpszWideName))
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
