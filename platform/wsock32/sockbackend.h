/*
 * sockbackend.h - the neutral interface between the Winsock entry points of
 * the socket module (wsock32.cpp, which sees only <winsock.h>) and the POSIX
 * socket calls (sockbackend.cpp, which sees only the POSIX headers).
 *
 * The two header families define the same names differently, so they never
 * meet in one file; only plain C types cross this interface: ints for
 * descriptors, lengths, flags and error numbers, byte buffers for addresses
 * and data. Error numbers handed back are Windows Sockets numbers.
 */
#ifndef SMTPCLIENT_PLATFORM_SOCKBACKEND_H
#define SMTPCLIENT_PLATFORM_SOCKBACKEND_H

#ifdef __cplusplus
extern "C" {
#endif

/* The Windows Sockets error number for a POSIX errno value; 0 for 0. An
   errno without a socket meaning becomes WSAENETDOWN (10050), the failure
   of the socket layer as such. */
int SockMapErrno(int nErrno);

/* SockMapErrno of the calling thread's current errno. */
int SockLastError(void);

/* The Windows Sockets error number for a resolver result: an h_errno value
   of the host database calls (HOST_NOT_FOUND and the others), or a nonzero
   getaddrinfo result (EAI_*; EAI_SYSTEM reads errno). */
int SockMapHostError(int nHostError);
int SockMapAddrInfoError(int nAddrInfoError);

/* The socket calls themselves (create, connect, select, send, receive,
   close, the host lookups) join this interface with the rest of the socket
   module. */

#ifdef __cplusplus
}
#endif

#endif /* SMTPCLIENT_PLATFORM_SOCKBACKEND_H */
