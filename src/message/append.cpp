// append.cpp - whole messages: SmtpAppendMessage loads a message from
// memory, a file, the clipboard or a global memory block and writes it
// through SmtpWrite in chunks, with a progress event after each chunk, the
// caller's window messages kept flowing and a cancel seen between chunks;
// SmtpSendMessage runs a whole transaction with one such message.
//
// A message in memory is used where it is: the calls are synchronous and
// the caller's buffer stays valid until they return. Any other source is
// first copied into a private block, once, and the source let go of (file
// closed, caller's block unlocked, clipboard closed) before anything else
// happens, on every path. The chunks' text is gathered by the data stream
// and sent in large pieces.
#include "events/events.h"
#include "message/message.h"
#include "session/connection.h"

#include <string.h>

// Message text goes to SmtpWrite in chunks of this size.
#define APPEND_CHUNK_SIZE 4096

// The source is named by the low 16 bits of dwOptions; the others are
// ignored.
#define MESSAGE_SOURCE_MASK 0xFFFFu

// Longest message: its size is a 32-bit count, and the private copy holds
// one byte more (the private block's own limit).
#define MESSAGE_SIZE_MAX PRIVATE_BLOCK_MAX

// Longest wide text the conversion takes: its counts are ints.
#define WIDE_MESSAGE_MAX 0x3FFFFFFFu

// The text of a message: the caller's own bytes (a memory source), or a
// private copy (hBlock then set).
typedef PRIVATEBLOCK MESSAGECOPY;

// ---------------------------------------------------------------------------
// Loading a source
// ---------------------------------------------------------------------------

static BOOL FailLoad(DWORD dwError) {
    SmtpSetLastError(dwError);
    return FALSE;
}

// Allocates and locks a zero-filled copy for cbData bytes; a message
// longer than MESSAGE_SIZE_MAX gets none.
static BOOL AllocateCopy(SIZE_T cbData, MESSAGECOPY *lpCopy) {
    if (!AllocatePrivateBlock(cbData, lpCopy))
        return FailLoad(WL_ERROR_OUT_OF_MEMORY);
    return TRUE;
}

static void FreeCopy(MESSAGECOPY *lpCopy) {
    FreePrivateBlock(lpCopy);
}

// The size is dwMessageSize, or the length of the zero-terminated text. The
// caller's bytes are used as they are.
static BOOL LoadFromMemory(LPCVOID lpvMessage, DWORD dwMessageSize,
                           MESSAGECOPY *lpCopy) {
    lpCopy->hBlock = nullptr;
    lpCopy->lpData = nullptr;
    lpCopy->cbData = 0;
    if (lpvMessage == nullptr)
        return FailLoad(WL_ERROR_INVALID_PARAMETER);
    SIZE_T cbData =
        dwMessageSize != 0 ? dwMessageSize : strlen((LPCSTR)lpvMessage);
    if (cbData > MESSAGE_SIZE_MAX)
        return FailLoad(WL_ERROR_INVALID_PARAMETER);
    lpCopy->lpData = (LPSTR)lpvMessage;
    lpCopy->cbData = (DWORD)cbData;
    return TRUE;
}

