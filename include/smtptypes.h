/**
 * @file smtptypes.h
 * @brief The fundamental types, handles and calling conventions of the
 * smtpclient interface under names of the library's own: SMTP_ followed by
 * the name of the Windows type that each one stands for (SMTP_BOOL for
 * BOOL, SMTP_LPCWSTR for LPCWSTR, SMTP_WINAPI for WINAPI).
 *
 * On Windows each SMTP_ name is the Windows name from <windows.h>, so the
 * declarations of smtpclient.h are those of an ordinary Windows header. On
 * other platforms they are fixed-width types of the Windows model, and this
 * file declares nothing else: smtpclient.h can then share a translation unit
 * with headers or programs that give BOOL, BYTE or TRUE a meaning of their
 * own (X11's <X11/Xmd.h>, for one). smtpwin.h defines the Windows names as
 * these types, so code written with the Windows names passes its values to
 * the library without a cast.
 *
 * Widths: SMTP_BOOL, SMTP_INT, SMTP_LONG, SMTP_DWORD and SMTP_UINT are 32
 * bits; handles, the _PTR types, SMTP_WPARAM and SMTP_LPARAM are
 * pointer-sized; SMTP_WCHAR is a 16-bit UTF-16 unit.
 *
 * This reference shows the declarations of platforms other than Windows.
 */
#ifndef SMTPTYPES_H
#define SMTPTYPES_H

#ifdef _WIN32

#include <windows.h>
#include <shlwapi.h> /* DLLVERSIONINFO */

#define SMTP_WINAPI WINAPI
#define SMTP_CALLBACK CALLBACK

#define SMTP_VOID VOID
#define SMTP_CHAR CHAR
#define SMTP_BOOL BOOL
#define SMTP_BYTE BYTE
#define SMTP_WORD WORD
#define SMTP_DWORD DWORD
#define SMTP_LONG LONG
#define SMTP_ULONG ULONG
#define SMTP_INT INT
#define SMTP_UINT UINT
#define SMTP_SHORT SHORT
#define SMTP_USHORT USHORT
#define SMTP_LONGLONG LONGLONG
#define SMTP_ULONGLONG ULONGLONG
#define SMTP_DWORD64 DWORD64
#define SMTP_HRESULT HRESULT
#define SMTP_WCHAR WCHAR

#define SMTP_INT_PTR INT_PTR
#define SMTP_UINT_PTR UINT_PTR
#define SMTP_LONG_PTR LONG_PTR
#define SMTP_ULONG_PTR ULONG_PTR
#define SMTP_DWORD_PTR DWORD_PTR
#define SMTP_SIZE_T SIZE_T

#define SMTP_LPVOID LPVOID
#define SMTP_LPCVOID LPCVOID
#define SMTP_PVOID PVOID
#define SMTP_LPBOOL LPBOOL
#define SMTP_LPBYTE LPBYTE
#define SMTP_LPWORD LPWORD
#define SMTP_LPDWORD LPDWORD
#define SMTP_PDWORD PDWORD
#define SMTP_LPLONG LPLONG
#define SMTP_LPINT LPINT
#define SMTP_LPUINT LPUINT
#define SMTP_LPSTR LPSTR
#define SMTP_LPCSTR LPCSTR
#define SMTP_LPWSTR LPWSTR
#define SMTP_LPCWSTR LPCWSTR

#define SMTP_WPARAM WPARAM
#define SMTP_LPARAM LPARAM
#define SMTP_LRESULT LRESULT

#define SMTP_HANDLE HANDLE
#define SMTP_HWND HWND
#define SMTP_HINSTANCE HINSTANCE
#define SMTP_HICON HICON
#define SMTP_HBRUSH HBRUSH
#define SMTP_HMENU HMENU
#define SMTP_HCURSOR HCURSOR
#define SMTP_HMODULE HMODULE
#define SMTP_HGLOBAL HGLOBAL
#define SMTP_HLOCAL HLOCAL
#define SMTP_ATOM ATOM

#define SMTP_SYSTEMTIME SYSTEMTIME
#define SMTP_LPSYSTEMTIME LPSYSTEMTIME
#define SMTP_DLLVERSIONINFO DLLVERSIONINFO

#else /* !_WIN32 */

#include <stddef.h>
#include <stdint.h>

/** Calling convention of the exported functions (WINAPI); empty: the
 * library exports its functions with the platform's one calling
 * convention. */
