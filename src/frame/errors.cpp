// errors.cpp - the last error (per thread where the thread initialised the
// library, process-wide otherwise) and the message texts of error codes.
#include "frame/frame.h"
#include "net/wrappers.h"

#include <string.h>

// Room for the longest message text when the caller only measures one.
#define MEASURE_BUFFER_SIZE 512

LPDWORD GetErrorCell(void) {
    DWORD dwSaved = GetLastError();
    LPDWORD lpCell = nullptr;
    DWORD dwIndex = (DWORD)g_Library.dwTlsIndex;
    if (dwIndex != TLS_OUT_OF_INDEXES)
        lpCell = (LPDWORD)TlsGetValue(dwIndex);
    SetLastError(dwSaved);
    return lpCell;
}

// Frees the calling thread's cell; the thread then shares the process-wide
// last error again.
void FreeThreadErrorCell(void) {
    LPDWORD lpCell = GetErrorCell();
    if (lpCell == nullptr)
        return;
    DWORD dwSaved = GetLastError();
    TlsSetValue((DWORD)g_Library.dwTlsIndex, nullptr);
    SetLastError(dwSaved);
    delete lpCell;
}

extern "C" VOID WINAPI SmtpSetLastError(DWORD dwError) {
    dwError = FullErrorCode(dwError);
    LPDWORD lpCell = GetErrorCell();
    if (lpCell != nullptr)
        *lpCell = dwError;
    InterlockedExchange(&g_Library.dwLastError, (LONG)dwError);
    SetLastError(dwError);
}

extern "C" DWORD WINAPI SmtpGetLastError(void) {
    LPDWORD lpCell = GetErrorCell();
    if (lpCell != nullptr)
        return *lpCell;
    return (DWORD)g_Library.dwLastError;
}

DWORD SetLastSocketError(void) {
    DWORD dwError = (DWORD)SockGetLastError();
    if (dwError == 0)
        return 0;
    SmtpSetLastError(dwError);
    return FullErrorCode(dwError);
}

extern "C" INT WINAPI SmtpGetErrorStringA(DWORD dwError, LPSTR lpszError,
                                          INT cbError) {
    // Measuring uses a buffer of this call's own, so concurrent callers never
    // share one.
    CHAR szMeasure[MEASURE_BUFFER_SIZE];
    if (lpszError == nullptr) {
        lpszError = szMeasure;
        cbError = MEASURE_BUFFER_SIZE;
    }
    if (cbError > 0)
        lpszError[0] = '\0';
    else
        return 0;

    if (dwError == 0)
        dwError = SmtpGetLastError();
    if (dwError == 0)
        return 0;

    // The text comes whole or not at all: it needs room for its stored CR LF
    // and the terminator.
    DWORD dwSaved = GetLastError();
    DWORD cchText = FormatMessageA(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        (LPCVOID)g_Library.hLibraryModule, dwError, LANG_USER_DEFAULT,
        lpszError, (DWORD)cbError, nullptr);
    SetLastError(dwSaved);
    if (cchText == 0 || cchText >= (DWORD)cbError) {
        lpszError[0] = '\0';
        return 0;
    }
    lpszError[cchText] = '\0';

    while (cchText > 0 &&
           (lpszError[cchText - 1] == '\r' || lpszError[cchText - 1] == '\n' ||
            lpszError[cchText - 1] == ' '))
        lpszError[--cchText] = '\0';
    return (INT)cchText;
}

extern "C" INT WINAPI SmtpGetErrorStringW(DWORD dwError, LPWSTR lpszError,
                                          INT cbError) {
    if (lpszError == nullptr)
        return SmtpGetErrorStringA(dwError, nullptr, 0);
    if (cbError < 1)
        return 0;
    std::unique_ptr<CHAR[]> lpBuffer(new (std::nothrow)
                                         CHAR[2 * (size_t)cbError + 2]);
    if (lpBuffer == nullptr) {
        lpszError[0] = 0;
        return 0;
    }
    INT nResult = SmtpGetErrorStringA(dwError, lpBuffer.get(), cbError);
    ConvertToWide(lpBuffer.get(), lpszError, cbError);
    return nResult;
}
