// convert.cpp - MultiByteToWideChar and WideCharToMultiByte: conversion
// between the 8-bit code pages of the process and UTF-16, with the Windows
// rules for lengths and buffer sizes.
//
// The 8-bit code pages (CP_ACP, CP_OEMCP, CP_THREAD_ACP) are UTF-8 on this
// platform, like CP_UTF8; the conversion is the layer's own (platform_utf.h).
// Input that is not well formed is replaced unit by unit (U+FFFD in wide
// text, the default character '?' in ANSI text, U+FFFD in UTF-8 text), or
// fails the call when the caller asks for strict conversion.
#include <platform_utf.h>
#include <windows.h>

#include <limits.h>
#include <string.h>

// Flags each direction accepts. The composition flags have no effect (the
// text is passed on as it is composed); UTF-8 takes only the strict flag, as
// on Windows.
#define MB_ANSI_FLAGS (MB_PRECOMPOSED | MB_COMPOSITE | MB_ERR_INVALID_CHARS)
#define MB_UTF8_FLAGS MB_ERR_INVALID_CHARS
#define WC_ANSI_FLAGS                                                          \
    (WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR |         \
     WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS)
#define WC_UTF8_FLAGS WC_ERR_INVALID_CHARS

// U+FFFD in UTF-8.
static const char kUtf8Replacement[] = "\xEF\xBF\xBD";

static BOOL IsKnownCodePage(UINT CodePage) {
    return CodePage == CP_ACP || CodePage == CP_OEMCP ||
           CodePage == CP_THREAD_ACP || CodePage == CP_UTF8;
}

// The count a call returns for a result of cchResult units, under the
// Windows rules: a strict conversion that needed a replacement fails, and
// so does a buffer of cchDest units (0: only measuring) that is too small.
// 0 with the last error set when the call fails.
static int ResultCount(size_t cchResult, size_t cchDest, BOOL bStrict,
                       BOOL bReplaced) {
    if (bStrict && bReplaced) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (cchResult > static_cast<size_t>(INT_MAX) ||
        (cchDest != 0 && cchResult > cchDest)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return static_cast<int>(cchResult);
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags,
                               LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    if (!IsKnownCodePage(CodePage) || lpMultiByteStr == NULL ||
        cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && lpWideCharStr == NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD dwAllowed = CodePage == CP_UTF8 ? MB_UTF8_FLAGS : MB_ANSI_FLAGS;
    if ((dwFlags & ~dwAllowed) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // -1: the terminated string, counted with its terminator.
    size_t cbInput = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1
                                       : static_cast<size_t>(cbMultiByte);
    BOOL bReplaced = FALSE;
    size_t cchResult =
        PlatformUtf8ToUtf16(lpMultiByteStr, cbInput, NULL, &bReplaced);
    int nCount = ResultCount(cchResult, static_cast<size_t>(cchWideChar),
                             (dwFlags & MB_ERR_INVALID_CHARS) != 0, bReplaced);
    if (nCount != 0 && cchWideChar != 0) {
        PlatformUtf8ToUtf16(lpMultiByteStr, cbInput, lpWideCharStr, &bReplaced);
    }
    return nCount;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags,
                               LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte,
                               LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    if (!IsKnownCodePage(CodePage) || lpWideCharStr == NULL ||
        cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 has no default character: Windows refuses both arguments there.
    if (CodePage == CP_UTF8 &&
        (lpDefaultChar != NULL || lpUsedDefaultChar != NULL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD dwAllowed = CodePage == CP_UTF8 ? WC_UTF8_FLAGS : WC_ANSI_FLAGS;
    if ((dwFlags & ~dwAllowed) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    size_t cchInput = static_cast<size_t>(cchWideChar);
    if (cchWideChar == -1) {
        cchInput = static_cast<size_t>(lstrlenW(lpWideCharStr)) + 1;
    }
    char chDefault = '?';
    if (lpDefaultChar != NULL && lpDefaultChar[0] != '\0') {
        chDefault = lpDefaultChar[0];
    }
    const char *pbReplacement = &chDefault;
    size_t cbReplacement = 1;
    if (CodePage == CP_UTF8) {
        pbReplacement = kUtf8Replacement;
        cbReplacement = sizeof(kUtf8Replacement) - 1;
    }
    BOOL bReplaced = FALSE;
    size_t cbResult =
        PlatformUtf16ToUtf8(lpWideCharStr, cchInput, NULL, pbReplacement,
                            cbReplacement, &bReplaced);
    int nCount = ResultCount(cbResult, static_cast<size_t>(cbMultiByte),
                             (dwFlags & WC_ERR_INVALID_CHARS) != 0, bReplaced);
    if (nCount != 0 && cbMultiByte != 0) {
        PlatformUtf16ToUtf8(lpWideCharStr, cchInput, lpMultiByteStr,
                            pbReplacement, cbReplacement, &bReplaced);
    }
    if (nCount != 0 && lpUsedDefaultChar != NULL) {
        *lpUsedDefaultChar = bReplaced;
    }
    return nCount;
}