#define SMTP_WINAPI
/** Calling convention of callbacks (CALLBACK); empty, as #SMTP_WINAPI. */
#define SMTP_CALLBACK

/** No value (VOID). */
typedef void SMTP_VOID;
/** An 8-bit character (CHAR); text is UTF-8 here. */
typedef char SMTP_CHAR;
/** A truth value (BOOL), 32 bits: 0 is false, anything else true. */
typedef int32_t SMTP_BOOL;
/** An 8-bit unsigned integer (BYTE). */
typedef uint8_t SMTP_BYTE;
/** A 16-bit unsigned integer (WORD). */
typedef uint16_t SMTP_WORD;
/** A 32-bit unsigned integer (DWORD). */
typedef uint32_t SMTP_DWORD;
/** A 32-bit signed integer (LONG), also on LP64 systems. */
typedef int32_t SMTP_LONG;
/** A 32-bit unsigned integer (ULONG). */
typedef uint32_t SMTP_ULONG;
/** A 32-bit signed integer (INT). */
typedef int32_t SMTP_INT;
/** A 32-bit unsigned integer (UINT). */
typedef uint32_t SMTP_UINT;
/** A 16-bit signed integer (SHORT). */
typedef int16_t SMTP_SHORT;
/** A 16-bit unsigned integer (USHORT). */
typedef uint16_t SMTP_USHORT;
/** A 64-bit signed integer (LONGLONG). */
typedef int64_t SMTP_LONGLONG;
/** A 64-bit unsigned integer (ULONGLONG). */
typedef uint64_t SMTP_ULONGLONG;
/** A 64-bit unsigned integer (DWORD64). */
typedef uint64_t SMTP_DWORD64;
/** A 32-bit status code (HRESULT); 0 is success. */
typedef int32_t SMTP_HRESULT;

/* The element type of u"" literals: char16_t in C++, and in C the type
 * that <uchar.h> names char16_t. */
#ifdef __cplusplus
typedef char16_t SMTP_WCHAR;
#else
/** A UTF-16 unit (WCHAR), the element type of u"" literals: char16_t in
 * C++, and in C the type that <uchar.h> names char16_t. It is not wchar_t,
 * which is 32 bits on Linux. */
typedef uint_least16_t SMTP_WCHAR;
#endif

/** A pointer-sized signed integer (INT_PTR). */
typedef intptr_t SMTP_INT_PTR;
/** A pointer-sized unsigned integer (UINT_PTR). */
typedef uintptr_t SMTP_UINT_PTR;
/** A pointer-sized signed integer (LONG_PTR). */
typedef intptr_t SMTP_LONG_PTR;
/** A pointer-sized unsigned integer (ULONG_PTR). */
typedef uintptr_t SMTP_ULONG_PTR;
/** A pointer-sized unsigned integer (DWORD_PTR): an address or a user value. */
typedef uintptr_t SMTP_DWORD_PTR;
/** A size in bytes (SIZE_T), pointer-sized. */
typedef SMTP_ULONG_PTR SMTP_SIZE_T;

/** Address of anything (LPVOID). */
typedef void *SMTP_LPVOID;
/** Address of anything read-only (LPCVOID). */
typedef const void *SMTP_LPCVOID;
/** Address of anything (PVOID). */
typedef void *SMTP_PVOID;
/** Address of an SMTP_BOOL (LPBOOL). */
typedef SMTP_BOOL *SMTP_LPBOOL;
/** Address of bytes (LPBYTE). */
typedef SMTP_BYTE *SMTP_LPBYTE;
/** Address of an SMTP_WORD (LPWORD). */
typedef SMTP_WORD *SMTP_LPWORD;
/** Address of an SMTP_DWORD (LPDWORD). */
typedef SMTP_DWORD *SMTP_LPDWORD;
/** Address of an SMTP_DWORD (PDWORD). */
typedef SMTP_DWORD *SMTP_PDWORD;
/** Address of an SMTP_LONG (LPLONG). */
typedef SMTP_LONG *SMTP_LPLONG;
/** Address of an SMTP_INT (LPINT). */
typedef SMTP_INT *SMTP_LPINT;
/** Address of an SMTP_UINT (LPUINT). */
typedef SMTP_UINT *SMTP_LPUINT;
/** Zero-terminated 8-bit text (LPSTR). */
typedef SMTP_CHAR *SMTP_LPSTR;
/** Read-only zero-terminated 8-bit text (LPCSTR). */
typedef const SMTP_CHAR *SMTP_LPCSTR;
/** Zero-terminated UTF-16 text (LPWSTR). */
typedef SMTP_WCHAR *SMTP_LPWSTR;
/** Read-only zero-terminated UTF-16 text (LPCWSTR); a u"" literal in C11 and
 * C++. */
