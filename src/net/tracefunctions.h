/*
 * tracefunctions.h - the trace library's own functions, listed once: the
 * library binds them by name in this order (TRACEFUNCTIONS, tracehooks.h),
 * the trace library declares and exports them (vezedire.h), and the
 * compiler checks each declaration against its entry here
 * (vezedire.cpp). Only the Winsock 1.1 types are needed. C-compatible.
 */
#ifndef SMTPCLIENT_TRACEFUNCTIONS_H
#define SMTPCLIENT_TRACEFUNCTIONS_H

#include <winsock.h>

/* Handed to the trace library once, right after it is loaded: the socket
   library's own error functions, so that a hook can read the error of the
   call it records and leave it as it found it. Either may be null. */
typedef struct TRACESETUP {
    int(WINAPI *lpfnGetLastError)(void);
    void(WINAPI *lpfnSetLastError)(int);
} TRACESETUP, *LPTRACESETUP;

/* The trace functions in resolution order: result type, name, parameters. */
#define TRACE_FUNCTIONS(X)                                                     \
    X(INT, WSASetupTrace, (const TRACESETUP *))                                \
    X(INT, WSAEnableTrace, (LPCSTR, DWORD))                                    \
    X(INT, WSADisableTrace, (void))                                            \
    X(DWORD, WSAGetTraceUsage, (void))                                         \
    X(BOOL, WSASetTraceFile, (LPCSTR))                                         \
    X(INT, WSAGetTraceFile, (LPSTR, INT))                                      \
    X(DWORD, WSASetTraceFlags, (DWORD))                                        \
    X(DWORD, WSAGetTraceFlags, (void))                                         \
    X(INT, VEZEdireWrite, (DWORD, LPCVOID, INT))

#endif
