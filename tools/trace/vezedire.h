/*
 * vezedire.h - the interface of the socket trace library: VEZEDIRE.DLL on
 * Windows, libvezedire.so on Linux.
 *
 * A program (the smtpclient library) loads the trace library by name, hands
 * it the socket library's error functions with WSASetupTrace, switches
 * tracing on and off with WSAEnableTrace and WSADisableTrace, and passes
 * every socket call it makes to the matching TX_ hook after the call. Each
 * hook receives the call's result followed by the call's arguments,
 * records the call while tracing is on, and returns the result it received,
 * leaving the socket library's last error as the call set it. VEZEdireWrite
 * records the program's own lines and dumps. The format of the trace is
 * described in README.md beside this file.
 *
 * Only types are needed here: on Windows they come from the system's
 * <winsock.h>, on Linux from the smtpclient platform layer's <winsock.h>;
 * the hooks are declared from the library's list of socket functions
 * (socketfunctions.h), and the setup record comes with the list of the
 * trace functions (tracefunctions.h), which need no more. The library calls no
 * socket function itself.
 */
#ifndef VEZEDIRE_H
#define VEZEDIRE_H

#include <winsock.h>

#include "net/socketfunctions.h"
#include "net/tracefunctions.h"

#if defined(_WIN32)
#define VEZEDIRE_EXPORT __declspec(dllexport)
#else
#define VEZEDIRE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Trace flags of WSAEnableTrace, WSASetTraceFlags and VEZEdireWrite. */
#define TRACE_DEFAULT 0x00000000
#define TRACE_INFO 0x00000000
#define TRACE_ERROR 0x00000001
#define TRACE_WARNING 0x00000002
#define TRACE_HEXDUMP 0x00000004

/* Winsock 2's IPv6 address family (AF_INET6) and its socket address
   (SOCKADDR_IN6, 28 bytes), in their Windows layouts: declared here so that
   this header needs no more than <winsock.h>, which has neither. */
#define TRACE_AF_INET6 23

typedef struct TRACESOCKADDRIN6 {
    short sin6_family;
    u_short sin6_port;
    u_long sin6_flowinfo;
    u_char sin6_addr[16];
    u_long sin6_scope_id;
} TRACESOCKADDRIN6;

/* Remembers the error functions; TRUE. A null record forgets them. */
VEZEDIRE_EXPORT INT WINAPI WSASetupTrace(const TRACESETUP *lpSetup);
/* Opens the trace file (null or empty: the file in use, else the one last
   set, else the default) and counts one enabling; the flags replace the
   current ones. TRUE, or FALSE when the file cannot be opened (the
   system's last error then says why; otherwise the trace functions leave
   it as they found it). */
VEZEDIRE_EXPORT INT WINAPI WSAEnableTrace(LPCSTR lpszTraceFile,
                                          DWORD dwTraceFlags);
/* Releases one enabling; the last closes the file. TRUE, or FALSE when
   none was outstanding. */
VEZEDIRE_EXPORT INT WINAPI WSADisableTrace(void);
/* Enablings outstanding. */
VEZEDIRE_EXPORT DWORD WINAPI WSAGetTraceUsage(void);
/* Names the trace file (null: the default); while tracing is on the trace
   moves to it at once. FALSE when it cannot be opened or is too long. */
VEZEDIRE_EXPORT BOOL WINAPI WSASetTraceFile(LPCSTR lpszTraceFile);
/* Copies the trace file's name; its length, or 0 when cchTraceFile is too
   small. */
VEZEDIRE_EXPORT INT WINAPI WSAGetTraceFile(LPSTR lpszTraceFile,
                                           INT cchTraceFile);
/* Replaces the trace flags; returns the previous ones. */
VEZEDIRE_EXPORT DWORD WINAPI WSASetTraceFlags(DWORD dwTraceFlags);
VEZEDIRE_EXPORT DWORD WINAPI WSAGetTraceFlags(void);
/* Records the program's own bytes: cbBuffer 0 means lpBuffer holds a
   terminated text line; with TRACE_HEXDUMP the bytes are dumped (when the
   trace's flags ask for dumps), without it they are written as text.
   TRUE when something was recorded. */
VEZEDIRE_EXPORT INT WINAPI VEZEdireWrite(DWORD dwTraceFlags, LPCVOID lpBuffer,
                                         INT cbBuffer);

/* The hooks, one for each traced socket function: TX_<name>, with the
   call's result and then the call's arguments (a call without a result
   gives only its arguments; freeaddrinfo's hook receives the list after the
   call freed it, so only its address). */
#define VEZEDIRE_HOOK(trace, module, form, type, name, Word, ...)              \
    SOCKET_IF_##trace(                                                         \
        VEZEDIRE_EXPORT type WINAPI TX_##name SOCKET_HOOK_PARAMS(              \
            form, type, __VA_ARGS__);)
SOCKET_TABLE_FUNCTIONS(VEZEDIRE_HOOK)
#undef VEZEDIRE_HOOK

#ifdef __cplusplus
}
#endif

#endif