typedef const SMTP_WCHAR *SMTP_LPCWSTR;

/** First parameter of a window message (WPARAM). */
typedef SMTP_UINT_PTR SMTP_WPARAM;
/** Second parameter of a window message (LPARAM). */
typedef SMTP_LONG_PTR SMTP_LPARAM;
/** Result of a window procedure (LRESULT). */
typedef SMTP_LONG_PTR SMTP_LRESULT;

/** A handle of no particular kind (HANDLE). */
typedef void *SMTP_HANDLE;
/** Declares a handle type: handles of distinct kinds are pointers to
 * distinct records, as with STRICT on Windows, so one kind is never passed
 * for another unnoticed. The tags are lower case so that none of them reads
 * as one of the prefixed names. Undefined again after its uses. */
#define SMTP_DECLARE_HANDLE(name, tag)                                         \
    struct tag {                                                               \
        int unused;                                                            \
    };                                                                         \
    typedef struct tag *name
/** A window handle (HWND): the event and notification windows. */
SMTP_DECLARE_HANDLE(SMTP_HWND, smtp_hwnd_handle);
/** A module instance handle (HINSTANCE). */
SMTP_DECLARE_HANDLE(SMTP_HINSTANCE, smtp_hinstance_handle);
/** An icon handle (HICON). */
SMTP_DECLARE_HANDLE(SMTP_HICON, smtp_hicon_handle);
/** A brush handle (HBRUSH). */
SMTP_DECLARE_HANDLE(SMTP_HBRUSH, smtp_hbrush_handle);
/** A menu handle (HMENU). */
SMTP_DECLARE_HANDLE(SMTP_HMENU, smtp_hmenu_handle);
#undef SMTP_DECLARE_HANDLE
/** A cursor handle (HCURSOR). */
typedef SMTP_HICON SMTP_HCURSOR;
/** A module handle (HMODULE). */
typedef SMTP_HINSTANCE SMTP_HMODULE;
/** A global memory handle (HGLOBAL), the source of #SMTP_MESSAGE_HGLOBAL. */
typedef SMTP_HANDLE SMTP_HGLOBAL;
/** A local memory handle (HLOCAL). */
typedef SMTP_HANDLE SMTP_HLOCAL;
/** A 16-bit atom, as of a registered window class (ATOM). */
typedef SMTP_WORD SMTP_ATOM;

/** A date and time in the Windows layout (SYSTEMTIME: eight 16-bit
 * fields). */
typedef struct smtp_systemtime {
    SMTP_WORD wYear;         /**< The year, four digits. */
    SMTP_WORD wMonth;        /**< The month, 1 (January) to 12. */
    SMTP_WORD wDayOfWeek;    /**< The weekday, 0 (Sunday) to 6. */
    SMTP_WORD wDay;          /**< The day of the month, 1 to 31. */
    SMTP_WORD wHour;         /**< The hour, 0 to 23. */
    SMTP_WORD wMinute;       /**< The minute, 0 to 59. */
    SMTP_WORD wSecond;       /**< The second, 0 to 59. */
    SMTP_WORD wMilliseconds; /**< The millisecond, 0 to 999. */
} SMTP_SYSTEMTIME, *SMTP_LPSYSTEMTIME;

/** Version record of DllGetVersion(), laid out as the Windows shell's
 * DLLVERSIONINFO. */
typedef struct smtp_dllversioninfo {
    SMTP_DWORD cbSize;         /**< Set by the caller: 20. */
    SMTP_DWORD dwMajorVersion; /**< The major version. */
    SMTP_DWORD dwMinorVersion; /**< The minor version. */
    SMTP_DWORD dwBuildNumber;  /**< The build number. */
    SMTP_DWORD dwPlatformID;   /**< 1 (DLLVER_PLATFORM_WINDOWS). */
} SMTP_DLLVERSIONINFO;

#endif /* _WIN32 */
#endif /* SMTPTYPES_H */
