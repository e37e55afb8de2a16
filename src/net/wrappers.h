// wrappers.h - the socket calls the library makes, each through the socket
// table with a fixed result when its entry is not resolved.
#ifndef SMTPCLIENT_WRAPPERS_H
#define SMTPCLIENT_WRAPPERS_H

#include "core.h"

// The socket library's last error; WSANOTINITIALISED when it is not bound.
INT SocketGetLastError(void);

// Closes a socket; -1 when the socket library is not bound.
INT SocketClose(SOCKET hSocket);

#endif
