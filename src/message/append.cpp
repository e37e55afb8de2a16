// append.cpp - whole messages: SmtpAppendMessage loads a message from
// memory, a file, the clipboard or a global memory block and writes it
// through SmtpWrite in chunks, with a progress event after each chunk, the
// caller's window messages kept flowing and a cancel seen between chunks;
// SmtpSendMessage runs a whole transaction with one such message.
//
// Whatever the source, the message is first copied into a private block
// and the source let go of (file closed, caller's block unlocked, clipboard
// closed) before anything else happens, on every path.
#include "events/events.h"
#include "frame/frame.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// Message text goes to SmtpWrite in chunks of this size.
#define APPEND_CHUNK_SIZE 4096

// The source is named by the low 16 bits of dwOptions; the others are
// ignored.
#define MESSAGE_SOURCE_MASK 0xFFFFu

// Longest message: its size is a 32-bit count, and the private copy holds
// one byte more.
#define MESSAGE_SIZE_MAX 0xFFFFFFFEu

// Longest single read asked of the C library: within the int count that
// its read takes on Windows.
#define FILE_READ_CHUNK 0x40000000u

// Longest wide text the conversion takes: its counts are ints.
#define WIDE_MESSAGE_MAX 0x3FFFFFFFu

// The private copy of a message: a fixed, zero-filled global block of one
// byte more than the message, so that the copy is always terminated.
struct MESSAGECOPY {
    HGLOBAL hBlock;
    LPSTR lpData;
    DWORD cbData;
};

// ---------------------------------------------------------------------------
// The file calls of the C run-time library, under their names on each
// platform
// ---------------------------------------------------------------------------

#ifdef _WIN32
typedef struct _stat64 FILESTATUS;
static int QueryFileStatus(LPCSTR lpszFileName, FILESTATUS *lpStatus) {
    return _stat64(lpszFileName, lpStatus);
}
static int OpenFileForReading(LPCSTR lpszFileName) {
    return _open(lpszFileName, _O_RDONLY | _O_BINARY);
}
static int ReadFromFile(int hFile, LPSTR lpBuffer, DWORD cbBuffer) {
    return _read(hFile, lpBuffer, (unsigned)cbBuffer);
}
static void CloseFileHandle(int hFile) {
    _close(hFile);
}
#else
typedef struct stat FILESTATUS;
static int QueryFileStatus(LPCSTR lpszFileName, FILESTATUS *lpStatus) {
    return stat(lpszFileName, lpStatus);
}
static int OpenFileForReading(LPCSTR lpszFileName) {
    return open(lpszFileName, O_RDONLY | O_CLOEXEC);
}
static int ReadFromFile(int hFile, LPSTR lpBuffer, DWORD cbBuffer) {
    return (int)read(hFile, lpBuffer, cbBuffer);
}
static void CloseFileHandle(int hFile) {
    close(hFile);
}
#endif

// ---------------------------------------------------------------------------
// Loading a source
// ---------------------------------------------------------------------------

static BOOL FailLoad(DWORD dwError) {
    SmtpSetLastError(dwError);
    return FALSE;
}

// Allocates and locks a zero-filled copy for cbData bytes.
static BOOL AllocateCopy(SIZE_T cbData, MESSAGECOPY *lpCopy) {
    lpCopy->hBlock = nullptr;
    lpCopy->lpData = nullptr;
    lpCopy->cbData = 0;
    if (cbData > MESSAGE_SIZE_MAX)
        return FailLoad(WL_ERROR_OUT_OF_MEMORY);
    HGLOBAL hBlock = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, cbData + 1);
    LPSTR lpData = hBlock != nullptr ? (LPSTR)GlobalLock(hBlock) : nullptr;
    if (lpData == nullptr) {
        if (hBlock != nullptr)
            GlobalFree(hBlock);
        return FailLoad(WL_ERROR_OUT_OF_MEMORY);
    }
    lpCopy->hBlock = hBlock;
    lpCopy->lpData = lpData;
    lpCopy->cbData = (DWORD)cbData;
    return TRUE;
}

static void FreeCopy(MESSAGECOPY *lpCopy) {
    if (lpCopy->hBlock != nullptr) {
        GlobalUnlock(lpCopy->hBlock);
        GlobalFree(lpCopy->hBlock);
    }
    lpCopy->hBlock = nullptr;
    lpCopy->lpData = nullptr;
    lpCopy->cbData = 0;
}

