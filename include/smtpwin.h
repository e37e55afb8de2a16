/**
 * @file smtpwin.h
 * @brief Windows base types and the window, message, clipboard and
 * global-memory calls of the smtpclient library on platforms other than
 * Windows.
 *
 * On Windows the same names come from <windows.h>. Elsewhere the library
 * carries a small layer of its own that gives these calls their Windows
 * meaning, and exports the ones an application needs: it creates the
 * windows that receive the library's notifications, runs the message loop,
 * and hands message text over in clipboard or global-memory blocks.
 *
 * Widths follow the Windows model on every build: BOOL, LONG, DWORD and UINT
 * are 32 bits; handles, WPARAM and LPARAM are pointer-sized; WCHAR is a
 * 16-bit UTF-16 unit. Each base type and handle is the prefixed type of
 * smtptypes.h that smtpclient.h declares its functions with (BOOL is
 * SMTP_BOOL). smtpclient.h does not include this file: a program that uses
 * the Windows names, or the calls below, includes it itself.
 */
#ifndef SMTPWIN_H
#define SMTPWIN_H

#ifdef _WIN32
#include <windows.h>
#else

#include <stddef.h>
#include <stdint.h>

#include "smtptypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SMTPCLIENT_BUILD)
#define SMTPWIN_EXPORT __attribute__((visibility("default")))
#else
#define SMTPWIN_EXPORT
#endif

#define WINAPI SMTP_WINAPI
#define CALLBACK SMTP_CALLBACK
#define APIENTRY SMTP_WINAPI
#define WINAPIV

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Each Windows name is the library's prefixed type (smtptypes.h), so values
   of these types go to the functions of smtpclient.h unchanged. */
typedef SMTP_VOID VOID;
typedef SMTP_CHAR CHAR;
typedef SMTP_BOOL BOOL;
typedef SMTP_BYTE BYTE;
typedef SMTP_WORD WORD;
typedef SMTP_DWORD DWORD;
typedef SMTP_LONG LONG;
typedef SMTP_ULONG ULONG;
typedef SMTP_INT INT;
typedef SMTP_UINT UINT;
typedef SMTP_SHORT SHORT;
typedef SMTP_USHORT USHORT;
typedef SMTP_LONGLONG LONGLONG;
typedef SMTP_ULONGLONG ULONGLONG;
typedef SMTP_DWORD64 DWORD64;
typedef SMTP_HRESULT HRESULT;
typedef SMTP_WCHAR WCHAR;

typedef SMTP_INT_PTR INT_PTR;
typedef SMTP_UINT_PTR UINT_PTR;
typedef SMTP_LONG_PTR LONG_PTR;
typedef SMTP_ULONG_PTR ULONG_PTR;
typedef SMTP_DWORD_PTR DWORD_PTR;
typedef SMTP_SIZE_T SIZE_T;

typedef SMTP_LPVOID LPVOID;
typedef SMTP_LPCVOID LPCVOID;
typedef SMTP_PVOID PVOID;
typedef SMTP_LPBOOL LPBOOL;
typedef SMTP_LPBYTE LPBYTE;
typedef SMTP_LPWORD LPWORD;
typedef SMTP_LPDWORD LPDWORD;
typedef SMTP_PDWORD PDWORD;
typedef SMTP_LPLONG LPLONG;
typedef SMTP_LPINT LPINT;
typedef SMTP_LPUINT LPUINT;
typedef SMTP_LPSTR LPSTR;
typedef SMTP_LPCSTR LPCSTR;
typedef SMTP_LPWSTR LPWSTR;
typedef SMTP_LPCWSTR LPCWSTR;

#ifdef UNICODE
typedef WCHAR TCHAR;
#else
typedef char TCHAR;
#endif
typedef TCHAR *LPTSTR;
typedef const TCHAR *LPCTSTR;

typedef SMTP_WPARAM WPARAM;
typedef SMTP_LPARAM LPARAM;
typedef SMTP_LRESULT LRESULT;

typedef SMTP_HANDLE HANDLE;
typedef SMTP_HWND HWND;
typedef SMTP_HINSTANCE HINSTANCE;
typedef SMTP_HICON HICON;
typedef SMTP_HBRUSH HBRUSH;
typedef SMTP_HMENU HMENU;
typedef SMTP_HCURSOR HCURSOR;
typedef SMTP_HMODULE HMODULE;
typedef SMTP_HGLOBAL HGLOBAL;
typedef SMTP_HLOCAL HLOCAL;
typedef SMTP_ATOM ATOM;

