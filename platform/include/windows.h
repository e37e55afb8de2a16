/*
 * windows.h - the process services of the platform layer: locks,
 * thread-local slots, atomic operations, time and the calendar clock, the
 * per-thread last error, files opened for reading, modules loaded by name,
 * message lookup, text conversion and comparison and the version record,
 * each with the meaning its Windows namesake has.
 *
 * The library's core includes this file on Linux in place of the system's
 * <windows.h>. Everything declared here is implemented by platform/ and is
 * internal to the library; only the calls in <smtpwin.h> are exported.
 */
#ifndef SMTPCLIENT_PLATFORM_WINDOWS_H
#define SMTPCLIENT_PLATFORM_WINDOWS_H

#include <smtpwin.h>
#include <stdarg.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Error numbers of GetLastError                                       */
/* ------------------------------------------------------------------ */

#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_READ_FAULT 30L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_NO_MORE_USER_HANDLES 1158L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_TLW_WITH_WSCHILD 1406L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#define ERROR_CANT_RESOLVE_FILENAME 1921L

/* ------------------------------------------------------------------ */
/* Result codes                                                        */
/* ------------------------------------------------------------------ */

#define S_OK ((HRESULT)0L)
/* S_FALSE is not negative, so SUCCEEDED accepts it; a caller that must tell it from S_OK has to
   compare the value itself. */
#define S_FALSE ((HRESULT)1L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_INVALIDARG ((HRESULT)0x80070057L)
/* Only the sign is tested. The failure codes above have bit 31 set, so they count as failures only
   because the cast to HRESULT turns them negative. */
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

/* ------------------------------------------------------------------ */
/* Module entry reasons and limits                                     */
/* ------------------------------------------------------------------ */

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

/* Longest path of the Windows model, terminator included. */
#define MAX_PATH 260

#define INFINITE 0xFFFFFFFF

/* ------------------------------------------------------------------ */
/* Critical sections                                                   */
/* ------------------------------------------------------------------ */

/* Opaque: holds a recursive POSIX mutex in place (64 bytes is more than the
   C library's mutex needs on every supported target; the implementation
   checks this when it is compiled). */
typedef struct _CRITICAL_SECTION {
    /* Storage sets the size, while the other two members only raise the alignment: a bare byte
       array could start at any address, and the mutex built inside it could not. */
    union {
        unsigned char Storage[64];
        void *AlignPointer;
        LONGLONG AlignLongLong;
    } u;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

/* Must run before any other call on the section. The mutex lives inside the record, so an
   initialised section must not be copied or moved. */
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
/* The mutex is recursive, so the owning thread may enter again, but each entry needs its own
   leave: after two enters and one leave the section is still held. */
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
/* A TRUE result counts as an entry and must be paired with LeaveCriticalSection; after FALSE the
   caller holds nothing and must not leave. */
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

/* ------------------------------------------------------------------ */
/* Thread-local storage slots                                          */
/* ------------------------------------------------------------------ */

#define TLS_OUT_OF_INDEXES ((DWORD)0xFFFFFFFF)
#define TLS_MINIMUM_AVAILABLE 64

/* Index 0 is a valid slot, so failure is recognised only by comparing the result with
   TLS_OUT_OF_INDEXES. */
DWORD WINAPI TlsAlloc(void);
/* Gives back the slot, not the memory its values point to; each thread's block has to be released
   separately. */
BOOL WINAPI TlsFree(DWORD dwTlsIndex);
LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex);
BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);

/* ------------------------------------------------------------------ */
/* Atomic operations (full barriers, like their Windows namesakes)     */
/* ------------------------------------------------------------------ */

