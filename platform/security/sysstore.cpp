// sysstore.cpp - opening stores in the Linux security module: memory
// stores and system stores by name (CertOpenStore, CertOpenSystemStoreA).
//
// A system store is a folder, its name matched without regard to letter
// case: the current user's under ${XDG_CONFIG_HOME:-$HOME/.config}/
// smtpclient/certstore/<NAME>/, the local machine's under
// /etc/smtpclient/certstore/<NAME>/. Opening one reads the folder once,
// in byte order of the file names, into a memory store:
//  - *.p12, *.pfx: PKCS #12 without a password; every certificate with its
//    key, friendly names from the bags, the file name without its
//    extension for the file's own certificate when its bag names none;
//  - *.pem, *.crt: PEM certificates (or one DER certificate), the private
//    key from the same file or from <name>.key beside it (PEM or DER, not
//    encrypted); the file's own certificate (the one the key matches, else
//    the first) is named after the file without its extension.
// Files that cannot be read are left out; names starting with a dot are
// ignored. Changes to the store are not written back.
#include "security.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

// A store folder holds one person's or machine's own certificates: far
// fewer than 4,096 files. Files beyond the first 4,096 names are left out.
#define STORE_MAX_FILES 4096

// A certificate file with its chain and key is a few kilobytes; a file
// past 1 MiB is no certificate file and is left out.
#define STORE_MAX_FILE_SIZE (1024 * 1024)

// PEM files carry a certificate and its chain: certificates past the
// first 64 are left out.
#define PEM_MAX_CERTIFICATES 64

// The machine's store folders.
#define MACHINE_STORE_ROOT "/etc/smtpclient/certstore"

// ---------------------------------------------------------------------------
// Paths and files
// ---------------------------------------------------------------------------

// The folder that holds a location's stores into szRoot (PATH_MAX bytes);
// FALSE when the location has none.
static BOOL StoreRoot(DWORD dwLocation, char *szRoot) {
    int cch = -1;
    if (dwLocation == CERT_SYSTEM_STORE_LOCAL_MACHINE) {
        cch = snprintf(szRoot, PATH_MAX, "%s", MACHINE_STORE_ROOT);
    } else if (dwLocation == CERT_SYSTEM_STORE_CURRENT_USER) {
        // Relative XDG paths are invalid and ignored.
        const char *pszConfig = getenv("XDG_CONFIG_HOME");
        const char *pszHome = getenv("HOME");
        if (pszConfig != NULL && pszConfig[0] == '/')
            cch = snprintf(szRoot, PATH_MAX, "%s/smtpclient/certstore",
                           pszConfig);
        else if (pszHome != NULL && pszHome[0] != '\0')
            cch = snprintf(szRoot, PATH_MAX, "%s/.config/smtpclient/certstore",
                           pszHome);
    }
    return cch > 0 && cch < PATH_MAX;
}

