// message.cpp - FormatMessageA over the message tables of the built-in
// modules.
//
// A message is found by id in the table of the module given with
// FORMAT_MESSAGE_FROM_HMODULE (a NULL module and the main program stand for
// the library module). Linux has no table of Windows system messages, so
// FORMAT_MESSAGE_FROM_SYSTEM finds nothing; no text is made up for a code.
// The text is returned whole, with its stored CR LF, or not at all. Inserts
// are never expanded (FORMAT_MESSAGE_IGNORE_INSERTS is assumed) and the line
// width bits are ignored. The tables hold US English texts: the neutral,
// user-default, system-default and US English language ids find them, any
// other language fails with ERROR_RESOURCE_LANG_NOT_FOUND.
#include <windows.h>

#include "platform_module.h"

#include <string.h>

// Halving search of a table sorted by id; NULL when the id is not there.
static const char *FindMessageText(const PLATFORM_MESSAGE *lpMessages,
                                   DWORD nMessages, DWORD dwMessageId) {
    DWORD nLow = 0;
    DWORD nHigh = nMessages;
    while (nLow < nHigh) {
        DWORD nMiddle = nLow + (nHigh - nLow) / 2;
        if (lpMessages[nMiddle].dwId == dwMessageId) {
            return lpMessages[nMiddle].pszText;
        }
        if (lpMessages[nMiddle].dwId < dwMessageId) {
            nLow = nMiddle + 1;
        } else {
            nHigh = nMiddle;
        }
    }
    return NULL;
}

static BOOL IsTableLanguage(DWORD dwLanguageId) {
    return dwLanguageId == 0 || dwLanguageId == LANG_USER_DEFAULT ||
           dwLanguageId == LANG_SYSTEM_DEFAULT ||
           dwLanguageId == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                            DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                            va_list *Arguments) {
    (void)Arguments;
    BOOL bAllocate = (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    if ((dwFlags & FORMAT_MESSAGE_FROM_STRING) != 0 ||
        (dwFlags &
         (FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM)) == 0 ||
        lpBuffer == NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Every failure below leaves an empty string in the caller's buffer.
    if (!bAllocate && nSize > 0) {
        lpBuffer[0] = '\0';
    }

    const char *pszText = NULL;
    if ((dwFlags & FORMAT_MESSAGE_FROM_HMODULE) != 0) {
        const PLATFORM_MESSAGE *lpMessages = NULL;
        DWORD nMessages = 0;
        HMODULE hModule =
            reinterpret_cast<HMODULE>(const_cast<void *>(lpSource));
        if (!PlatformGetModuleMessages(hModule, &lpMessages, &nMessages)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        pszText = FindMessageText(lpMessages, nMessages, dwMessageId);
    }
    if (pszText == NULL) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    if (!IsTableLanguage(dwLanguageId)) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
    }

    size_t cchText = strlen(pszText);
    if (bAllocate) {
        // nSize is then the least number of characters to allocate.
        size_t cbBlock = cchText + 1 > nSize ? cchText + 1 : nSize;
        char *pszBlock = static_cast<char *>(LocalAlloc(LMEM_FIXED, cbBlock));
        if (pszBlock == NULL) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        memcpy(pszBlock, pszText, cchText + 1);
        *reinterpret_cast<LPSTR *>(lpBuffer) = pszBlock;
        return static_cast<DWORD>(cchText);
    }
    if (cchText + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(lpBuffer, pszText, cchText + 1);
    return static_cast<DWORD>(cchText);
}
