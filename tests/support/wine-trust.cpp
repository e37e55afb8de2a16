// wine-trust.cpp - set-up of the Windows test runs under Wine: makes the
// test CA a trusted root of the current user and puts the test client
// certificate with its private key into the user's personal store, so that
// the tests see them as a configured machine would.
//
//   wine-trust add CA.der CLIENT.p12 PASSWORD [FRIENDLY-NAME]
//   wine-trust remove
//
// add puts the DER certificate CA.der into the user's ROOT store and every
// certificate of CLIENT.p12 that carries a private key (with its friendly
// name) into the user's MY store; certificates already there are replaced.
// Wine's PFX import drops the friendly names of the file: a certificate
// that comes without one gets FRIENDLY-NAME when it is given.
// remove deletes from both stores every certificate that add put there
// (add marks them with a property of its own). Exit status 0 on success;
// otherwise a message on standard error and 1 (2 for wrong usage).
//
// Wine's chain engine reads the ROOT store once per process, so add must run
// as a process of its own before the programs that rely on the trust. On
// Windows itself adding to ROOT asks the user to confirm; the program is
// meant for Wine prefixes.
#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <string.h>

namespace {

// The property that marks a certificate added by this program: its
// description, holding the text below. (Wine refuses the identifiers left to
// applications.)
const DWORD kMarkPropId = CERT_DESCRIPTION_PROP_ID;
const WCHAR kMark[] = L"added by smtpclient wine-trust";
// Upper bound of a file read whole: certificates and PFX files of the tests
// are a few kilobytes.
const DWORD kMaxFileSize = 1024 * 1024;
// Upper bounds of the password and the friendly name in characters,
// terminator included: far above what the tests use.
const int kMaxPassword = 256;
const int kMaxFriendlyName = 256;

struct FILEDATA {
    BYTE *pbData;
    DWORD cbData;
};

void ReportFailure(const char *lpszWhat, const char *lpszName) {
    fprintf(stderr, "wine-trust: %s%s%s failed (error 0x%08lx)\n", lpszWhat,
            lpszName ? " " : "", lpszName ? lpszName : "",
            (unsigned long)GetLastError());
}

// Reads a whole file into memory allocated with HeapAlloc.
bool ReadWholeFile(const char *lpszFile, FILEDATA *pFile) {
    HANDLE hFile = CreateFileA(lpszFile, GENERIC_READ, FILE_SHARE_READ, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) {
        ReportFailure("opening", lpszFile);
        return false;
    }
    DWORD cbFile = GetFileSize(hFile, NULL);
    bool bResult = false;
    if (cbFile == INVALID_FILE_SIZE || cbFile == 0 || cbFile > kMaxFileSize) {
        fprintf(stderr, "wine-trust: %s is empty or too large\n", lpszFile);
    } else {
        pFile->pbData = (BYTE *)HeapAlloc(GetProcessHeap(), 0, cbFile);
        DWORD cbRead = 0;
        if (pFile->pbData != NULL &&
            ReadFile(hFile, pFile->pbData, cbFile, &cbRead, NULL) &&
            cbRead == cbFile) {
            pFile->cbData = cbFile;
            bResult = true;
        } else {
            ReportFailure("reading", lpszFile);
            if (pFile->pbData != NULL)
                HeapFree(GetProcessHeap(), 0, pFile->pbData);
            pFile->pbData = NULL;
        }
    }
    CloseHandle(hFile);
    return bResult;
}

HCERTSTORE OpenUserStore(const char *lpszName) {
    HCERTSTORE hStore = CertOpenSystemStoreA(0, lpszName);
    if (hStore == NULL)
        ReportFailure("opening the store", lpszName);
    return hStore;
}

// Writes the store's changes through to where it keeps them; Wine keeps a
// deletion only in memory without this.
bool CommitStore(HCERTSTORE hStore, const char *lpszName) {
    if (!CertControlStore(hStore, 0, CERT_STORE_CTRL_COMMIT, NULL)) {
        ReportFailure("saving the store", lpszName);
        return false;
    }
    return true;
}

bool MarkCertificate(PCCERT_CONTEXT pCert) {
    CRYPT_DATA_BLOB mark = {sizeof(kMark), (BYTE *)kMark};
    if (!CertSetCertificateContextProperty(pCert, kMarkPropId, 0, &mark)) {
        ReportFailure("marking a certificate", NULL);
        return false;
    }
    return true;
}

bool IsMarked(PCCERT_CONTEXT pCert) {
    WCHAR buffer[sizeof(kMark) / sizeof(WCHAR)];
    DWORD cbBuffer = sizeof(buffer);
    return CertGetCertificateContextProperty(pCert, kMarkPropId, buffer,
                                             &cbBuffer) &&
           cbBuffer == sizeof(kMark) &&
           memcmp(buffer, kMark, sizeof(kMark)) == 0;
}

bool AddRootCertificate(const char *lpszCaFile) {
    FILEDATA file = {NULL, 0};
    if (!ReadWholeFile(lpszCaFile, &file))
        return false;
    bool bResult = false;
    HCERTSTORE hRoot = OpenUserStore("ROOT");
    if (hRoot != NULL) {
        PCCERT_CONTEXT pAdded = NULL;
        if (!CertAddEncodedCertificateToStore(
                hRoot, X509_ASN_ENCODING, file.pbData, file.cbData,
                CERT_STORE_ADD_REPLACE_EXISTING, &pAdded)) {
            ReportFailure("adding to ROOT", lpszCaFile);
        } else {
            bResult = MarkCertificate(pAdded) && CommitStore(hRoot, "ROOT");
            CertFreeCertificateContext(pAdded);
        }
        CertCloseStore(hRoot, 0);
    }
    HeapFree(GetProcessHeap(), 0, file.pbData);
    return bResult;
}

// Gives the certificate the friendly name NAME unless it has one or NAME is
// NULL.
bool NameCertificate(PCCERT_CONTEXT pCert, const WCHAR *lpszName) {
    DWORD cbName = 0;
    if (lpszName == NULL ||
        CertGetCertificateContextProperty(pCert, CERT_FRIENDLY_NAME_PROP_ID,
                                          NULL, &cbName))
        return true;
    CRYPT_DATA_BLOB name = {(DWORD)((wcslen(lpszName) + 1) * sizeof(WCHAR)),
                            (BYTE *)lpszName};
    if (!CertSetCertificateContextProperty(pCert, CERT_FRIENDLY_NAME_PROP_ID, 0,
                                           &name)) {
        ReportFailure("naming a certificate", NULL);
        return false;
    }
    return true;
}

// Copies each certificate of the imported store that has a private key
// into MY; the copy keeps its properties (friendly name, key link).
bool CopyKeyedCertificates(HCERTSTORE hImported, HCERTSTORE hMy,
                           const char *lpszPfxFile,
                           const WCHAR *lpszFriendlyName) {
    int nCopied = 0;
    PCCERT_CONTEXT pCert = NULL;
    while ((pCert = CertEnumCertificatesInStore(hImported, pCert)) != NULL) {
        DWORD cbInfo = 0;
        if (!CertGetCertificateContextProperty(
                pCert, CERT_KEY_PROV_INFO_PROP_ID, NULL, &cbInfo))
            continue;
        PCCERT_CONTEXT pAdded = NULL;
        if (!CertAddCertificateContextToStore(
                hMy, pCert, CERT_STORE_ADD_REPLACE_EXISTING, &pAdded)) {
            ReportFailure("adding to MY a certificate of", lpszPfxFile);
            CertFreeCertificateContext(pCert);
            return false;
        }
        bool bMarked = MarkCertificate(pAdded) &&
                       NameCertificate(pAdded, lpszFriendlyName);
        CertFreeCertificateContext(pAdded);
        if (!bMarked) {
            CertFreeCertificateContext(pCert);
            return false;
        }
        nCopied++;
    }
    if (nCopied == 0) {
        fprintf(stderr, "wine-trust: %s holds no certificate with a key\n",
                lpszPfxFile);
        return false;
    }
    return true;
}

bool AddClientCertificate(const char *lpszPfxFile, const char *lpszPassword,
                          const char *lpszFriendlyName) {
    WCHAR szPassword[kMaxPassword];
    WCHAR szFriendlyName[kMaxFriendlyName];
    if (MultiByteToWideChar(CP_ACP, 0, lpszPassword, -1, szPassword,
                            kMaxPassword) == 0) {
        fprintf(stderr, "wine-trust: the password is too long\n");
        return false;
    }
    if (lpszFriendlyName != NULL &&
        MultiByteToWideChar(CP_ACP, 0, lpszFriendlyName, -1, szFriendlyName,
                            kMaxFriendlyName) == 0) {
        fprintf(stderr, "wine-trust: the friendly name is too long\n");
        return false;
    }
    FILEDATA file = {NULL, 0};
    if (!ReadWholeFile(lpszPfxFile, &file))
        return false;
    bool bResult = false;
    CRYPT_DATA_BLOB blob = {file.cbData, file.pbData};
    // Exportable: Wine's provider hands the key to its TLS library by
    // exporting it.
    HCERTSTORE hImported = PFXImportCertStore(
        &blob, szPassword, CRYPT_USER_KEYSET | CRYPT_EXPORTABLE);
    if (hImported == NULL) {
        ReportFailure("importing (wrong password?)", lpszPfxFile);
    } else {
        HCERTSTORE hMy = OpenUserStore("MY");
        if (hMy != NULL) {
            bResult = CopyKeyedCertificates(hImported, hMy, lpszPfxFile,
                                            lpszFriendlyName ? szFriendlyName
                                                             : NULL) &&
                      CommitStore(hMy, "MY");
            CertCloseStore(hMy, 0);
        }
        CertCloseStore(hImported, 0);
    }
    SecureZeroMemory(szPassword, sizeof(szPassword));
    HeapFree(GetProcessHeap(), 0, file.pbData);
    return bResult;
}

// The first marked certificate of the store, or NULL.
PCCERT_CONTEXT FindMarked(HCERTSTORE hStore) {
    PCCERT_CONTEXT pCert = NULL;
    while ((pCert = CertEnumCertificatesInStore(hStore, pCert)) != NULL) {
        if (IsMarked(pCert))
            return pCert;
    }
    return NULL;
}

// Deletes every marked certificate of the user's store NAME. Each deletion
// starts a new enumeration: Wine's system stores go on returning a
// certificate deleted in the middle of an enumeration. The number of rounds
// is bounded so that a store that keeps a deleted certificate cannot hold
// the program forever; add puts only a few certificates there.
bool RemoveMarked(const char *lpszName) {
    const int kMaxRounds = 256;
    HCERTSTORE hStore = OpenUserStore(lpszName);
    if (hStore == NULL)
        return false;
    bool bResult = true;
    PCCERT_CONTEXT pCert = NULL;
    for (int nRound = 0; bResult && (pCert = FindMarked(hStore)) != NULL;
         nRound++) {
        if (nRound == kMaxRounds) {
            fprintf(stderr, "wine-trust: %s keeps deleted certificates\n",
                    lpszName);
            CertFreeCertificateContext(pCert);
            bResult = false;
        } else if (!CertDeleteCertificateFromStore(pCert)) {
            ReportFailure("deleting a certificate of", lpszName);
            bResult = false;
        }
    }
    bResult = CommitStore(hStore, lpszName) && bResult;
    CertCloseStore(hStore, 0);
    return bResult;
}

int Usage() {
    fprintf(stderr, "usage: wine-trust add CA.der CLIENT.p12 PASSWORD "
                    "[FRIENDLY-NAME]\n"
                    "       wine-trust remove\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "add") == 0) {
        if (!AddRootCertificate(argv[2]) ||
            !AddClientCertificate(argv[3], argv[4], argc == 6 ? argv[5] : NULL))
            return 1;
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "remove") == 0) {
        bool bRoot = RemoveMarked("ROOT");
        bool bMy = RemoveMarked("MY");
        return bRoot && bMy ? 0 : 1;
    }
    return Usage();
}