// The size is dwMessageSize, or the length of the zero-terminated text.
static BOOL LoadFromMemory(LPCVOID lpvMessage, DWORD dwMessageSize,
                           MESSAGECOPY *lpCopy) {
    if (lpvMessage == nullptr)
        return FailLoad(WL_ERROR_INVALID_PARAMETER);
    SIZE_T cbData =
        dwMessageSize != 0 ? dwMessageSize : strlen((LPCSTR)lpvMessage);
    if (!AllocateCopy(cbData, lpCopy))
        return FALSE;
    memcpy(lpCopy->lpData, lpvMessage, cbData);
    return TRUE;
}

// Reads the whole file; a file that ends before the size its status gave
// has changed meanwhile and counts as a failed read.
static BOOL ReadWholeFile(int hFile, LPSTR lpBuffer, DWORD cbFile) {
    DWORD cbRead = 0;
    while (cbRead < cbFile) {
        DWORD cbWanted = cbFile - cbRead;
        if (cbWanted > FILE_READ_CHUNK)
            cbWanted = FILE_READ_CHUNK;
        int nRead = ReadFromFile(hFile, lpBuffer + cbRead, cbWanted);
        if (nRead <= 0)
            return FALSE;
        cbRead += (DWORD)nRead;
    }
    return TRUE;
}

// The size is the file's. Every failure of the status query is "not
// found" and every failure to open it is "access denied", whatever the
// C library's reason (errno) was.
static BOOL LoadFromFile(LPCSTR lpszFileName, BOOL bRefuseEmpty,
                         MESSAGECOPY *lpCopy) {
    if (lpszFileName == nullptr || lpszFileName[0] == '\0')
        return FailLoad(WL_ERROR_INVALID_FILE_NAME);
    FILESTATUS status;
    if (QueryFileStatus(lpszFileName, &status) != 0)
        return FailLoad(WL_ERROR_FILE_NOT_FOUND);
    if ((status.st_mode & S_IFMT) != S_IFREG)
        return FailLoad(WL_ERROR_INVALID_FILE_TYPE);
    if (bRefuseEmpty && status.st_size == 0)
        return FailLoad(WL_ERROR_FILE_EMPTY);
    if (status.st_size < 0 || (ULONGLONG)status.st_size > MESSAGE_SIZE_MAX)
        return FailLoad(WL_ERROR_OUT_OF_MEMORY);
    if (!AllocateCopy((SIZE_T)status.st_size, lpCopy))
        return FALSE;
    int hFile = OpenFileForReading(lpszFileName);
    if (hFile < 0) {
        FreeCopy(lpCopy);
        return FailLoad(WL_ERROR_ACCESS_DENIED);
    }
    BOOL bRead = ReadWholeFile(hFile, lpCopy->lpData, lpCopy->cbData);
    CloseFileHandle(hFile);
    if (!bRead) {
        FreeCopy(lpCopy);
        return FailLoad(WL_ERROR_FILE_READ_FAILED);
    }
    return TRUE;
}

// Lets go of the clipboard's text block and the clipboard, then fails.
static BOOL FailClipboard(HGLOBAL hText, DWORD dwError) {
    if (hText != nullptr)
        GlobalUnlock(hText);
    CloseClipboard();
    return FailLoad(dwError);
}

// The size is the length of the clipboard's 8-bit text (CF_TEXT) up to its
// terminator, looked for only within the clipboard's block.
static BOOL LoadFromClipboard(MESSAGECOPY *lpCopy) {
    if (!IsClipboardFormatAvailable(CF_TEXT))
        return FailLoad(WL_ERROR_CLIPBOARD_EMPTY);
    if (!OpenClipboard(nullptr))
        return FailLoad(WL_ERROR_CLIPBOARD_UNAVAILABLE);
    HGLOBAL hText = (HGLOBAL)GetClipboardData(CF_TEXT);
    if (hText == nullptr)
        return FailClipboard(nullptr, WL_ERROR_CLIPBOARD_UNAVAILABLE);
    LPCSTR lpszText = (LPCSTR)GlobalLock(hText);
    if (lpszText == nullptr)
        return FailClipboard(nullptr, WL_ERROR_CLIPBOARD_UNAVAILABLE);
    SIZE_T cchText = strnlen(lpszText, GlobalSize(hText));
    if (cchText == 0)
        return FailClipboard(hText, WL_ERROR_CLIPBOARD_EMPTY);
    if (!AllocateCopy(cchText, lpCopy))
        return FailClipboard(hText, WL_ERROR_OUT_OF_MEMORY);
    memcpy(lpCopy->lpData, lpszText, cchText);
    GlobalUnlock(hText);
    CloseClipboard();
    return TRUE;
}