typedef INT_PTR(WINAPI *FARPROC)(void);
typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef VOID(CALLBACK *TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG, *PMSG;

typedef SMTP_SYSTEMTIME SYSTEMTIME, *LPSYSTEMTIME, *PSYSTEMTIME;

/* Version record of DllGetVersion, and its platform value. */
typedef SMTP_DLLVERSIONINFO DLLVERSIONINFO;
#define DLLVER_PLATFORM_WINDOWS 0x00000001

#define MAKEWORD(a, b) ((WORD)(((BYTE)(a)) | ((WORD)((BYTE)(b))) << 8))
#define MAKELONG(a, b) ((LONG)(((WORD)(a)) | ((DWORD)((WORD)(b))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l)&0xffff))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)((DWORD_PTR)(w)&0xff))
#define HIBYTE(w) ((BYTE)(((DWORD_PTR)(w) >> 8) & 0xff))

/* Window messages an application meets. */
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#define WM_APP 0x8000

/* PeekMessage flags. */
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

/* Window styles: kept with the window, without effect here. */
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW                                                    \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |                 \
     WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_TOOLWINDOW 0x00000080L

#define CW_USEDEFAULT ((int)0x80000000)

/* The parent that makes a message-only window. */
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)

/* A class name given as an atom. */
#define MAKEINTATOM(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))

/* Window values of GetWindowLongPtrA and SetWindowLongPtrA. */
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWLP_USERDATA (-21)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)
/* The 32-bit calls reach the pointer-sized values only where pointers are
   32 bits wide; as on 64-bit Windows these names do not exist elsewhere. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_HWNDPARENT (-8)
#define GWL_USERDATA (-21)
#endif

/* Timer intervals in milliseconds: shorter ones are raised to the minimum,
   longer ones lowered to the maximum. */
#define USER_TIMER_MINIMUM 0x0000000A
#define USER_TIMER_MAXIMUM 0x7FFFFFFF

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA, *PWNDCLASSA, *LPWNDCLASSA;

typedef struct tagWNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
} WNDCLASSEXA, *PWNDCLASSEXA, *LPWNDCLASSEXA;

typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA, *LPCREATESTRUCTA;

/* Window classes and windows. */
SMTPWIN_EXPORT ATOM WINAPI RegisterClassA(const WNDCLASSA *lpWndClass);
SMTPWIN_EXPORT ATOM WINAPI RegisterClassExA(const WNDCLASSEXA *lpWndClass);
SMTPWIN_EXPORT BOOL WINAPI UnregisterClassA(LPCSTR lpClassName,
                                            HINSTANCE hInstance);
SMTPWIN_EXPORT HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName,
                                           LPCSTR lpWindowName, DWORD dwStyle,
                                           int X, int Y, int nWidth,
                                           int nHeight, HWND hWndParent,
                                           HMENU hMenu, HINSTANCE hInstance,
                                           LPVOID lpParam);
#define CreateWindowA(lpClassName, lpWindowName, dwStyle, x, y, nWidth,        \
                      nHeight, hWndParent, hMenu, hInstance, lpParam)          \
    CreateWindowExA(0L, lpClassName, lpWindowName, dwStyle, x, y, nWidth,      \
                    nHeight, hWndParent, hMenu, hInstance, lpParam)
SMTPWIN_EXPORT BOOL WINAPI DestroyWindow(HWND hWnd);
SMTPWIN_EXPORT BOOL WINAPI IsWindow(HWND hWnd);
SMTPWIN_EXPORT DWORD WINAPI GetWindowThreadProcessId(HWND hWnd,
                                                     LPDWORD lpdwProcessId);
SMTPWIN_EXPORT LONG_PTR WINAPI GetWindowLongPtrA(HWND hWnd, int nIndex);
SMTPWIN_EXPORT LONG_PTR WINAPI SetWindowLongPtrA(HWND hWnd, int nIndex,
                                                 LONG_PTR dwNewLong);
SMTPWIN_EXPORT LONG WINAPI GetWindowLongA(HWND hWnd, int nIndex);
SMTPWIN_EXPORT LONG WINAPI SetWindowLongA(HWND hWnd, int nIndex,
                                          LONG dwNewLong);