static BOOL IsFolder(const char *pszPath) {
    struct stat st;
    return stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of a store into szPath (PATH_MAX bytes): the entry of the
// root whose name equals the store's, ignoring case; an exact match first,
// else the first in byte order. FALSE when there is none.
static BOOL FindStoreFolder(const char *pszRoot, const char *pszName,
                            char *szPath) {
    DIR *lpDir = opendir(pszRoot);
    if (lpDir == NULL)
        return FALSE;
    char szFound[NAME_MAX + 1] = "";
    BOOL bExact = FALSE;
    struct dirent *lpEntry;
    while (!bExact && (lpEntry = readdir(lpDir)) != NULL) {
        if (strcasecmp(lpEntry->d_name, pszName) != 0)
            continue;
        char szCandidate[PATH_MAX];
        int cch = snprintf(szCandidate, sizeof(szCandidate), "%s/%s", pszRoot,
                           lpEntry->d_name);
        if (cch <= 0 || cch >= PATH_MAX || !IsFolder(szCandidate))
            continue;
        bExact = strcmp(lpEntry->d_name, pszName) == 0;
        if (bExact || szFound[0] == '\0' ||
            strcmp(lpEntry->d_name, szFound) < 0)
            snprintf(szFound, sizeof(szFound), "%s", lpEntry->d_name);
    }
    closedir(lpDir);
    if (szFound[0] == '\0')
        return FALSE;
    // The candidate's path fitted above, so this one fits too.
    int cch = snprintf(szPath, PATH_MAX, "%s/%s", pszRoot, szFound);
    return cch > 0 && cch < PATH_MAX;
}

// The whole of a regular file in a new block (free()); NULL when it cannot
// be read or is too large.
static BYTE *ReadWholeFile(const char *pszPath, size_t *lpcb) {
    int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    BYTE *pb = NULL;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        st.st_size <= STORE_MAX_FILE_SIZE)
        pb = static_cast<BYTE *>(malloc(static_cast<size_t>(st.st_size)));
    size_t cb = 0;
    while (pb != NULL && cb < static_cast<size_t>(st.st_size)) {
        ssize_t n = read(fd, pb + cb, static_cast<size_t>(st.st_size) - cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        cb += static_cast<size_t>(n);
    }
    close(fd);
    if (pb != NULL && cb == 0) {
        free(pb);
        pb = NULL;
    }
    *lpcb = cb;
    return pb;
}

// ---------------------------------------------------------------------------
// PEM files
// ---------------------------------------------------------------------------

// Encrypted keys are not read: no one is there to type a password.
static int NoPassword(char *pszBuffer, int cbBuffer, int nWriting,
                      void *pvUser) {
    (void)pszBuffer;
    (void)cbBuffer;
    (void)nWriting;
    (void)pvUser;
    return -1;
}

// The first private key in PEM blocks, else the whole as one DER key.
static EVP_PKEY *ParseKey(const BYTE *pb, size_t cb) {
    BIO *lpBio = BIO_new_mem_buf(pb, static_cast<int>(cb));
    EVP_PKEY *lpKey =
        lpBio != NULL ? PEM_read_bio_PrivateKey(lpBio, NULL, NoPassword, NULL)
                      : NULL;
    BIO_free(lpBio);
    if (lpKey == NULL) {
        const unsigned char *p = pb;
        lpKey = d2i_AutoPrivateKey(NULL, &p, static_cast<long>(cb));
    }
    ERR_clear_error();
    return lpKey;
}

// The certificates of a PEM file (or of one DER certificate) into a new
// stack; NULL when there are none.
static STACK_OF(X509) * ParseCertificates(const BYTE *pb, size_t cb) {
    STACK_OF(X509) *lpCerts = sk_X509_new_null();
    BIO *lpBio = BIO_new_mem_buf(pb, static_cast<int>(cb));
    X509 *lpX509;
    while (lpCerts != NULL && lpBio != NULL &&
           sk_X509_num(lpCerts) < PEM_MAX_CERTIFICATES &&
           (lpX509 = PEM_read_bio_X509(lpBio, NULL, NoPassword, NULL)) !=
               NULL) {
        if (sk_X509_push(lpCerts, lpX509) <= 0)
            X509_free(lpX509);
    }
    BIO_free(lpBio);
    if (lpCerts != NULL && sk_X509_num(lpCerts) == 0) {
        const unsigned char *p = pb;
        lpX509 = d2i_X509(NULL, &p, static_cast<long>(cb));
        if (lpX509 != NULL && sk_X509_push(lpCerts, lpX509) <= 0)
            X509_free(lpX509);
    }
    ERR_clear_error();
    if (lpCerts != NULL && sk_X509_num(lpCerts) == 0) {
        sk_X509_free(lpCerts);
        lpCerts = NULL;
    }
    return lpCerts;
}

// The key in <folder>/<base>.key, or NULL.
static EVP_PKEY *ReadKeyBeside(const char *pszFolder, const char *pszBase) {
    char szPath[PATH_MAX];
    int cch = snprintf(szPath, sizeof(szPath), "%s/%s.key", pszFolder, pszBase);
    if (cch <= 0 || cch >= PATH_MAX)
        return NULL;
    size_t cb = 0;
    BYTE *pb = ReadWholeFile(szPath, &cb);
    if (pb == NULL)
        return NULL;
    EVP_PKEY *lpKey = ParseKey(pb, cb);
    OPENSSL_cleanse(pb, cb);
    free(pb);
    return lpKey;
}

static void LoadPemFile(const char *pszFolder, const char *pszBase,
                        const BYTE *pb, size_t cb, HCERTSTORE hStore) {
    STACK_OF(X509) *lpCerts = ParseCertificates(pb, cb);
    if (lpCerts == NULL)
        return;
    EVP_PKEY *lpKey = ParseKey(pb, cb);
    if (lpKey == NULL)
        lpKey = ReadKeyBeside(pszFolder, pszBase);
    int nCerts = sk_X509_num(lpCerts);
    int iOwn = 0;
    for (int i = nCerts - 1; lpKey != NULL && i >= 0; i--) {
        EVP_PKEY *lpPublic = X509_get0_pubkey(sk_X509_value(lpCerts, i));
        if (lpPublic != NULL && EVP_PKEY_eq(lpPublic, lpKey) == 1)
            iOwn = i;
    }
    for (int i = 0; i < nCerts; i++) {
        X509 *lpX509 = sk_X509_value(lpCerts, i);
        EVP_PKEY *lpPublic = X509_get0_pubkey(lpX509);
        BOOL bKey = lpKey != NULL && lpPublic != NULL &&
                    EVP_PKEY_eq(lpPublic, lpKey) == 1;
        if (!AddCertificateWithKey(hStore, lpX509, bKey ? lpKey : NULL,
                                   i == iOwn ? pszBase : NULL, NULL))
            break;
    }
    ERR_clear_error();
    EVP_PKEY_free(lpKey);
    sk_X509_pop_free(lpCerts, X509_free);
}

// ---------------------------------------------------------------------------
// Folders
// ---------------------------------------------------------------------------

enum { FILE_OTHER, FILE_PKCS12, FILE_PEM };

// The kind of a file by its extension; *lpcchBase gets the length of the
// name without it.
static int FileKind(const char *pszName, size_t *lpcchBase) {
    const char *pszDot = strrchr(pszName, '.');
    if (pszName[0] == '.' || pszDot == NULL)
        return FILE_OTHER;
    *lpcchBase = static_cast<size_t>(pszDot - pszName);
    if (strcasecmp(pszDot, ".p12") == 0 || strcasecmp(pszDot, ".pfx") == 0)
        return FILE_PKCS12;
    if (strcasecmp(pszDot, ".pem") == 0 || strcasecmp(pszDot, ".crt") == 0)
        return FILE_PEM;
    return FILE_OTHER;
}

static void LoadFile(const char *pszFolder, const char *pszName,
                     HCERTSTORE hStore) {
    size_t cchBase = 0;
    int nKind = FileKind(pszName, &cchBase);
    char szPath[PATH_MAX];
    int cch = snprintf(szPath, sizeof(szPath), "%s/%s", pszFolder, pszName);
    if (nKind == FILE_OTHER || cch <= 0 || cch >= PATH_MAX)
        return;
    char szBase[NAME_MAX + 1];
    snprintf(szBase, sizeof(szBase), "%.*s", static_cast<int>(cchBase),
             pszName);
    size_t cb = 0;
    BYTE *pb = ReadWholeFile(szPath, &cb);
    if (pb == NULL)
        return;
    if (nKind == FILE_PKCS12)
        ImportPkcs12(pb, cb, NULL, szBase, hStore);
    else
        LoadPemFile(pszFolder, szBase, pb, cb, hStore);
    // Keys may have been read from it.
    OPENSSL_cleanse(pb, cb);
    free(pb);
}

static int CompareNames(const void *pvFirst, const void *pvSecond) {
    return strcmp(*static_cast<char *const *>(pvFirst),
                  *static_cast<char *const *>(pvSecond));
}

// Reads a folder's certificate files into a store, in byte order of their
// names.
static void LoadFolder(const char *pszFolder, HCERTSTORE hStore) {
    DIR *lpDir = opendir(pszFolder);
    if (lpDir == NULL)
        return;
    char **apszNames =
        static_cast<char **>(calloc(STORE_MAX_FILES, sizeof(char *)));
    size_t nNames = 0;
    struct dirent *lpEntry;
    while (apszNames != NULL && nNames < STORE_MAX_FILES &&
           (lpEntry = readdir(lpDir)) != NULL) {
        size_t cchBase = 0;
        if (FileKind(lpEntry->d_name, &cchBase) == FILE_OTHER)
            continue;
        apszNames[nNames] = strdup(lpEntry->d_name);
        if (apszNames[nNames] != NULL)
            nNames++;
    }
    closedir(lpDir);
    if (apszNames == NULL)
        return;
    qsort(apszNames, nNames, sizeof(char *), CompareNames);
    for (size_t i = 0; i < nNames; i++) {
        LoadFile(pszFolder, apszNames[i], hStore);
        free(apszNames[i]);
    }
    free(apszNames);
}

// A store name names one folder: no separators, no dot folders.
static BOOL IsStoreName(const char *pszName) {
    return pszName[0] != '\0' && strlen(pszName) <= NAME_MAX &&
           strchr(pszName, '/') == NULL && strcmp(pszName, ".") != 0 &&
           strcmp(pszName, "..") != 0;
}

static HCERTSTORE OpenSystemStore(DWORD dwFlags, const char *pszName) {
    DWORD dwLocation = dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK;
    char szRoot[PATH_MAX];
    char szFolder[PATH_MAX];
    if ((dwLocation != CERT_SYSTEM_STORE_CURRENT_USER &&
         dwLocation != CERT_SYSTEM_STORE_LOCAL_MACHINE) ||
        !IsStoreName(pszName))
        return NULL;
    // A user without a home has no stores of their own.
    BOOL bFound = StoreRoot(dwLocation, szRoot) &&
                  FindStoreFolder(szRoot, pszName, szFolder);
    if (!bFound && (dwFlags & CERT_STORE_OPEN_EXISTING_FLAG))
        return NULL;
    if (bFound && (dwFlags & CERT_STORE_CREATE_NEW_FLAG))
        return NULL;
    HCERTSTORE hStore = CreateMemoryStore();
    if (hStore != NULL && bFound)
        LoadFolder(szFolder, hStore);
    return hStore;
}

// ---------------------------------------------------------------------------
// Exports
// ---------------------------------------------------------------------------

// Providers by name, for callers that pass the provider's text form.
static BOOL IsProviderName(LPCSTR lpszProvider, const char *pszName) {
    return reinterpret_cast<ULONG_PTR>(lpszProvider) > 0xFFFF &&
           strcasecmp(lpszProvider, pszName) == 0;
}

// A memory store, or a system store by name (wide or 8-bit UTF-8 text)
// and location; NULL for other providers, and for a system store that is
// not there when CERT_STORE_OPEN_EXISTING_FLAG is given. Without that flag
// a missing system store opens empty.
SECURITY_EXPORT HCERTSTORE WINAPI CertOpenStore(LPCSTR lpszStoreProvider,
                                                DWORD dwEncodingType,
                                                HCRYPTPROV_LEGACY hCryptProv,
                                                DWORD dwFlags,
                                                const void *pvPara) {
    (void)dwEncodingType;
    (void)hCryptProv;
    if (lpszStoreProvider == CERT_STORE_PROV_MEMORY ||
        IsProviderName(lpszStoreProvider, "Memory"))
        return CreateMemoryStore();
    BOOL bWide = lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W ||
                 IsProviderName(lpszStoreProvider, "System");
    if (!bWide && lpszStoreProvider != CERT_STORE_PROV_SYSTEM_A)
        return NULL;
    if (pvPara == NULL)
        return NULL;
    if (!bWide)
        return OpenSystemStore(dwFlags, static_cast<const char *>(pvPara));
    char *pszName = WideToUtf8(static_cast<LPCWSTR>(pvPara));
    if (pszName == NULL)
        return NULL;
    HCERTSTORE hStore = OpenSystemStore(dwFlags, pszName);
    free(pszName);
    return hStore;
}

// The current user's store of that name, empty when it is not there.
SECURITY_EXPORT HCERTSTORE WINAPI
CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv, LPCSTR szSubsystemProtocol) {
    (void)hProv;
    if (szSubsystemProtocol == NULL)
        return NULL;
    return OpenSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}
