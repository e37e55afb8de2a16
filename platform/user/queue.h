// queue.h - what the socket module needs from the thread message queues:
// a descriptor to wait on together with a socket, so a blocking socket call
// wakes as soon as something for the thread arrives and can run the
// blocking hook.
#ifndef SMTPCLIENT_PLATFORM_QUEUE_H
#define SMTPCLIENT_PLATFORM_QUEUE_H

#include <windows.h>

// The calling thread's queue descriptor, creating the queue on first use.
// It polls readable (POLLIN) while a posted or sent message, a quit request
// or a due timer waits for the thread, and stops being readable once the
// thread has taken them (PeekMessageA with PM_REMOVE, GetMessageA). Only
// poll it: it is an epoll set over the queue's eventfd and timerfd, so
// reading it fails and is never needed. -1 when no descriptor could be made.
// Owned by the queue: never close it.
int PlatformQueueEventFd(void);

#endif
