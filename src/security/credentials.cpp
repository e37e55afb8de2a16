// credentials.cpp - security credentials records. A record made by the
// library is one block: the record followed by copies of its strings, in
// the order user name, password, store, certificate name, so releasing the
// block releases everything. A small header in front of the record, out of
// the caller's sight, holds the size of the whole block, so that the
// release wipes exactly the block.
#include "security/credentials.h"
#include "frame/frame.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

// The size a record declares; smaller records are refused.
#define CREDENTIALS_SIZE_A sizeof(SECURITYCREDENTIALSA)
#define CREDENTIALS_SIZE_W sizeof(SECURITYCREDENTIALSW)

// What precedes every record the library makes: the bytes of the whole
// block, header included. Its size keeps the record behind it as aligned
// as the block itself.
union CREDENTIALSHEADER {
    size_t cbBlock;
    max_align_t alignment;
};

// Bytes of one string in a block, terminator included; 0 for a null one.
static size_t NarrowBytes(LPCSTR lpsz) {
    return lpsz != nullptr ? strlen(lpsz) + 1 : 0;
}

// A zero-filled block for a record and its strings (cbRecord bytes of
// either width), with the header in front; the record's address, or null
// without memory.
static void *AllocateRecord(size_t cbRecord) {
    size_t cbBlock = sizeof(CREDENTIALSHEADER) + cbRecord;
    CREDENTIALSHEADER *lpHeader =
        static_cast<CREDENTIALSHEADER *>(calloc(1, cbBlock));
    if (lpHeader == nullptr)
        return nullptr;
    lpHeader->cbBlock = cbBlock;
    return lpHeader + 1;
}

extern "C" VOID WINAPI
SmtpDeleteSecurityCredentialsA(LPSECURITYCREDENTIALSA *lppCredentials) {
    if (lppCredentials == nullptr || *lppCredentials == nullptr)
        return;
    CREDENTIALSHEADER *lpHeader =
        reinterpret_cast<CREDENTIALSHEADER *>(*lppCredentials) - 1;
    // The block holds a password; it does not stay behind in freed memory.
    ClearSecret(lpHeader, lpHeader->cbBlock);
    free(lpHeader);
    *lppCredentials = nullptr;
}

// The wide form is the same operation; on Windows both names are one export.
extern "C" VOID WINAPI
SmtpDeleteSecurityCredentialsW(LPSECURITYCREDENTIALSW *lppCredentials) {
    SmtpDeleteSecurityCredentialsA(
        reinterpret_cast<LPSECURITYCREDENTIALSA *>(lppCredentials));
}

// Copies a string into the block at *lpCursor and advances it; a null
// string leaves its field null.
static LPSTR PlaceNarrow(LPCSTR lpsz, char **lpCursor) {
    if (lpsz == nullptr)
        return nullptr;
    size_t cb = strlen(lpsz) + 1;
    LPSTR lpCopy = *lpCursor;
    memcpy(lpCopy, lpsz, cb);
    *lpCursor += cb;
    return lpCopy;
}

extern "C" BOOL WINAPI SmtpCreateSecurityCredentialsA(
    DWORD dwProtocol, DWORD dwOptions, LPCSTR lpszUserName, LPCSTR lpszPassword,
    LPCSTR lpszCertStore, LPCSTR lpszCertName, LPVOID lpvReserved,
    LPSECURITYCREDENTIALSA *lppCredentials) {
    (void)lpvReserved;
    if (lppCredentials == nullptr) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t cbBlock = CREDENTIALS_SIZE_A + NarrowBytes(lpszUserName) +
                     NarrowBytes(lpszPassword) + NarrowBytes(lpszCertStore) +
                     NarrowBytes(lpszCertName);
    LPSECURITYCREDENTIALSA lpRecord =
        static_cast<LPSECURITYCREDENTIALSA>(AllocateRecord(cbBlock));
    if (lpRecord == nullptr) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return FALSE;
    }
    lpRecord->dwSize = CREDENTIALS_SIZE_A;
    lpRecord->dwProtocol = dwProtocol;
    lpRecord->dwOptions = dwOptions;
    char *lpCursor = reinterpret_cast<char *>(lpRecord + 1);
    lpRecord->lpszUserName = PlaceNarrow(lpszUserName, &lpCursor);
    lpRecord->lpszPassword = PlaceNarrow(lpszPassword, &lpCursor);
    lpRecord->lpszCertStore = PlaceNarrow(lpszCertStore, &lpCursor);
    lpRecord->lpszCertName = PlaceNarrow(lpszCertName, &lpCursor);
    // The earlier record goes only now: the strings given may be its own.
    SmtpDeleteSecurityCredentialsA(lppCredentials);
    *lppCredentials = lpRecord;
    return TRUE;
}

