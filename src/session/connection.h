// connection.h - the session core's internal steps shared between its files:
// the TCP connect with a time limit, negotiation and the reconnect.
#ifndef SMTPCLIENT_SESSION_CONNECTION_H
#define SMTPCLIENT_SESSION_CONNECTION_H

#include "frame/frame.h"
#include "session/sessionio.h"

// Creates the session's stream socket for the family of the server address
// in use, in non-blocking mode (the session's waits make its operations
// blocking), with no reply bytes or failure of an earlier connection kept.
// When no socket of that family can be made, the next address is taken,
// and so on. FALSE with the socket error set.
BOOL CreateSessionSocket(LPSMTPSESSION lpSession);

// Connects the session's socket with the session's time limit, trying the
// server's addresses in turn from the one in use (transport.cpp says how
// the time is shared), and marks the session connected and idle. FALSE
// with the error of the last address tried; the session is not released.
BOOL ConnectSessionSocket(HCLIENT hClient);

// Asynchronous mode: starts the connect of the session's socket, going on
// at once past addresses that fail at once. TRUE when a connect is under
// way or made (the window's connect notification completes it); FALSE with
// the error of the last address tried.
BOOL StartSessionConnect(HCLIENT hClient);

// Asynchronous mode, when the window hears that the connect to the address
// in use failed with dwError: starts the connect to the next address. TRUE
// when one is under way; FALSE with the error the connect reports (dwError
// when no address is left).
BOOL ConnectNextAddress(HCLIENT hClient, DWORD dwError);

// The connection stands: the addresses after the one in use are dropped,
// so a reconnect goes to the same server address.
void KeepConnectedAddress(LPSMTPSESSION lpSession);

// Sends one line of any length (CR LF added) that carries a secret, kept
// out of the trace, and reads its reply: the reply code, or SMTP_ERROR.
// The line may be empty; a line break in it is refused.
INT ExchangeSecretLine(HCLIENT hClient, LPCSTR lpszText, size_t cchText);

// The command channel's parts, for commands sent in a group (pipelining):
// formats "command param" CR LF and a terminator into lpLine, which holds
// cbLine bytes, and gives the line's length, or -1 with
// WL_ERROR_INVALID_PARAMETER (empty command, a line break in the text, a
// line longer than 4095 bytes or than the buffer holds); nothing of a
// refused line stays in the buffer.
INT FormatCommandLine(LPCSTR lpszCommand, LPCSTR lpszParam, char *lpLine,
                      size_t cbLine);
// FALSE with the error when no command may start now: a reply is owed,
// message data is open, or a call of the thread is waiting.
BOOL CheckCommandAllowed(LPSMTPSESSION lpSession);
// Sends formatted command lines in one write. FALSE with the last error
// set, also when the connection can carry no further command. The caller
// then reads one reply per line (bReplyPending, SmtpGetResultCode).
BOOL SendCommandLines(HCLIENT hClient, DWORD dwSerial, const char *lpLines,
                      DWORD cbLines);

// The result of a reply where the protocol fixes its class: the code when it
// lies from nLowest to nHighest, else -1 (a reply that failed keeps its
// error; a code of another class is WL_ERROR_UNEXPECTED_SERVER_RESPONSE).
// A 354 to the end of data, or a 250 for a greeting, is no success.
INT RequireReply(INT nResult, INT nLowest, INT nHighest);

// The greeting's code: 220, or -1 as RequireReply.
#define GREETING_CODE 220
// The go-ahead for message text.
#define DATA_GO_AHEAD_CODE 354

// Opens the protocol on the session's connected socket (open.cpp): the
// implicit handshake and the server's certificate when the session asks for
// them, the greeting, and the negotiation. TRUE when the session is ready
// for commands; FALSE with the error set. The session is not released, but
// an event handler may have released it: callers look it up again.
BOOL OpenProtocol(HCLIENT hClient, DWORD dwSerial);

// Introduces the client with EHLO or HELO, records the server's extensions
// and runs STARTTLS when asked for. The last reply's code, or -1.
INT NegotiateExtensions(HCLIENT hClient);

// Replaces the connection of a session whose message data is open. 0, or -1
// with the session released.
INT ReconnectSession(HCLIENT hClient);

#endif
