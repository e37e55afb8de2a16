// convert.cpp - the string conversions of the wide entry points: a wide
// argument becomes a temporary 8-bit copy in the ANSI code page, and an
// 8-bit result is converted into the caller's wide buffer.
#include "frame/frame.h"

INT WideLength(LPCWSTR lpszWide) {
    INT n = 0;
    while (lpszWide[n] != 0)
        n++;
    return n;
}

// A null string stays null. Otherwise the whole string with its terminator
// is converted into a buffer of 2(n+1) bytes, enough for any character of a
// double-byte code page; a UTF-8 code page may need up to 3 bytes per UTF-16
// unit, so the buffer grows to what the conversion asks for.
BOOL ConvertToNarrow(LPCWSTR lpszWide, NarrowText &text) {
    text.lpBuffer.reset();
    if (lpszWide == nullptr)
        return TRUE;
    INT cchWide = WideLength(lpszWide) + 1;
    INT cbNarrow = 2 * cchWide;
    // A UTF-8 ANSI code page refuses the composition flag; the conversion
    // then runs without it.
    DWORD dwFlags = WC_COMPOSITECHECK;
    INT cbNeeded = WideCharToMultiByte(CP_ACP, dwFlags, lpszWide, cchWide,
                                       nullptr, 0, nullptr, nullptr);
    if (cbNeeded == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        dwFlags = 0;
        cbNeeded = WideCharToMultiByte(CP_ACP, dwFlags, lpszWide, cchWide,
                                       nullptr, 0, nullptr, nullptr);
    }
    if (cbNeeded == 0) {
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (cbNeeded > cbNarrow)
        cbNarrow = cbNeeded;
    text.lpBuffer.reset(new (std::nothrow) CHAR[(size_t)cbNarrow]);
    if (text.lpBuffer == nullptr) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return FALSE;
    }
    if (WideCharToMultiByte(CP_ACP, dwFlags, lpszWide, cchWide,
                            text.lpBuffer.get(), cbNarrow, nullptr,
                            nullptr) == 0) {
        text.lpBuffer.reset();
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    text.lpBuffer[cbNarrow - 1] = '\0';
    return TRUE;
}

// A UTF-8 ANSI code page refuses the precomposed flag; the conversion then
// runs without it.
INT WideLengthOf(LPCSTR lpszNarrow, DWORD *lpdwFlags) {
    *lpdwFlags = MB_PRECOMPOSED;
    INT cchNeeded =
        MultiByteToWideChar(CP_ACP, *lpdwFlags, lpszNarrow, -1, nullptr, 0);
    if (cchNeeded == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        *lpdwFlags = 0;
        cchNeeded =
            MultiByteToWideChar(CP_ACP, *lpdwFlags, lpszNarrow, -1, nullptr, 0);
    }
    return cchNeeded > 0 ? cchNeeded : 0;
}

// Converts an 8-bit result with its terminator into a wide buffer of
// cchWide characters; a result that does not fit is cut, never left
// without its terminator.
BOOL ConvertToWide(LPCSTR lpszNarrow, LPWSTR lpszWide, INT cchWide) {
    if (lpszWide == nullptr || cchWide < 1)
        return FALSE;
    lpszWide[0] = 0;
    if (lpszNarrow == nullptr)
        return TRUE;
    DWORD dwFlags;
    INT cchNeeded = WideLengthOf(lpszNarrow, &dwFlags);
    if (cchNeeded == 0)
        return FALSE;
    if (cchNeeded <= cchWide)
        return MultiByteToWideChar(CP_ACP, dwFlags, lpszNarrow, -1, lpszWide,
                                   cchWide) > 0;
    std::unique_ptr<WCHAR[]> lpFull(AllocateWideText(lpszNarrow));
    if (lpFull == nullptr)
        return FALSE;
    for (INT i = 0; i < cchWide - 1; i++)
        lpszWide[i] = lpFull[i];
    lpszWide[cchWide - 1] = 0;
    return TRUE;
}

LPWSTR AllocateWideText(LPCSTR lpszNarrow) {
    if (lpszNarrow == nullptr)
        return nullptr;
    DWORD dwFlags;
    INT cch = WideLengthOf(lpszNarrow, &dwFlags);
    if (cch == 0)
        return nullptr;
    LPWSTR lpszWide = new (std::nothrow) WCHAR[(size_t)cch];
    if (lpszWide != nullptr && MultiByteToWideChar(CP_ACP, dwFlags, lpszNarrow,
                                                   -1, lpszWide, cch) <= 0) {
        delete[] lpszWide;
        lpszWide = nullptr;
    }
    return lpszWide;
}

BOOL NarrowOutput::Allocate(INT cchWide) {
    size_t cb = cchWide > 0 ? (size_t)cchWide + 1 : 1;
    lpBuffer.reset(new (std::nothrow) CHAR[cb]);
    if (lpBuffer == nullptr) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return FALSE;
    }
    lpBuffer[0] = '\0';
    return TRUE;
}