// The size is the file's; the file is closed before the call returns.
static BOOL LoadFromFile(LPCSTR lpszFileName, BOOL bRefuseEmpty,
                         MESSAGECOPY *lpCopy) {
    lpCopy->hBlock = nullptr;
    lpCopy->lpData = nullptr;
    lpCopy->cbData = 0;
    if (lpszFileName == nullptr || lpszFileName[0] == '\0')
        return FailLoad(WL_ERROR_INVALID_FILE_NAME);
    switch (ReadWholeFile(lpszFileName, MESSAGE_SIZE_MAX, lpCopy)) {
    case FILE_READ_OK:
        break;
    case FILE_READ_NOT_FOUND:
        return FailLoad(WL_ERROR_FILE_NOT_FOUND);
    case FILE_READ_NOT_A_FILE:
        return FailLoad(WL_ERROR_INVALID_FILE_TYPE);
    case FILE_READ_DENIED:
        return FailLoad(WL_ERROR_ACCESS_DENIED);
    case FILE_READ_TOO_LARGE:
    case FILE_READ_NO_MEMORY:
        return FailLoad(WL_ERROR_OUT_OF_MEMORY);
    default:
        return FailLoad(WL_ERROR_FILE_READ_FAILED);
    }
    if (bRefuseEmpty && lpCopy->cbData == 0) {
        FreeCopy(lpCopy);
        return FailLoad(WL_ERROR_FILE_EMPTY);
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

// Writes the loaded text through SmtpWrite in chunks (see the file header).
// With bFlush the gathered text goes out before the call returns;
// SmtpSendMessage leaves the rest for the end-of-data marker's send. 0, or
// -1 with the last error set.
static INT AppendText(HCLIENT hClient, const MESSAGECOPY *lpText, BOOL bFlush) {
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    // A handler run while a call of the thread waits must not change the
    // mode, the counters or the text buffer under the waiting call.
    if (IsCallWaiting(lpSession)) {
        SmtpSetLastError(WL_ERROR_OPERATION_IN_PROGRESS);
        return SMTP_ERROR;
    }

    // The transfer runs in blocking mode; an asynchronous session gets its
    // window and message back at the end.
    HWND hAsyncWnd = lpSession->hAsyncWnd;
    UINT uAsyncMsg = lpSession->uAsyncMsg;
    if (hAsyncWnd != nullptr && SetAsyncWindow(hClient, nullptr, 0) != 0)
        return SMTP_ERROR;
    lpSession = FindSessionAgain(hClient, dwSerial);
    if (lpSession != nullptr) {
        StoreShared(lpSession->dwBytesTotal,
                    lpSession->dwBytesTotal + lpText->cbData);
        if (lpText->cbData > 0 && !PrepareMessageText(hClient, lpText->cbData))
            lpSession = nullptr;
    }

    BOOL bFailed = lpSession == nullptr;
    DWORD dwError = bFailed ? SmtpGetLastError() : 0;
    DWORD nOffset = 0;
    while (!bFailed && nOffset < lpText->cbData) {
        DWORD cbChunk = lpText->cbData - nOffset;
        if (cbChunk > APPEND_CHUNK_SIZE)
            cbChunk = APPEND_CHUNK_SIZE;
        lpSession->bGatherText = TRUE;
        INT nWritten =
            SmtpWrite(hClient, lpText->lpData + nOffset, (INT)cbChunk);
        lpSession = FindSessionAgain(hClient, dwSerial);
        if (lpSession != nullptr)
            lpSession->bGatherText = FALSE;
        if (nWritten == SMTP_ERROR) {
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
        if (IsCancelRequested(lpSession)) {
            // The DATA phase is open, so the reset replaces the connection
            // and the server discards the partial message (and the text
            // gathered for it).
            SmtpReset(hClient);
            FailWithEvent(hClient, dwSerial, SMTP_EVENT_CANCEL,
                          WL_ERROR_OPERATION_CANCELED);
            bFailed = TRUE;
            dwError = WL_ERROR_OPERATION_CANCELED;
            break;
        }
        StoreShared(lpSession->dwBytesCopied,
                    lpSession->dwBytesCopied + cbChunk);
        nOffset += cbChunk;
        RaiseEvent(hClient, SMTP_EVENT_PROGRESS, 0);
    }
    if (!bFailed && bFlush && FlushMessageText(hClient) == SMTP_ERROR) {
        bFailed = TRUE;
        dwError = SmtpGetLastError();
    }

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

extern "C" INT WINAPI SmtpAppendMessageA(HCLIENT hClient, LPCVOID lpvMessage,
                                         DWORD dwMessageSize, DWORD dwOptions) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    MESSAGECOPY copy;
    if (!LoadMessage(lpvMessage, dwMessageSize, dwOptions, FALSE, &copy))
        return SMTP_ERROR;
    // The clipboard may have had its owner window render the text.
    INT nResult = SMTP_ERROR;
    if (FindSessionAgain(hClient, dwSerial) != nullptr)
        nResult = AppendText(hClient, &copy, TRUE);
    FreeCopy(&copy);
    return nResult;
}

// Runs one step of SmtpSendMessage. With a server that takes pipelined
// commands, the envelope (and DATA) go out in one write as step 0, and
// step 1 has nothing left to do.
static INT RunSendStep(int nStep, HCLIENT hClient, BOOL bPipelined,
                       LPCSTR lpszSender, LPCSTR lpszRecipient,
                       const MESSAGECOPY *lpText) {
    switch (nStep) {
    case 0:
        // The text's buffer is made before DATA goes out with the envelope:
        // once the server's go-ahead has come, nothing but the text may
        // fail.
        if (bPipelined && lpText->cbData > 0 &&
            !PrepareMessageText(hClient, lpText->cbData))
            return SMTP_ERROR;
        if (bPipelined)
            return SendPipelinedEnvelope(hClient, lpszSender, lpszRecipient,
                                         lpText->cbData);
        return SmtpCreateMessageA(hClient, lpszSender, lpText->cbData, 0);
    case 1:
        if (bPipelined)
            return 0;
        return SmtpAddRecipientA(hClient, lpszRecipient);
    case 2:
        return AppendText(hClient, lpText, FALSE);
    default:
        return SmtpCloseMessage(hClient);
    }
}

#define SEND_STEP_COUNT 4

extern "C" INT WINAPI SmtpSendMessageA(HCLIENT hClient, LPCSTR lpszSender,
                                       LPCSTR lpszRecipient, LPCVOID lpvMessage,
                                       DWORD dwMessageSize, DWORD dwOptions) {
    SessionCall call(hClient);
    LPSMTPSESSION lpSession = FindSessionByHandle(hClient);
    if (lpSession == nullptr)
        return SMTP_ERROR;
    DWORD dwSerial = lpSession->dwSerial;
    if (IsCallWaiting(lpSession)) {
        SmtpSetLastError(WL_ERROR_OPERATION_IN_PROGRESS);
        return SMTP_ERROR;
    }
    MESSAGECOPY copy;
    if (!LoadMessage(lpvMessage, dwMessageSize, dwOptions, TRUE, &copy))
        return SMTP_ERROR;
    BOOL bPipelined = UsePipelining(lpSession);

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
        if (RunSendStep(nStep, hClient, bPipelined, lpszSender, lpszRecipient,
                        &copy) == SMTP_ERROR) {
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
    SessionCall call(hClient);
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
        // The converted copy is the one copy: it is written as it is (an
        // empty text appends nothing).
        nResult = AppendText(hClient, &copy, TRUE);
        FreeCopy(&copy);
        return nResult;
    case SMTP_MESSAGE_HGLOBAL:
        if (!ConvertWideGlobal((HGLOBAL)lpvMessage, dwMessageSize, &copy))
            return SMTP_ERROR;
        nResult = AppendText(hClient, &copy, TRUE);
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
    SessionCall call(hClient);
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
