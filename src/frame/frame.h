// frame.h - the library frame: process-wide state, the process lock, the
// per-thread last error, the client handle table, the text conversions of
// the wide entry points, and private blocks with the reader of whole files.
#ifndef SMTPCLIENT_FRAME_H
#define SMTPCLIENT_FRAME_H

#include "core.h"
#include "session/session.h"

#include <memory>

// The version every caller sees, in INITDATA and DllGetVersion: the one of
// the public header (smtpversion.h, made from the project's version).
#define LIBRARY_VERSION_MAJOR SMTPCLIENT_VERSION_MAJOR
#define LIBRARY_VERSION_MINOR SMTPCLIENT_VERSION_MINOR
#define LIBRARY_VERSION_BUILD SMTPCLIENT_VERSION_BUILD
#define LIBRARY_DESCRIPTION "Wirelark Simple Mail Transfer Protocol Library"

// The handle table grows by this many slots at a time.
#define HANDLE_TABLE_GROWTH 256

// State that exists once per loaded copy of the library.
typedef struct LIBRARYSTATE {
    volatile LONG nAttachCount;      // -1 = not attached
    CRITICAL_SECTION csLock;         // valid while attached
    volatile LONG dwTlsIndex;        // slot of the per-thread error cell
    DWORD dwHandleBase;              // 128..383, chosen at the first attach
    HMODULE volatile hLibraryModule; // own module; 0 = attached without one
    LONG nInitCount;                 // binding initialisations not yet undone
    WSADATA wsaData;                 // filled when the socket library starts
    volatile LONG dwLastError;       // last error of threads without a cell
    LPSMTPSESSION *lpSessions;       // the handle table
    DWORD *lpOwners;                 // each slot's owning thread
    UINT nSessions;                  // the slot count of both
    DWORD dwSessionSerial;           // serial of the last session allocated
    // Calls of any thread inside a session (SessionCall), and records that
    // the final uninitialisation took out of the table while their owner
    // was inside a call; both under the lock.
    LONG nCallsInside;
    LONG nUnlinkedSessions;
    // The socket library's releases owed by final uninitialisations that
    // left sessions to calls still running: the last of them to return
    // makes them, so no socket closes under a call.
    LONG nSocketReleasesOwed;
} LIBRARYSTATE;

extern LIBRARYSTATE g_Library;

// Lifecycle.
void AttachProcess(HMODULE hModule);
void DetachProcess(void);
void LockLibrary(void);
void UnlockLibrary(void);

// Overwrites memory that held a secret (a password, its encoding, a line
// that carried it) with zeros, in a way the compiler cannot drop as a dead
// store.
inline void ClearSecret(void *lpBuffer, size_t cbBuffer) {
    volatile BYTE *lpByte = static_cast<volatile BYTE *>(lpBuffer);
    while (cbBuffer-- > 0)
        *lpByte++ = 0;
}

// Errors.
// The library's error codes: a library or socket error number (below
// 0x10000) with the library's facility bits.
#define ERROR_CODE_BITS 0x80040000u
#define MAKE_ERROR_CODE(n) (ERROR_CODE_BITS | (DWORD)(n))
// The code an error is reported as: a bare number becomes its library code;
// 0 and full codes stay as they are.
inline DWORD FullErrorCode(DWORD dwError) {
    return dwError != 0 && (dwError & 0xFFFF0000u) == 0
               ? MAKE_ERROR_CODE(dwError)
               : dwError;
}
LPDWORD GetErrorCell(void);
void FreeThreadErrorCell(void);
DWORD SetLastSocketError(void);

// Handle table.
HCLIENT AllocateSession(void);
void ReleaseSession(HCLIENT hClient);
// Releases the session only while the handle still names it: a failing
// operation whose session a handler replaced must not release the new one.
// Sets no error.
void ReleaseSessionOf(HCLIENT hClient, DWORD dwSerial);
// The session a handle names when the calling thread owns it; null with
// WL_ERROR_INVALID_HANDLE or WL_ERROR_NOT_HANDLE_OWNER.
LPSMTPSESSION FindSessionByHandle(HCLIENT hClient);
// The session a handle names, whichever thread owns it; null with
// WL_ERROR_INVALID_HANDLE.
LPSMTPSESSION FindSessionOfAnyThread(HCLIENT hClient);
// Looks a session up again after a wait: null (WL_ERROR_INVALID_HANDLE)
// also when the handle now names a newer session, made by a handler that
// released the first one and connected again meanwhile.
LPSMTPSESSION FindSessionAgain(HCLIENT hClient, DWORD dwSerial);
// The calling thread's session whose socket this is; INVALID_CLIENT when
// there is none. Sets no error.
HCLIENT FindClientBySocket(SOCKET hSocket);