static inline LONG InterlockedIncrement(LONG volatile *Addend) {
    /* Returns the value after the addition, so a count going from 1 to 2 yields 2. */
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

static inline LONG InterlockedDecrement(LONG volatile *Addend) {
    /* Returns the value after the subtraction. When several threads drop references, only the one
       that takes the count from 1 to 0 sees 0, which lets it alone do the clean-up. */
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

static inline LONG InterlockedExchange(LONG volatile *Target, LONG Value) {
    /* Returns the value that was there before the store, as one indivisible step. */
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

static inline LONG InterlockedCompareExchange(LONG volatile *Destination,
                                              LONG Exchange, LONG Comparand) {
    /* The builtin writes the value it found into Comparand when the comparison fails. With 5
       stored and Comparand 3, nothing is stored and Comparand becomes 5; with Comparand 5,
       Exchange is stored and Comparand stays 5. The 0 asks for the strong form: a spurious failure
       would return a matching value and look like a successful swap. */
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, 0,
                                __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    /* This is the previous value in both cases, so the caller detects a swap by comparing the
       result with the comparand it passed. */
    return Comparand;
}

static inline PVOID InterlockedExchangePointer(PVOID volatile *Target,
                                               PVOID Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

static inline PVOID
InterlockedCompareExchangePointer(PVOID volatile *Destination, PVOID Exchange,
                                  PVOID Comparand) {
    /* Same scheme as the LONG version. To install a shared object once, pass NULL as Comparand: a
       NULL result means this thread's pointer went in, anything else is the pointer already there. */
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, 0,
                                __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}

/* ------------------------------------------------------------------ */
/* Time, threads, processes, last error                                */
/* ------------------------------------------------------------------ */

DWORD WINAPI GetTickCount(void);
void WINAPI Sleep(DWORD dwMilliseconds);
DWORD WINAPI GetCurrentProcessId(void);
DWORD WINAPI GetLastError(void);
/* The calendar functions call this only on paths that return FALSE and do not clear it on success,
   so the last error means something only straight after a failed call. */
void WINAPI SetLastError(DWORD dwErrCode);

/* ------------------------------------------------------------------ */
/* The calendar clock                                                  */
/* ------------------------------------------------------------------ */

/* 100-nanosecond intervals since 1 January 1601 (UTC, or local time for a
   local file time). */
typedef struct _FILETIME {
    /* Low half of a 64-bit tick count; it wraps about every 429.5 seconds (2^32 ticks). Join the
       halves with a shift rather than casting the record to a 64-bit pointer, since two DWORDs do
       not guarantee the alignment for that. */
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

/* Adds the seconds between 1601 and 1970 to the real-time clock, so 1 January 1970 comes out as
   116444736000000000 ticks. The result is universal time. */
void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
/* Adds the zone's offset to the ticks: +0530 is 19800 seconds, or 198000000000 ticks. The input is
   read before the output is written, so both may be the same record, and a failure leaves the
   output untouched. */
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME *lpFileTime,
                                    LPFILETIME lpLocalFileTime);
/* Splits the ticks without applying a zone, so local fields need FileTimeToLocalFileTime first.
   Fractions are cut, not rounded: 12345678 ticks give second 1 and millisecond 234. */
BOOL WINAPI FileTimeToSystemTime(const FILETIME *lpFileTime,
                                 LPSYSTEMTIME lpSystemTime);

/* ------------------------------------------------------------------ */
/* Files, opened for reading                                           */
/* ------------------------------------------------------------------ */

typedef union _LARGE_INTEGER {
    /* The halves overlay QuadPart, low half first, which matches little-endian memory: a QuadPart
       of 0x100000002 reads as HighPart 1 and LowPart 2. */
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Only named: the layer reads synchronously and refuses an OVERLAPPED. */
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

/* The cast through LONG_PTR widens -1 to the full pointer width. A failed CreateFileA gives this
   value and not NULL, so a NULL test misses the failure. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

/* The dispositions are plain numbers, not bits: exactly one is passed, unlike the sharing flags
   above, which are combined with OR. */
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
/* Every bit is set, the directory bit included, so compare with this value before testing single
   attributes; otherwise a missing file looks like a directory. */
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

/* The types are numbers to compare for equality, not masks: FILE_TYPE_PIPE has the bits of both
   DISK and CHAR. */
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess,
                          DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                          DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName);
DWORD WINAPI GetFileType(HANDLE hFile);
BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
/* As on Windows, TRUE with a count of zero marks the end of the file, so a read loop must check
   the count as well as the result. */
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WINAPI CloseHandle(HANDLE hObject);

/* ------------------------------------------------------------------ */
/* Modules                                                             */
/* ------------------------------------------------------------------ */

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
/* The result is a generic function pointer; cast it to the function's real type before calling,
   and do not use it once the module has been unloaded. */
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004
#define SEM_NOOPENFILEERRORBOX 0x8000

/* Replaces the whole mode and returns the previous one, so a caller can restore it afterwards. */
UINT WINAPI SetErrorMode(UINT uMode);

/* ------------------------------------------------------------------ */
/* Version record                                                      */
/* ------------------------------------------------------------------ */

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOA {
    /* The caller sets this to the size of the record before calling GetVersionExA, as on Windows. */
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

/* ------------------------------------------------------------------ */
/* Memory blocks                                                       */
/* ------------------------------------------------------------------ */

#define ZeroMemory(Destination, Length) memset((Destination), 0, (Length))
/* The length comes before the fill value here, the reverse of memset, so the macro swaps them. */
#define FillMemory(Destination, Length, Fill)                                  \
    memset((Destination), (Fill), (Length))
/* The blocks must not overlap, as memcpy requires; use MoveMemory when they may. */
#define CopyMemory(Destination, Source, Length)                                \
    memcpy((Destination), (Source), (Length))
#define MoveMemory(Destination, Source, Length)                                \
    memmove((Destination), (Source), (Length))

/* ------------------------------------------------------------------ */
/* Local memory and message lookup                                     */
/* ------------------------------------------------------------------ */

#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL WINAPI LocalFree(HLOCAL hMem);

/* With this flag lpBuffer is really the address of a pointer, cast to LPSTR, which receives the
   allocated text; the caller releases it with LocalFree. */
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
/* Leaves sequences such as %1 in the text. Without it a message that has them would take values
   from Arguments, which a caller looking up an arbitrary error cannot supply. */
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
/* The sublanguage sits above the low ten bits: US English is (1 << 10) | 9 = 0x409, and the two
   macros below take it apart again into 9 and 1. */
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define LANG_USER_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)
#define LANG_SYSTEM_DEFAULT MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                            DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                            va_list *Arguments);

/* ------------------------------------------------------------------ */
/* Text conversion                                                     */
/* ------------------------------------------------------------------ */

/* The 8-bit code pages of the process are UTF-8 on this platform. */
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
/* Makes malformed input fail the conversion instead of being passed over or replaced. */
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

/* Input is counted in bytes and output in wide characters. As on Windows, an output size of 0 asks
   for the length needed, and an input length of -1 includes the terminator: "ab" gives 3 with -1,
   but 2 and no terminator with a length of 2. */
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags,
                               LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
/* Here the output size is in bytes. One UTF-16 unit can take three bytes in UTF-8, so a buffer
   sized by the character count can be too small; ask for the size first. */
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags,
                               LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte,
                               LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

/* Counts bytes, so UTF-8 text with non-ASCII characters gives more than its number of characters. */
int WINAPI lstrlenA(LPCSTR lpString);
int WINAPI lstrlenW(LPCWSTR lpString);
/* Returns an ordering, not a truth value: zero means the strings are equal apart from case. */
int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);

#ifdef __cplusplus
}
#endif

#endif /* SMTPCLIENT_PLATFORM_WINDOWS_H */