BOOL NarrowSecurityCredentials(LPSECURITYCREDENTIALSW lpCredentials,
                               LPSECURITYCREDENTIALSA *lppCopy) {
    *lppCopy = nullptr;
    if (lpCredentials == nullptr)
        return TRUE;
    if (lpCredentials->dwSize < CREDENTIALS_SIZE_W) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NarrowText user, password, store, name;
    if (!ConvertToNarrow(lpCredentials->lpszUserName, user) ||
        !ConvertToNarrow(lpCredentials->lpszPassword, password) ||
        !ConvertToNarrow(lpCredentials->lpszCertStore, store) ||
        !ConvertToNarrow(lpCredentials->lpszCertName, name))
        return FALSE;
    if (!SmtpCreateSecurityCredentialsA(
            lpCredentials->dwProtocol, lpCredentials->dwOptions, user.get(),
            password.get(), store.get(), name.get(), nullptr, lppCopy))
        return FALSE;
    (*lppCopy)->dwReserved1 = lpCredentials->dwReserved1;
    (*lppCopy)->dwReserved2 = lpCredentials->dwReserved2;
    return TRUE;
}

// Copies a string into the block at *lpCursor as wide text of cch
// characters (from WideLengthOf, with its flags) and advances it; a null
// string leaves its field null, one that cannot be converted becomes empty.
static LPWSTR PlaceWide(LPCSTR lpsz, INT cch, DWORD dwFlags, WCHAR **lpCursor) {
    if (lpsz == nullptr)
        return nullptr;
    LPWSTR lpCopy = *lpCursor;
    if (cch <= 0 ||
        MultiByteToWideChar(CP_ACP, dwFlags, lpsz, -1, lpCopy, cch) == 0) {
        lpCopy[0] = 0;
        cch = 1;
    }
    *lpCursor += cch;
    return lpCopy;
}

BOOL WidenSecurityCredentials(LPSECURITYCREDENTIALSA lpCredentials,
                              LPSECURITYCREDENTIALSW *lppCopy) {
    *lppCopy = nullptr;
    if (lpCredentials == nullptr)
        return TRUE;
    if (lpCredentials->dwSize < CREDENTIALS_SIZE_A) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LPCSTR alpsz[4] = {lpCredentials->lpszUserName, lpCredentials->lpszPassword,
                       lpCredentials->lpszCertStore,
                       lpCredentials->lpszCertName};
    INT acch[4] = {0, 0, 0, 0};
    DWORD adwFlags[4] = {0, 0, 0, 0};
    size_t cbBlock = CREDENTIALS_SIZE_W;
    for (int i = 0; i < 4; i++) {
        if (alpsz[i] == nullptr)
            continue;
        acch[i] = WideLengthOf(alpsz[i], &adwFlags[i]);
        cbBlock += sizeof(WCHAR) * (size_t)(acch[i] > 0 ? acch[i] : 1);
    }
    LPSECURITYCREDENTIALSW lpRecord =
        static_cast<LPSECURITYCREDENTIALSW>(AllocateRecord(cbBlock));
    if (lpRecord == nullptr) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return FALSE;
    }
    lpRecord->dwSize = CREDENTIALS_SIZE_W;
    lpRecord->dwProtocol = lpCredentials->dwProtocol;
    lpRecord->dwOptions = lpCredentials->dwOptions;
    lpRecord->dwReserved1 = lpCredentials->dwReserved1;
    lpRecord->dwReserved2 = lpCredentials->dwReserved2;
    WCHAR *lpCursor = reinterpret_cast<WCHAR *>(lpRecord + 1);
    lpRecord->lpszUserName =
        PlaceWide(alpsz[0], acch[0], adwFlags[0], &lpCursor);
    lpRecord->lpszPassword =
        PlaceWide(alpsz[1], acch[1], adwFlags[1], &lpCursor);
    lpRecord->lpszCertStore =
        PlaceWide(alpsz[2], acch[2], adwFlags[2], &lpCursor);
    lpRecord->lpszCertName =
        PlaceWide(alpsz[3], acch[3], adwFlags[3], &lpCursor);
    *lppCopy = lpRecord;
    return TRUE;
}

extern "C" BOOL WINAPI SmtpCreateSecurityCredentialsW(
    DWORD dwProtocol, DWORD dwOptions, LPCWSTR lpszUserName,
    LPCWSTR lpszPassword, LPCWSTR lpszCertStore, LPCWSTR lpszCertName,
    LPVOID lpvReserved, LPSECURITYCREDENTIALSW *lppCredentials) {
    (void)lpvReserved;
    if (lppCredentials == nullptr) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    NarrowText user, password, store, name;
    BOOL bResult = FALSE;
    LPSECURITYCREDENTIALSA lpNarrow = nullptr;
    LPSECURITYCREDENTIALSW lpWide = nullptr;
    if (ConvertToNarrow(lpszUserName, user) &&
        ConvertToNarrow(lpszPassword, password) &&
        ConvertToNarrow(lpszCertStore, store) &&
        ConvertToNarrow(lpszCertName, name) &&
        SmtpCreateSecurityCredentialsA(dwProtocol, dwOptions, user.get(),
                                       password.get(), store.get(), name.get(),
                                       nullptr, &lpNarrow)) {
        bResult = WidenSecurityCredentials(lpNarrow, &lpWide);
        SmtpDeleteSecurityCredentialsA(&lpNarrow);
    }
    if (password.get() != nullptr)
        ClearSecret(password.lpBuffer.get(), strlen(password.get()));
    if (bResult) {
        // The earlier record goes only now: the strings given may be its
        // own.
        SmtpDeleteSecurityCredentialsW(lppCredentials);
        *lppCredentials = lpWide;
    }
    return bResult;
}
