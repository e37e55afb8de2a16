// files.cpp - private blocks and the one reader of whole files: a message
// file and a PFX file are each read into a private block by the same calls
// (CreateFileA, GetFileType, GetFileSizeEx, ReadFile, CloseHandle), and each
// caller turns the reason of a failure into its own error.
#include "frame/frame.h"

// Longest single read: a read of tens of megabytes from a network drive
// can fail for want of system resources, so the file is read in pieces of
// this size.
#define FILE_READ_CHUNK 0x800000u

BOOL AllocatePrivateBlock(SIZE_T cbData, PRIVATEBLOCK *lpBlock) {
    lpBlock->hBlock = nullptr;
    lpBlock->lpData = nullptr;
    lpBlock->cbData = 0;
    if (cbData > PRIVATE_BLOCK_MAX)
        return FALSE;
    HGLOBAL hBlock = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, cbData + 1);
    LPSTR lpData = hBlock != nullptr ? (LPSTR)GlobalLock(hBlock) : nullptr;
    if (lpData == nullptr) {
        if (hBlock != nullptr)
            GlobalFree(hBlock);
        return FALSE;
    }
    lpBlock->hBlock = hBlock;
    lpBlock->lpData = lpData;
    lpBlock->cbData = (DWORD)cbData;
    return TRUE;
}

void FreePrivateBlock(PRIVATEBLOCK *lpBlock) {
    if (lpBlock->hBlock != nullptr) {
        GlobalUnlock(lpBlock->hBlock);
        GlobalFree(lpBlock->hBlock);
    }
    lpBlock->hBlock = nullptr;
    lpBlock->lpData = nullptr;
    lpBlock->cbData = 0;
}

// Why the file could not be opened. A folder cannot be opened as a file
// (Windows refuses it with ERROR_ACCESS_DENIED), so the name's attributes
// tell a folder or a device from a file that is there but refused; a name
// without attributes is missing, whatever the open's own reason was.
static FILEREADRESULT WhyNotOpened(LPCSTR lpszFileName) {
    DWORD dwAttributes = GetFileAttributesA(lpszFileName);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES)
        return FILE_READ_NOT_FOUND;
    if (dwAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return FILE_READ_NOT_A_FILE;
    return FILE_READ_DENIED;
}

// Reads cbFile bytes of the open file; a file that ends before the size it
// gave has changed meanwhile and counts as a failed read.
static BOOL ReadAll(HANDLE hFile, LPSTR lpBuffer, DWORD cbFile) {
    DWORD cbDone = 0;
    while (cbDone < cbFile) {
        DWORD cbWanted = cbFile - cbDone;
        if (cbWanted > FILE_READ_CHUNK)
            cbWanted = FILE_READ_CHUNK;
        DWORD cbRead = 0;
        if (!ReadFile(hFile, lpBuffer + cbDone, cbWanted, &cbRead, nullptr) ||
            cbRead == 0)
            return FALSE;
        cbDone += cbRead;
    }
    return TRUE;
}

// The open file's bytes into a private block (see ReadWholeFile).
static FILEREADRESULT ReadOpenFile(HANDLE hFile, DWORD cbMax,
                                   PRIVATEBLOCK *lpBlock) {
    // Only a file on a disk has bytes to read; a device or a pipe is none.
    if (GetFileType(hFile) != FILE_TYPE_DISK)
        return FILE_READ_NOT_A_FILE;
    // A disk object without a size (a volume) is no file either.
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size) || size.QuadPart < 0)
        return FILE_READ_NOT_A_FILE;
    if ((ULONGLONG)size.QuadPart > cbMax)
        return FILE_READ_TOO_LARGE;
    if (!AllocatePrivateBlock((SIZE_T)size.QuadPart, lpBlock))
        return FILE_READ_NO_MEMORY;
    if (!ReadAll(hFile, lpBlock->lpData, lpBlock->cbData)) {
        // What was read may be a private key: it does not stay behind in
        // freed memory.
        ClearSecret(lpBlock->lpData, lpBlock->cbData);
        FreePrivateBlock(lpBlock);
        return FILE_READ_FAILED;
    }
    return FILE_READ_OK;
}

FILEREADRESULT ReadWholeFile(LPCSTR lpszFileName, DWORD cbMax,
                             PRIVATEBLOCK *lpBlock) {
    lpBlock->hBlock = nullptr;
    lpBlock->lpData = nullptr;
    lpBlock->cbData = 0;
    // A folder, a device or a pipe is refused by its name, before any open:
    // opening one can have effects of its own (a FIFO's writer let go, a
    // serial line's signals raised). The type of the open file is checked
    // again below, for a name that changed meanwhile. A name whose
    // attributes cannot be read is left to the open.
    DWORD dwAttributes = GetFileAttributesA(lpszFileName);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES &&
        (dwAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return FILE_READ_NOT_A_FILE;
    // Others may go on reading and writing the file meanwhile: a message
    // that the program which wrote it still holds open can be sent.
    HANDLE hFile = CreateFileA(
        lpszFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return WhyNotOpened(lpszFileName);
    FILEREADRESULT result = ReadOpenFile(hFile, cbMax, lpBlock);
    CloseHandle(hFile);
    return result;
}
