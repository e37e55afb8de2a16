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
    INT cbNeeded = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, lpszWide,
                                       cchWide, nullptr, 0, nullptr, nullptr);
    if (cbNeeded > cbNarrow)
        cbNarrow = cbNeeded;
    text.lpBuffer.reset(new (std::nothrow) CHAR[(size_t)cbNarrow]);
    if (text.lpBuffer == nullptr) {
        SmtpSetLastError(WL_ERROR_OUT_OF_MEMORY);
        return FALSE;
    }
    text.lpBuffer[0] = '\0';
    if (WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK, lpszWide, cchWide,
                            text.lpBuffer.get(), cbNarrow, nullptr,
                            nullptr) == 0)
        text.lpBuffer[0] = '\0';
    text.lpBuffer[cbNarrow - 1] = '\0';
    return TRUE;
}

// Converts an 8-bit result with its terminator into a wide buffer of
// cchWide characters; a result that does not fit is cut, never left
// without its terminator.
BOOL ConvertToWide(LPCSTR lpszNarrow, LPWSTR lpszWide, INT cchWide) {
    if (lpszWide == nullptr || cchWide < 1)
        return FALSE;
    if (lpszNarrow == nullptr) {
        lpszWide[0] = 0;
        return TRUE;
    }
    INT n = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, lpszNarrow, -1,
                                lpszWide, cchWide);
    if (n == 0) {
        // Too long for the caller's buffer: keep what fits.
        INT cchNeeded = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, lpszNarrow,
                                            -1, nullptr, 0);
        std::unique_ptr<WCHAR[]> lpFull(
            cchNeeded > 0 ? new (std::nothrow) WCHAR[(size_t)cchNeeded]
                          : nullptr);
        if (lpFull != nullptr &&
            MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, lpszNarrow, -1,
                                lpFull.get(), cchNeeded) > 0) {
            for (INT i = 0; i < cchWide - 1; i++)
                lpszWide[i] = lpFull[i];
        } else {
            lpszWide[0] = 0;
            return FALSE;
        }
        lpszWide[cchWide - 1] = 0;
    }
    return TRUE;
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