// What any thread may learn of a session (SmtpIsBlocking, SmtpGetStatus,
// SmtpGetTransferStatus), copied while the library lock keeps the record
// from being freed.
typedef struct SESSIONSHARED {
    UINT nStatus;
    BOOL bBlocking;
    DWORD dwBytesTotal;
    DWORD dwBytesCopied;
    DWORD dwStartTime;
    DWORD dwEndTime;
} SESSIONSHARED;
// FALSE with WL_ERROR_INVALID_HANDLE when the handle names no session.
BOOL ReadSessionShared(HCLIENT hClient, SESSIONSHARED *lpShared);
// Sets the session's cancel flag under the lock, for SmtpCancel from any
// thread; *lpbOwner tells whether the calling thread owns it. FALSE with
// WL_ERROR_INVALID_HANDLE when the handle names no session.
BOOL CancelSessionOf(HCLIENT hClient, BOOL *lpbOwner);
HCLIENT FindClientByWindow(HWND hWnd);
// The final uninitialisation's release of every session. Sessions of other
// threads that are inside a call are only unlinked: their sockets are shut
// down so the calls wake, and the calls free them when they return. TRUE
// when every session is gone.
BOOL ReleaseAllSessions(void);

// Holds the session a handle names for one call of its owning thread, so
// that no other thread frees the record while the call runs: the first
// statement of every entry point that works on a session. A session
// released meanwhile (by the call itself, a handler or the final
// uninitialisation) leaves the table at once and its record is freed when
// the outermost such call returns. Holds nothing for a handle that names
// no session of the calling thread; sets no error.
class SessionCall {
  public:
    explicit SessionCall(HCLIENT hClient);
    ~SessionCall();
    SessionCall(const SessionCall &) = delete;
    SessionCall &operator=(const SessionCall &) = delete;

  private:
    LPSMTPSESSION m_lpSession;
};

// Text conversion of the wide entry points. A NarrowText owns the 8-bit copy
// of one wide argument for the length of the call.
struct NarrowText {
    std::unique_ptr<CHAR[]> lpBuffer;
    LPCSTR get() const {
        return lpBuffer.get();
    }
};

BOOL ConvertToNarrow(LPCWSTR lpszWide, NarrowText &text);
BOOL ConvertToWide(LPCSTR lpszNarrow, LPWSTR lpszWide, INT cchWide);
// Wide characters that 8-bit text and its terminator take, and the flags to
// convert it with (MultiByteToWideChar, active code page); 0 when it cannot
// be converted.
INT WideLengthOf(LPCSTR lpszNarrow, DWORD *lpdwFlags);
// A wide copy of 8-bit text in the active code page (delete[] it); null for
// null text, when out of memory or when the text cannot be converted.
LPWSTR AllocateWideText(LPCSTR lpszNarrow);
INT WideLength(LPCWSTR lpszWide);

// Private blocks and whole files.

// A private copy of some bytes in a fixed, zero-filled global block of one
// byte more than the bytes, so that the copy is always terminated; with
// hBlock null, bytes that the record does not own (a caller's buffer).
struct PRIVATEBLOCK {
    HGLOBAL hBlock;
    LPSTR lpData;
    DWORD cbData;
};
// Longest copy: its size is a 32-bit count, and the block holds one byte
// more.
#define PRIVATE_BLOCK_MAX 0xFFFFFFFEu
// Allocates and locks a block for cbData bytes; FALSE when there is no
// memory or cbData is beyond PRIVATE_BLOCK_MAX. Sets no error.
BOOL AllocatePrivateBlock(SIZE_T cbData, PRIVATEBLOCK *lpBlock);
// Frees the block the record owns, if any, and empties the record.
void FreePrivateBlock(PRIVATEBLOCK *lpBlock);

// What became of reading a whole file.
enum FILEREADRESULT {
    FILE_READ_OK,
    FILE_READ_NOT_FOUND,  // no such file, or its name cannot be one
    FILE_READ_NOT_A_FILE, // a folder, a device or a pipe
    FILE_READ_DENIED,     // there, but it cannot be opened for reading
    FILE_READ_TOO_LARGE,  // more than the caller's limit
    FILE_READ_NO_MEMORY,  // no block for it
    FILE_READ_FAILED,     // a read failed, or the file ended early
};
// Reads the whole file of at most cbMax bytes into a private block (an
// empty file gives an empty block); on failure nothing is left to free. The
// file is closed before the call returns, on every path. Sets no error.
FILEREADRESULT ReadWholeFile(LPCSTR lpszFileName, DWORD cbMax,
                             PRIVATEBLOCK *lpBlock);

// Output buffer of a wide entry point: an 8-bit buffer of cchWide+1 bytes
// (at least 1) that starts as an empty string.
struct NarrowOutput {
    std::unique_ptr<CHAR[]> lpBuffer;
    BOOL Allocate(INT cchWide);
    LPSTR get() const {
        return lpBuffer.get();
    }
};

#endif