SMTPWIN_EXPORT LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam,
                                             LPARAM lParam);
SMTPWIN_EXPORT LRESULT WINAPI CallWindowProcA(WNDPROC lpPrevWndFunc, HWND hWnd,
                                              UINT Msg, WPARAM wParam,
                                              LPARAM lParam);

/* Messages: the thread queue, sent messages, timers. */
SMTPWIN_EXPORT BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd,
                                        UINT wMsgFilterMin, UINT wMsgFilterMax,
                                        UINT wRemoveMsg);
SMTPWIN_EXPORT BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd,
                                       UINT wMsgFilterMin, UINT wMsgFilterMax);
SMTPWIN_EXPORT BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam,
                                        LPARAM lParam);
SMTPWIN_EXPORT BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg,
                                              WPARAM wParam, LPARAM lParam);
SMTPWIN_EXPORT LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam,
                                           LPARAM lParam);
SMTPWIN_EXPORT void WINAPI PostQuitMessage(int nExitCode);
SMTPWIN_EXPORT BOOL WINAPI TranslateMessage(const MSG *lpMsg);
SMTPWIN_EXPORT LRESULT WINAPI DispatchMessageA(const MSG *lpMsg);
SMTPWIN_EXPORT UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent,
                                        UINT uElapse, TIMERPROC lpTimerFunc);
SMTPWIN_EXPORT BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent);
SMTPWIN_EXPORT DWORD WINAPI GetCurrentThreadId(void);

/* The calling thread's message queue as one descriptor, for an application
   that runs its own poll or epoll loop and pumps messages only when it is
   ready. It polls readable (POLLIN) while the thread has work for
   PeekMessageA or GetMessageA: a posted or sent message, a quit request, a
   due timer, or a socket notification that is due for one of the thread's
   windows (WSAAsyncSelect), which the next PeekMessageA or GetMessageA
   posts. It stops being readable once PeekMessageA with PM_REMOVE has
   taken everything. Only poll it: never read, write or close it. The
   queue owns it: the value stays the same for the thread's life and the
   descriptor is closed when the thread ends. Creates the thread's queue
   if it has none yet. -1 when the system has no descriptors left. */
SMTPWIN_EXPORT int WINAPI GetMessageQueueDescriptor(void);

/* Global memory blocks. A fixed block's handle is its address; a moveable
   block is reached only through GlobalLock, which counts its locks. */
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_DISCARDABLE 0x0100
#define GMEM_NOT_BANKED 0x1000
#define GMEM_LOWER GMEM_NOT_BANKED
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GMEM_NOTIFY 0x4000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

/* What GlobalFlags reports. */
#define GMEM_LOCKCOUNT 0x00FF
#define GMEM_DISCARDED 0x4000
#define GMEM_INVALID_HANDLE 0x8000

SMTPWIN_EXPORT HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
SMTPWIN_EXPORT LPVOID WINAPI GlobalLock(HGLOBAL hMem);
SMTPWIN_EXPORT BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
SMTPWIN_EXPORT HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
SMTPWIN_EXPORT SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
SMTPWIN_EXPORT UINT WINAPI GlobalFlags(HGLOBAL hMem);

/* The clipboard of the process. Formats are kept as numbers; CF_TEXT is
   zero-terminated 8-bit text in a global block. */
#define CF_TEXT 1

SMTPWIN_EXPORT BOOL WINAPI OpenClipboard(HWND hWndNewOwner);
SMTPWIN_EXPORT BOOL WINAPI CloseClipboard(void);
SMTPWIN_EXPORT BOOL WINAPI EmptyClipboard(void);
SMTPWIN_EXPORT HANDLE WINAPI SetClipboardData(UINT uFormat, HANDLE hMem);
SMTPWIN_EXPORT HANDLE WINAPI GetClipboardData(UINT uFormat);
SMTPWIN_EXPORT BOOL WINAPI IsClipboardFormatAvailable(UINT format);

/* Error numbers these calls leave in the thread's last error, beside
   ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED and ERROR_NOT_ENOUGH_MEMORY. */
#define ERROR_DISCARDED 157L
#define ERROR_NOT_LOCKED 158L
#define ERROR_CLIPBOARD_NOT_OPEN 1418L

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */
#endif /* SMTPWIN_H */
