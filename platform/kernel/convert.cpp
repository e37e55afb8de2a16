// convert.cpp - MultiByteToWideChar and WideCharToMultiByte: conversion
// between the 8-bit code pages of the process and UTF-16, with the Windows
// rules for lengths and buffer sizes.
//
// The 8-bit code pages (CP_ACP, CP_OEMCP, CP_THREAD_ACP) are UTF-8 on this
// platform, like CP_UTF8. The conversion itself is the C library's iconv;
// input that iconv rejects is replaced unit by unit (U+FFFD in wide text,
// the default character '?' in ANSI text, U+FFFD in UTF-8 text), or fails the
// call when the caller asks for strict conversion.
#include <windows.h>

#include <errno.h>
#include <iconv.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

// WCHAR units in memory order.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define WIDE_CHARSET "UTF-16BE"
#else
#define WIDE_CHARSET "UTF-16LE"
#endif
#define NARROW_CHARSET "UTF-8"

// Flags each direction accepts. The composition flags have no effect (the
// text is passed on as it is composed); UTF-8 takes only the strict flag, as
// on Windows.
#define MB_ANSI_FLAGS (MB_PRECOMPOSED | MB_COMPOSITE | MB_ERR_INVALID_CHARS)
#define MB_UTF8_FLAGS MB_ERR_INVALID_CHARS
#define WC_ANSI_FLAGS                                                          \
    (WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR |         \
     WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS)
#define WC_UTF8_FLAGS WC_ERR_INVALID_CHARS

// U+FFFD in the two encodings.
static const WCHAR kWideReplacement[] = {0xFFFD};
static const char kUtf8Replacement[] = "\xEF\xBF\xBD";

// One conversion: the source, its charset and the size of one of its units
// (skipped when a unit cannot be converted), and what replaces such a unit.
struct CONVERSION {
    const char *pszFrom;
    const char *pszTo;
    const char *pbInput;
    size_t cbInput;
    size_t cbInputUnit;
    BOOL bStrict;
    const void *pvReplacement;
    size_t cbReplacement;
};

static BOOL IsKnownCodePage(UINT CodePage) {
    return CodePage == CP_ACP || CodePage == CP_OEMCP ||
           CodePage == CP_THREAD_ACP || CodePage == CP_UTF8;
}

// Runs a conversion into pbOutput, which has room for the longest possible
// result. Returns ERROR_SUCCESS with the byte count in *pcbOutput and whether
// a replacement was made in *pbReplaced, or an error number.
static DWORD RunConversion(const CONVERSION &conversion, char *pbOutput,
                           size_t cbOutputRoom, size_t *pcbOutput,
                           BOOL *pbReplaced) {
    iconv_t hConverter = iconv_open(conversion.pszTo, conversion.pszFrom);
    if (hConverter == reinterpret_cast<iconv_t>(-1)) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    char *pbIn = const_cast<char *>(conversion.pbInput);
    size_t cbInLeft = conversion.cbInput;
    char *pbOut = pbOutput;
    size_t cbOutLeft = cbOutputRoom;
    DWORD dwResult = ERROR_SUCCESS;
    *pbReplaced = FALSE;
    while (cbInLeft > 0) {
        if (iconv(hConverter, &pbIn, &cbInLeft, &pbOut, &cbOutLeft) !=
            static_cast<size_t>(-1)) {
            break;
        }
        // EILSEQ: an invalid unit; EINVAL: a sequence cut off by the end of
        // the input. Both are one bad unit at pbIn.
        if (errno != EILSEQ && errno != EINVAL) {
            dwResult = ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        if (conversion.bStrict) {
            dwResult = ERROR_NO_UNICODE_TRANSLATION;
            break;
        }
        if (cbOutLeft < conversion.cbReplacement) {
            dwResult = ERROR_INSUFFICIENT_BUFFER;
            break;
        }
        memcpy(pbOut, conversion.pvReplacement, conversion.cbReplacement);
        pbOut += conversion.cbReplacement;
        cbOutLeft -= conversion.cbReplacement;
        size_t cbSkip = cbInLeft < conversion.cbInputUnit
                            ? cbInLeft
                            : conversion.cbInputUnit;
        pbIn += cbSkip;
        cbInLeft -= cbSkip;
        *pbReplaced = TRUE;
    }
    iconv_close(hConverter);
    *pcbOutput = static_cast<size_t>(pbOut - pbOutput);
    return dwResult;
}

// Converts into a scratch buffer of cbRoom bytes and hands the result to
// the caller's buffer of cbDest bytes (0: measure only), Windows style.
// Returns the result's size in bytes, or 0 with the last error set.
static size_t ConvertToCaller(const CONVERSION &conversion, size_t cbRoom,
                              void *pvDest, size_t cbDest, BOOL *pbReplaced) {
    char *pbScratch = static_cast<char *>(malloc(cbRoom != 0 ? cbRoom : 1));
    if (pbScratch == NULL) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    size_t cbResult = 0;
    DWORD dwError =
        RunConversion(conversion, pbScratch, cbRoom, &cbResult, pbReplaced);
    if (dwError == ERROR_SUCCESS && cbDest != 0) {
        if (cbResult > cbDest) {
            dwError = ERROR_INSUFFICIENT_BUFFER;
        } else {
            memcpy(pvDest, pbScratch, cbResult);
        }
    }
    free(pbScratch);
    if (dwError != ERROR_SUCCESS) {
        SetLastError(dwError);
        return 0;
    }
    return cbResult;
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
    CONVERSION conversion = {NARROW_CHARSET,
                             WIDE_CHARSET,
                             lpMultiByteStr,
                             cbInput,
                             1,
                             (dwFlags & MB_ERR_INVALID_CHARS) != 0,
                             kWideReplacement,
                             sizeof(kWideReplacement)};
    // Each input byte gives at most one UTF-16 unit (a four-byte sequence
    // gives two, a bad byte one replacement).
    size_t cbRoom = cbInput * sizeof(WCHAR);
    BOOL bReplaced = FALSE;
    size_t cbResult = ConvertToCaller(
        conversion, cbRoom, lpWideCharStr,
        static_cast<size_t>(cchWideChar) * sizeof(WCHAR), &bReplaced);
    return static_cast<int>(cbResult / sizeof(WCHAR));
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
    CONVERSION conversion = {WIDE_CHARSET,
                             NARROW_CHARSET,
                             reinterpret_cast<const char *>(lpWideCharStr),
                             cchInput * sizeof(WCHAR),
                             sizeof(WCHAR),
                             (dwFlags & WC_ERR_INVALID_CHARS) != 0,
                             &chDefault,
                             1};
    if (CodePage == CP_UTF8) {
        conversion.pvReplacement = kUtf8Replacement;
        conversion.cbReplacement = sizeof(kUtf8Replacement) - 1;
    }
    // Each UTF-16 unit gives at most three bytes (a surrogate pair four, a
    // bad unit one replacement of at most three).
    size_t cbRoom = cchInput * 3;
    BOOL bReplaced = FALSE;
    size_t cbResult =
        ConvertToCaller(conversion, cbRoom, lpMultiByteStr,
                        static_cast<size_t>(cbMultiByte), &bReplaced);
    if (cbResult > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (cbResult != 0 && lpUsedDefaultChar != NULL) {
        *lpUsedDefaultChar = bReplaced;
    }
    return static_cast<int>(cbResult);
}
