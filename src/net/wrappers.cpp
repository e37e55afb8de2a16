// wrappers.cpp - the socket calls the library makes. Each calls through the
// socket table and returns a value that reads as failure when its entry is
// not resolved, so an unbound library never crashes a caller.
#include "net/wrappers.h"
#include "net/socketlib.h"

INT SocketGetLastError(void) {
    if (g_Sockets.pfn_WSAGetLastError == nullptr)
        return WSANOTINITIALISED;
    return g_Sockets.pfn_WSAGetLastError();
}

INT SocketClose(SOCKET hSocket) {
    if (g_Sockets.pfn_closesocket == nullptr)
        return SOCKET_ERROR;
    return g_Sockets.pfn_closesocket(hSocket);
}
