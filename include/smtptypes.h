/*
 * smtptypes.h - the fundamental types, handles and calling conventions of
 * the smtpclient interface under names of the library's own: SMTP_ followed
 * by the name of the Windows type that each one stands for (SMTP_BOOL for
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

/* The library exports its functions with the platform's one calling
 * convention. */
#define SMTP_WINAPI
#define SMTP_CALLBACK

typedef void SMTP_VOID;
typedef char SMTP_CHAR;
typedef int32_t SMTP_BOOL;
typedef uint8_t SMTP_BYTE;
typedef uint16_t SMTP_WORD;
typedef uint32_t SMTP_DWORD;
typedef int32_t SMTP_LONG;
typedef uint32_t SMTP_ULONG;
typedef int32_t SMTP_INT;
typedef uint32_t SMTP_UINT;
typedef int16_t SMTP_SHORT;
typedef uint16_t SMTP_USHORT;
typedef int64_t SMTP_LONGLONG;
typedef uint64_t SMTP_ULONGLONG;
typedef uint64_t SMTP_DWORD64;
typedef int32_t SMTP_HRESULT;

/* The element type of u"" literals: char16_t in C++, and in C the type
 * that <uchar.h> names char16_t. */
#ifdef __cplusplus
typedef char16_t SMTP_WCHAR;
#else
typedef uint_least16_t SMTP_WCHAR;
#endif

typedef intptr_t SMTP_INT_PTR;
typedef uintptr_t SMTP_UINT_PTR;
typedef intptr_t SMTP_LONG_PTR;
typedef uintptr_t SMTP_ULONG_PTR;
typedef uintptr_t SMTP_DWORD_PTR;
typedef SMTP_ULONG_PTR SMTP_SIZE_T;

typedef void *SMTP_LPVOID;
typedef const void *SMTP_LPCVOID;
typedef void *SMTP_PVOID;
typedef SMTP_BOOL *SMTP_LPBOOL;
typedef SMTP_BYTE *SMTP_LPBYTE;
typedef SMTP_WORD *SMTP_LPWORD;
typedef SMTP_DWORD *SMTP_LPDWORD;
typedef SMTP_DWORD *SMTP_PDWORD;
typedef SMTP_LONG *SMTP_LPLONG;
typedef SMTP_INT *SMTP_LPINT;
typedef SMTP_UINT *SMTP_LPUINT;
typedef SMTP_CHAR *SMTP_LPSTR;
typedef const SMTP_CHAR *SMTP_LPCSTR;
typedef SMTP_WCHAR *SMTP_LPWSTR;
typedef const SMTP_WCHAR *SMTP_LPCWSTR;

typedef SMTP_UINT_PTR SMTP_WPARAM;
typedef SMTP_LONG_PTR SMTP_LPARAM;
typedef SMTP_LONG_PTR SMTP_LRESULT;

/* Handles of distinct kinds are pointers to distinct records, as with
 * STRICT on Windows, so one kind is never passed for another unnoticed.
 * The tags are lower case so that none of them reads as one of the
 * prefixed names. */
typedef void *SMTP_HANDLE;
#define SMTP_DECLARE_HANDLE(name, tag)                                         \
    struct tag {                                                               \
        int unused;                                                            \
    };                                                                         \
    typedef struct tag *name
SMTP_DECLARE_HANDLE(SMTP_HWND, smtp_hwnd_handle);
SMTP_DECLARE_HANDLE(SMTP_HINSTANCE, smtp_hinstance_handle);
SMTP_DECLARE_HANDLE(SMTP_HICON, smtp_hicon_handle);
SMTP_DECLARE_HANDLE(SMTP_HBRUSH, smtp_hbrush_handle);
SMTP_DECLARE_HANDLE(SMTP_HMENU, smtp_hmenu_handle);
#undef SMTP_DECLARE_HANDLE
typedef SMTP_HICON SMTP_HCURSOR;
typedef SMTP_HINSTANCE SMTP_HMODULE;
typedef SMTP_HANDLE SMTP_HGLOBAL;
typedef SMTP_HANDLE SMTP_HLOCAL;
typedef SMTP_WORD SMTP_ATOM;

/* A date and time in the Windows layout (eight 16-bit fields). */
typedef struct smtp_systemtime {
    SMTP_WORD wYear;
    SMTP_WORD wMonth;
    SMTP_WORD wDayOfWeek;
    SMTP_WORD wDay;
    SMTP_WORD wHour;
    SMTP_WORD wMinute;
    SMTP_WORD wSecond;
    SMTP_WORD wMilliseconds;
} SMTP_SYSTEMTIME, *SMTP_LPSYSTEMTIME;

/* Version record of DllGetVersion, laid out as the Windows shell's. */
typedef struct smtp_dllversioninfo {
    SMTP_DWORD cbSize;
    SMTP_DWORD dwMajorVersion;
    SMTP_DWORD dwMinorVersion;
    SMTP_DWORD dwBuildNumber;
    SMTP_DWORD dwPlatformID;
} SMTP_DLLVERSIONINFO;

#endif /* _WIN32 */
#endif /* SMTPTYPES_H */
