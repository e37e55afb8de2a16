/*
 * platform_module.h - the built-in modules of the platform layer.
 *
 * A built-in module stands where Windows would load a DLL: it has a name
 * that LoadLibraryA and GetModuleHandleA find, a table of functions that
 * GetProcAddress finds by name, and a table of messages that FormatMessageA
 * finds by id. The library registers itself ("SMTPCLIENT.DLL", with its
 * generated message table) and the layer registers its socket modules
 * ("WSOCK32.DLL", "WS2_32.DLL"). Internal to the library; C-compatible.
 */
#ifndef SMTPCLIENT_PLATFORM_MODULE_H
#define SMTPCLIENT_PLATFORM_MODULE_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char *pszName;
    FARPROC pfnProc;
} PLATFORM_EXPORT;

/* One message; the text ends with "\r\n", as a Windows message table
   stores it. */
typedef struct {
    DWORD dwId;
    const char *pszText;
} PLATFORM_MESSAGE;

/* lpMessages is sorted by dwId, strictly increasing (it is searched by
   halving); registration refuses a table that is not. */
typedef struct PLATFORM_MODULE {
    const char *pszName;
    const PLATFORM_EXPORT *lpExports;
    DWORD nExports;
    const PLATFORM_MESSAGE *lpMessages;
    DWORD nMessages;
} PLATFORM_MODULE;

/* Registers a built-in module and returns its handle. Registering the same
   record, or another record with the same name, again returns the first
   handle. The record must live as long as the process. NULL with
   ERROR_INVALID_PARAMETER for a record without a name or with an unsorted
   message table, ERROR_NOT_ENOUGH_MEMORY when the module table is full. */
HMODULE PlatformRegisterModule(const PLATFORM_MODULE *lpModule);

/* Called on each thread that stored a thread-local value, when it ends. */
void PlatformSetThreadDetachHandler(void (*pfnHandler)(void));

/* The message table of a module for FormatMessageA. A NULL handle and the
   main program's handle stand for the library module: the first registered
   module that has messages. A loaded shared library has none. FALSE when the
   handle names no module. */
BOOL PlatformGetModuleMessages(HMODULE hModule,
                               const PLATFORM_MESSAGE **lplpMessages,
                               DWORD *lpnMessages);

/* The socket modules "WSOCK32.DLL" and "WS2_32.DLL" (the same calls, and
   the Winsock 2 name resolution in the second); registered by the module
   table itself before its first use. */
const PLATFORM_MODULE *PlatformWsockModule(void);
const PLATFORM_MODULE *PlatformWinsock2Module(void);

/* The library's generated message table (sorted by id). */
extern const PLATFORM_MESSAGE g_SmtpMessageTable[];
extern const DWORD g_SmtpMessageCount;

#ifdef __cplusplus
}

/* Any function as an export table entry. The detour through void (*)(void)
   tells the compiler that the change of function type is intended; the
   caller casts the entry back to the function's own type before calling. */
template <typename FUNCTION> inline FARPROC PlatformProc(FUNCTION *pfnProc) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(pfnProc));
}

/* The reverse of PlatformProc: an export back to its own function type. */
template <typename FUNCTION> inline FUNCTION PlatformProcAs(FARPROC pfnProc) {
    return reinterpret_cast<FUNCTION>(
        reinterpret_cast<void (*)(void)>(pfnProc));
}
#endif

#endif /* SMTPCLIENT_PLATFORM_MODULE_H */