// The size is dwMessageSize, or the length of the zero-terminated text in
// the block. A size beyond the caller's block is refused rather than read
// past its end.
static BOOL LoadFromGlobal(HGLOBAL hMessage, DWORD dwMessageSize,
                           MESSAGECOPY *lpCopy) {
    LPCSTR lpData =
        hMessage != nullptr ? (LPCSTR)GlobalLock(hMessage) : nullptr;
    if (lpData == nullptr)
        return FailLoad(WL_ERROR_INVALID_PARAMETER);
    SIZE_T cbBlock = GlobalSize(hMessage);
    SIZE_T cbData =
        dwMessageSize != 0 ? dwMessageSize : strnlen(lpData, cbBlock);
    BOOL bLoaded = FALSE;
    if (cbData > cbBlock)
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
    else if (AllocateCopy(cbData, lpCopy))
        bLoaded = TRUE;
    if (bLoaded)
        memcpy(lpCopy->lpData, lpData, cbData);
    GlobalUnlock(hMessage);
    return bLoaded;
}

// Loads the source that dwOptions names into a private copy. FALSE with the
// last error set; nothing is then left to free.
static BOOL LoadMessage(LPCVOID lpvMessage, DWORD dwMessageSize,
                        DWORD dwOptions, BOOL bRefuseEmptyFile,
                        MESSAGECOPY *lpCopy) {
    switch (dwOptions & MESSAGE_SOURCE_MASK) {
    case SMTP_MESSAGE_DEFAULT:
    case SMTP_MESSAGE_MEMORY:
        return LoadFromMemory(lpvMessage, dwMessageSize, lpCopy);
    case SMTP_MESSAGE_FILE:
        return LoadFromFile((LPCSTR)lpvMessage, bRefuseEmptyFile, lpCopy);
    case SMTP_MESSAGE_CLIPBOARD:
        return LoadFromClipboard(lpCopy);
    case SMTP_MESSAGE_HGLOBAL:
        return LoadFromGlobal((HGLOBAL)lpvMessage, dwMessageSize, lpCopy);
    default:
        return FailLoad(WL_ERROR_INVALID_PARAMETER);
    }
}

// ---------------------------------------------------------------------------
// SmtpAppendMessage and SmtpSendMessage
// ---------------------------------------------------------------------------

// Removes and dispatches at most one waiting message of any window of the
// calling thread.
static void DispatchOneMessage(void) {
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

extern "C" INT WINAPI SmtpAppendMessageA(HCLIENT hClient, LPCVOID lpvMessage,
                                         DWORD dwMessageSize, DWORD dwOptions) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    MESSAGECOPY copy;
    if (!LoadMessage(lpvMessage, dwMessageSize, dwOptions, FALSE, &copy))
        return SMTP_ERROR;
    // The clipboard may have had its owner window render the text.
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession == nullptr) {
        FreeCopy(&copy);
        return SMTP_ERROR;
    }

    // The transfer runs in blocking mode; an asynchronous session gets its
    // window and message back at the end.
    HWND hAsyncWnd = lpSession->hAsyncWnd;
    UINT uAsyncMsg = lpSession->uAsyncMsg;
    if (hAsyncWnd != nullptr && SetAsyncWindow(hClient, nullptr, 0) != 0) {
        FreeCopy(&copy);
        return SMTP_ERROR;
    }
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession != nullptr)
        lpSession->dwBytesTotal += copy.cbData;

    BOOL bFailed = lpSession == nullptr;
    DWORD dwError = bFailed ? SmtpGetLastError() : 0;
    DWORD nOffset = 0;
    while (!bFailed && nOffset < copy.cbData) {
        DWORD cbChunk = copy.cbData - nOffset;
        if (cbChunk > APPEND_CHUNK_SIZE)
            cbChunk = APPEND_CHUNK_SIZE;
        if (SmtpWrite(hClient, copy.lpData + nOffset, (INT)cbChunk) ==
            SMTP_ERROR) {
            bFailed = TRUE;
            dwError = SmtpGetLastError();
            break;
        }
        DispatchOneMessage();
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession == nullptr) {
            bFailed = TRUE;
            dwError = SmtpGetLastError();
            break;
        }
        if (lpSession->bCanceled) {
            // The DATA phase is open, so the reset replaces the connection
            // and the server discards the partial message.
            SmtpReset(hClient);
            SmtpSetLastError(WL_ERROR_OPERATION_CANCELED);
            if (FindSessionAgain(hClient, dwSerial) != nullptr)
                RaiseEvent(hClient, SMTP_EVENT_CANCEL,
                           WL_ERROR_OPERATION_CANCELED);
            bFailed = TRUE;
            dwError = WL_ERROR_OPERATION_CANCELED;
            break;
        }
        lpSession->dwBytesCopied += cbChunk;
        nOffset += cbChunk;
        RaiseEvent(hClient, SMTP_EVENT_PROGRESS, 0);
    }
    FreeCopy(&copy);

    // A handle that now names another session is left alone.
    if (FindSessionAgain(hClient, dwSerial) == nullptr ||
        SetAsyncWindow(hClient, hAsyncWnd,
                       hAsyncWnd != nullptr ? uAsyncMsg : 0) != 0)
        return SMTP_ERROR;
    if (bFailed) {
        SmtpSetLastError(dwError);
        return SMTP_ERROR;
    }
    return 0;
}

