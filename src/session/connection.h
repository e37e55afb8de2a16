// connection.h - the session core's internal steps shared between its files:
// the socket waits, the TCP connect with a time limit, negotiation and the
// reconnect.
#ifndef SMTPCLIENT_SESSION_CONNECTION_H
#define SMTPCLIENT_SESSION_CONNECTION_H

#include "frame/frame.h"

// The wait used when a session's time limit is 0.
#define DEFAULT_WAIT_SECONDS SMTP_TIMEOUT

// Waits until the socket is readable (or writable); nSeconds below 0 waits
// without limit. The select result: 1 ready, 0 time-out, -1 failure.
INT WaitForSocket(SOCKET hSocket, BOOL bWrite, INT nSeconds);

// Creates the session's stream socket. FALSE with the socket error set.
BOOL CreateSessionSocket(LPSMTPSESSION lpSession);

// Connects the session's socket to the server with the session's time
// limit, in blocking mode, and marks the session connected and idle.
// FALSE with the last error set; the session is not released.
BOOL ConnectSessionSocket(HCLIENT hClient, const struct sockaddr_in *lpAddress);

// Introduces the client with EHLO or HELO, records the server's extensions
// and runs STARTTLS when asked for. The last reply's code, or -1.
INT NegotiateExtensions(HCLIENT hClient);

// Replaces the connection of a session whose message data is open. 0, or -1
// with the session released.
INT ReconnectSession(HCLIENT hClient);

#endif
