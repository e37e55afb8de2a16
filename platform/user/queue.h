// queue.h - what the socket module needs from the thread message queues:
// a descriptor to wait on together with a socket, so a blocking socket call
// wakes as soon as something for the thread arrives and can run the
// blocking hook; and, for WSAAsyncSelect, a socket set per queue whose
// events wake the thread, with a pump that turns them into messages.
#ifndef SMTPCLIENT_PLATFORM_QUEUE_H
#define SMTPCLIENT_PLATFORM_QUEUE_H

#include <windows.h>

// The calling thread's queue descriptor, creating the queue on first use.
// It polls readable (POLLIN) while a posted or sent message, a quit request
// or a due timer waits for the thread, or one of the sockets in the queue's
// socket set (PlatformQueueWatchSocket) has an event it is watched for; it
// stops being readable once the thread has taken them (PeekMessageA with
// PM_REMOVE, GetMessageA). Only poll it: it is an epoll set over the
// queue's eventfd, timerfd and socket set, so reading it fails and is never
// needed. -1 when no descriptor could be made. Owned by the queue: never
// close it. GetMessageQueueDescriptor (smtpwin.h) gives applications the
// same descriptor.
int PlatformQueueEventFd(void);

// Socket events the socket set of a queue watches for.
#define PLATFORM_WATCH_READ 0x1        // data, or the end of the stream
#define PLATFORM_WATCH_WRITE 0x2       // room to send, or a connect's end
#define PLATFORM_WATCH_PEER_CLOSED 0x4 // the peer has ended its side

// Puts a socket descriptor into the socket set of thread dwThreadId's queue
// with the PLATFORM_WATCH_* events given, or changes its events; nEvents 0
// takes it out. Errors and hang-ups are reported with any nonzero set.
// FALSE when the thread has no queue or its descriptors cannot be made.
// The caller serialises the calls for one socket, and takes a socket out
// before closing it.
BOOL PlatformQueueWatchSocket(DWORD dwThreadId, int fd, int nEvents);

// The socket module's notification pump: it posts the notifications that
// are due for the calling thread's windows. GetMessageA and PeekMessageA
// call it on their own thread, without any lock of the window layer held,
// before they look at the queue, whenever the thread's socket set reports
// an event (and at every call when the thread has no socket set, so that a
// socket the set could not take is still looked at).
typedef void (*PLATFORM_SOCKET_PUMP)(void);

// Installs the pump for every thread; installing it again does nothing.
void PlatformQueueSetSocketPump(PLATFORM_SOCKET_PUMP pfnPump);

#endif