// Runs one step of SmtpSendMessage.
static INT RunSendStep(int nStep, HCLIENT hClient, LPCSTR lpszSender,
                       LPCSTR lpszRecipient, const MESSAGECOPY *lpCopy) {
    switch (nStep) {
    case 0:
        return SmtpCreateMessageA(hClient, lpszSender, lpCopy->cbData, 0);
    case 1:
        return SmtpAddRecipientA(hClient, lpszRecipient);
    case 2:
        // The copy goes on as a global block with its size, so it is
        // taken whole, zero bytes included.
        return SmtpAppendMessageA(hClient, lpCopy->hBlock, lpCopy->cbData,
                                  SMTP_MESSAGE_HGLOBAL);
    default:
        return SmtpCloseMessage(hClient);
    }
}

#define SEND_STEP_COUNT 4

extern "C" INT WINAPI SmtpSendMessageA(HCLIENT hClient, LPCSTR lpszSender,
                                       LPCSTR lpszRecipient, LPCVOID lpvMessage,
                                       DWORD dwMessageSize, DWORD dwOptions) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    MESSAGECOPY copy;
    if (!LoadMessage(lpvMessage, dwMessageSize, dwOptions, TRUE, &copy))
        return SMTP_ERROR;

    // A step fails when it returns SMTP_ERROR with an error set; the steps
    // after it are skipped.
    BOOL bFailed = FALSE;
    DWORD dwError = 0;
    for (int nStep = 0; nStep < SEND_STEP_COUNT && !bFailed; nStep++) {
        if (FindSessionAgain(hClient, dwSerial) == nullptr) {
            bFailed = TRUE;
            dwError = SmtpGetLastError();
            break;
        }
        if (RunSendStep(nStep, hClient, lpszSender, lpszRecipient, &copy) ==
            SMTP_ERROR) {
            dwError = SmtpGetLastError();
            bFailed = dwError != 0;
        }
    }
    FreeCopy(&copy);
    if (bFailed) {
        SmtpSetLastError(dwError);
        return SMTP_ERROR;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Wide forms
// ---------------------------------------------------------------------------

// Converts cchWide characters of wide text (zero characters included) into
// a private copy in the ANSI code page. The copy is as long as the
// conversion needs, which is more than cchWide bytes where a character
// takes several bytes (double-byte code pages, UTF-8).
static BOOL ConvertWideMessage(LPCWSTR lpszWide, SIZE_T cchWide,
                               MESSAGECOPY *lpCopy) {
    if (cchWide > WIDE_MESSAGE_MAX)
        return FailLoad(WL_ERROR_OUT_OF_MEMORY);
    if (cchWide == 0)
        return AllocateCopy(0, lpCopy);
    // A UTF-8 ANSI code page refuses the composition flag; the conversion
    // then runs without it.
    DWORD dwFlags = WC_COMPOSITECHECK;
    INT cbNeeded = WideCharToMultiByte(CP_ACP, dwFlags, lpszWide, (INT)cchWide,
                                       nullptr, 0, nullptr, nullptr);
    if (cbNeeded == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        dwFlags = 0;
        cbNeeded = WideCharToMultiByte(CP_ACP, dwFlags, lpszWide, (INT)cchWide,
                                       nullptr, 0, nullptr, nullptr);
    }
    if (cbNeeded <= 0)
        return FailLoad(WL_ERROR_INVALID_PARAMETER);
    if (!AllocateCopy((SIZE_T)cbNeeded, lpCopy))
        return FALSE;
    INT cbDone =
        WideCharToMultiByte(CP_ACP, dwFlags, lpszWide, (INT)cchWide,
                            lpCopy->lpData, cbNeeded, nullptr, nullptr);
    if (cbDone <= 0) {
        FreeCopy(lpCopy);
        return FailLoad(WL_ERROR_INVALID_PARAMETER);
    }
    lpCopy->cbData = (DWORD)cbDone;
    return TRUE;
}

// The length of zero-terminated wide text, looked for within cchLimit
// characters.
static SIZE_T BoundedWideLength(LPCWSTR lpszWide, SIZE_T cchLimit) {
    SIZE_T n = 0;
    while (n < cchLimit && lpszWide[n] != 0)
        n++;
    return n;
}

// The wide text of a caller's global block, converted. The block is
// unlocked on every path after it was locked.
static BOOL ConvertWideGlobal(HGLOBAL hMessage, DWORD dwMessageSize,
                              MESSAGECOPY *lpCopy) {
    LPCWSTR lpszWide =
        hMessage != nullptr ? (LPCWSTR)GlobalLock(hMessage) : nullptr;
    if (lpszWide == nullptr)
        return FailLoad(WL_ERROR_INVALID_PARAMETER);
    SIZE_T cchBlock = GlobalSize(hMessage) / sizeof(WCHAR);
    SIZE_T cchWide = dwMessageSize != 0 ? dwMessageSize
                                        : BoundedWideLength(lpszWide, cchBlock);
    BOOL bConverted = FALSE;
    if (cchWide > cchBlock)
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
    else
        bConverted = ConvertWideMessage(lpszWide, cchWide, lpCopy);
    GlobalUnlock(hMessage);
    return bConverted;
}

extern "C" INT WINAPI SmtpAppendMessageW(HCLIENT hClient, LPCVOID lpvMessage,
                                         DWORD dwMessageSize, DWORD dwOptions) {
    if (FindSessionByHandle(hClient) == nullptr)
        return SMTP_ERROR;
    MESSAGECOPY copy;
    INT nResult;
    switch (dwOptions & MESSAGE_SOURCE_MASK) {
    case SMTP_MESSAGE_DEFAULT:
    case SMTP_MESSAGE_MEMORY:
        if (lpvMessage == nullptr) {
            SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
            return SMTP_ERROR;
        }
        if (!ConvertWideMessage((LPCWSTR)lpvMessage,
                                dwMessageSize != 0
                                    ? dwMessageSize
                                    : (SIZE_T)WideLength((LPCWSTR)lpvMessage),
                                &copy))
            return SMTP_ERROR;
        // An empty text gives an empty copy, whose terminator makes the
        // 8-bit form append nothing.
        nResult =
            SmtpAppendMessageA(hClient, copy.lpData, copy.cbData, dwOptions);
        FreeCopy(&copy);
        return nResult;
    case SMTP_MESSAGE_HGLOBAL:
        if (!ConvertWideGlobal((HGLOBAL)lpvMessage, dwMessageSize, &copy))
            return SMTP_ERROR;
        nResult =
            SmtpAppendMessageA(hClient, copy.hBlock, copy.cbData, dwOptions);
        FreeCopy(&copy);
        return nResult;
    case SMTP_MESSAGE_FILE: {
        NarrowText fileName;
        if (!ConvertToNarrow((LPCWSTR)lpvMessage, fileName))
            return SMTP_ERROR;
        return SmtpAppendMessageA(hClient, fileName.get(), 0, dwOptions);
    }
    case SMTP_MESSAGE_CLIPBOARD:
        return SmtpAppendMessageA(hClient, nullptr, 0, dwOptions);
    default:
        SmtpSetLastError(WL_ERROR_INVALID_PARAMETER);
        return SMTP_ERROR;
    }
}

// The message itself is passed on as bytes; only a file name is converted.
extern "C" INT WINAPI SmtpSendMessageW(HCLIENT hClient, LPCWSTR lpszSender,
                                       LPCWSTR lpszRecipient,
                                       LPCVOID lpvMessage, DWORD dwMessageSize,
                                       DWORD dwOptions) {
    NarrowText sender, recipient, fileName;
    if (!ConvertToNarrow(lpszSender, sender) ||
        !ConvertToNarrow(lpszRecipient, recipient))
        return SMTP_ERROR;
    if ((dwOptions & MESSAGE_SOURCE_MASK) == SMTP_MESSAGE_FILE) {
        if (!ConvertToNarrow((LPCWSTR)lpvMessage, fileName))
            return SMTP_ERROR;
        lpvMessage = fileName.get();
    }
    return SmtpSendMessageA(hClient, sender.get(), recipient.get(), lpvMessage,
                            dwMessageSize, dwOptions);
}
