// wsock_internal.h - what the socket module's files share beyond the
// Winsock entry points: the start-up state, the calling thread's blocking
// hook, and the per-thread state of a blocking call.
//
// A blocking socket call of the module runs like this:
//
//     PlatformEnterBlockingCall();
//     while (the operation is not complete) {
//         if (PlatformIsBlockingCallCanceled()) -> fail with WSAEINTR
//         wait a short while for the socket;
//         while (PlatformRunBlockingHook()) {}
//     }
//     PlatformLeaveBlockingCall();
//
// so that WSAIsBlocking reports it and WSACancelBlockingCall, called from
// inside the hook on the same thread, ends it.
#ifndef SMTPCLIENT_PLATFORM_WSOCK_INTERNAL_H
#define SMTPCLIENT_PLATFORM_WSOCK_INTERNAL_H

#include <windows.h>

// The blocking hook's own type: it returns TRUE when it did some work and
// wants to be called again before the wait goes on.
typedef BOOL(WINAPI *PLATFORM_BLOCKING_HOOK)(void);

// TRUE while at least one WSAStartup of the process has no WSACleanup yet.
BOOL PlatformSocketsStarted(void);

// The calling thread's blocking hook: the one installed with
// WSASetBlockingHook, else the module's default hook (one round of the
// thread's message queue).
FARPROC PlatformGetBlockingHook(void);

// Calls the calling thread's blocking hook once and returns its result.
BOOL PlatformRunBlockingHook(void);

// Marks the start and the end of a blocking call on the calling thread.
void PlatformEnterBlockingCall(void);
void PlatformLeaveBlockingCall(void);

// TRUE once WSACancelBlockingCall has cancelled the thread's blocking call.
BOOL PlatformIsBlockingCallCanceled(void);

#endif
